// The one-line progress meter of a long transfer on a terminal: bytes moved,
// rate, and, when the size is known, percent and time left. The texts are
// made by pure functions; the meter decides when to draw them.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>

// One direction of a transfer. `total` is 0 when the size is not known.
struct TransferProgress {
  int64_t done = 0;
  int64_t total = 0;
};

// A transfer over within PROGRESS_FIRST_DRAW shows no meter at all: a small
// file needs none. A shown meter is redrawn at most every PROGRESS_REDRAW.
inline constexpr std::chrono::milliseconds PROGRESS_FIRST_DRAW{1000};
inline constexpr std::chrono::milliseconds PROGRESS_REDRAW{250};

// The direction worth showing: the upload once a request body is under way
// (its size is known up front), else the download (sized by Content-Length).
TransferProgress progress_of_transfer(int64_t download_total, int64_t download_done,
                                      int64_t upload_total, int64_t upload_done);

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
// The meter's line after `elapsed_seconds` of the transfer, without any
// carriage return or padding.
std::string progress_line(const TransferProgress& progress, double elapsed_seconds);

// Draws the line on `terminal` with a carriage return before it, so each
// drawing replaces the last, and ends the line when the transfer ends.
class ProgressMeter {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ProgressMeter(std::FILE* terminal) : terminal_(terminal) {}

  // The transfer's state at `now`; the first call marks its start.
  void update(const TransferProgress& progress, Clock::time_point now);
  // Draws the last state and ends the line when the meter was shown, so that
  // whatever is printed next starts on a line of its own; then it is ready for
  // another transfer.
  void finish(Clock::time_point now);
  bool shown() const { return last_draw_.has_value(); }

 private:
  void draw(Clock::time_point now);

  std::FILE* terminal_;
  std::optional<Clock::time_point> start_;
  std::optional<Clock::time_point> last_draw_;
  TransferProgress latest_;
  size_t drawn_width_ = 0;
};
