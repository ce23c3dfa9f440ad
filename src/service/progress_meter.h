// The one-line progress meter of a long transfer on a terminal: the bytes of
// the data moved (an import counts its data as converted, not the encoded
// request), the rate of the last seconds beside the average, and, when the
// size is known, percent and time left; a transfer that stops moving or waits for the reply
// says so, and the last line tells how long it took. The texts are made by
// pure functions; the meter decides when to draw them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// One direction of a transfer. `total` is 0 when the size is not known.
struct TransferProgress {
  int64_t done = 0;
  int64_t total = 0;
  // The whole request body is out and not a byte of the reply has come: the
  // service is at work, and no bytes are expected to move.
  bool awaiting_reply = false;
  // The bytes of the reply received while the upload is shown: the reply's
  // coming in is no stall.
  int64_t reply_done = 0;
};

// A stretch of a request body and how many bytes of the data it carries: the
// Base64 lines of a file carry three of its bytes in four, the envelope's own
// texts none. A person knows the size of the file, not of its encoding.
struct BodyPart {
  int64_t body_bytes = 0;
  int64_t data_bytes = 0;
};
using BodyLayout = std::vector<BodyPart>;

// The data bytes carried by the first `body_done` bytes of a body laid out as
// `layout`, counted in proportion within each part.
int64_t data_bytes_carried(const BodyLayout& layout, int64_t body_done);
int64_t data_bytes_total(const BodyLayout& layout);

// A transfer over within PROGRESS_FIRST_DRAW shows no meter at all: a small
// file needs none. A shown meter is redrawn at most every PROGRESS_REDRAW.
inline constexpr std::chrono::milliseconds PROGRESS_FIRST_DRAW{1000};
inline constexpr std::chrono::milliseconds PROGRESS_REDRAW{250};
// The current rate is that of the last PROGRESS_RATE_WINDOW: long enough to
// smooth out the bursts of a network, short enough to show a change at once.
inline constexpr std::chrono::seconds PROGRESS_RATE_WINDOW{5};
// A transfer that moves no byte for this long is shown as stalled.
inline constexpr std::chrono::seconds PROGRESS_STALL{5};

// The direction worth showing: the upload once a request body is under way
// (its size is known up front), else the download (sized by Content-Length).
// An upload of a body laid out as `body` counts the data it carries; an empty
// layout counts the body's own bytes.
TransferProgress progress_of_transfer(int64_t download_total, int64_t download_done,
                                      int64_t upload_total, int64_t upload_done,
                                      const BodyLayout& body = {});

// "512 B", "1.5 KiB", "12.0 MiB", "3.2 GiB": never more than 1023.9 of a unit
// below GiB.
std::string progress_bytes_text(int64_t bytes);
// "1.5 MiB/s"; "0 B/s" before any time has passed.
std::string progress_rate_text(double bytes_per_second);
// "42%", rounded down so that only a finished transfer shows 100%; empty when
// the size is unknown.
std::string progress_percent_text(const TransferProgress& progress);
// "0:42", "59:59", "1:02:03"; "--:--" when there is no estimate.
std::string progress_time_text(std::optional<int64_t> seconds);
// Seconds until `progress` is complete at `bytes_per_second`; none when the
// size is unknown or nothing moves.
std::optional<int64_t> progress_time_left(const TransferProgress& progress,
                                          double bytes_per_second);

// What the meter knows at one moment besides the bytes.
struct MeterReading {
  double elapsed_seconds = 0;
  double current_rate = 0;  // bytes per second over the last PROGRESS_RATE_WINDOW
  double idle_seconds = 0;  // since the last byte moved
  bool ended = false;
};

// The meter's line, without any carriage return or padding:
//   moving:    "  1.0 MiB of 4.0 MiB   25%  256.0 KiB/s now  512.0 KiB/s avg  0:12 left"
//   stalled:   "  1.0 MiB of 4.0 MiB   25%  stalled for 0:07  512.0 KiB/s avg"
//   waiting:   "  4.0 MiB of 4.0 MiB  100%  512.0 KiB/s avg  waiting for the service"
//   the last:  "  4.0 MiB of 4.0 MiB  100%  512.0 KiB/s avg  0:08 elapsed"
// Without a known size the percent and the time left are left out.
std::string progress_line(const TransferProgress& progress, const MeterReading& reading);
// The line in at most `width` characters: the average rate goes first, then
// the current rate, the time left and what the transfer is doing; the bytes
// and the size are cut short last.
std::string progress_line_within(const TransferProgress& progress, const MeterReading& reading,
                                 size_t width);

// Draws the line on `terminal` with a carriage return before it, so each
// drawing replaces the last, and ends the line when the transfer ends.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  // The terminal's width in columns, asked at every drawing since a window
  // may change its size; none when it is not known.
  using ColumnsSource = std::function<std::optional<size_t>()>;

  explicit ProgressMeter(std::FILE* terminal, ColumnsSource columns = {})
      : terminal_(terminal), columns_(std::move(columns)) {}

  // The transfer's state at `now`; the first call marks its start.
  void update(const TransferProgress& progress, Clock::time_point now);
  // Draws the last state and ends the line when the meter was shown, so that
  // whatever is printed next starts on a line of its own; then it is ready for
  // another transfer.
  void finish(Clock::time_point now);
  // The request body is being sent again from its first byte (after a
  // redirect): the rate of the last seconds starts over, without the bytes
  // of the broken attempt.
  void restart_body(Clock::time_point now);
  bool shown() const { return last_draw_.has_value(); }

 private:
  struct Sample {
    Clock::time_point when;
    int64_t done;
  };
  MeterReading reading_at(Clock::time_point now) const;
  void draw(Clock::time_point now, bool ended);

  std::FILE* terminal_;
  ColumnsSource columns_;
  std::optional<Clock::time_point> start_;
  std::optional<Clock::time_point> last_draw_;
  TransferProgress latest_;
  Clock::time_point last_move_;
  // The counts of the last PROGRESS_RATE_WINDOW, the oldest one at or before
  // its start, at most one per PROGRESS_SAMPLE_GAP.
  std::deque<Sample> samples_;
  size_t drawn_width_ = 0;
};
