#include "service/progress_meter.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "base/diagnostics.h"

namespace {

constexpr int64_t UNIT = 1024;
constexpr double UNIT_AS_DOUBLE = 1024.0;
constexpr const char* LARGER_UNITS[] = {"KiB", "MiB", "GiB"};
// Beyond this an estimate says nothing, and it would widen the line.
constexpr int64_t LONGEST_TIME_SHOWN = 99 * 3600 + 59 * 60 + 59;
// libcurl reports many times a second; the window needs far fewer counts.
constexpr std::chrono::milliseconds PROGRESS_SAMPLE_GAP{100};

// The average since the start; 0 while no time has passed, which avoids a division by zero.
double rate_of(const TransferProgress& progress, double elapsed_seconds) {
  return elapsed_seconds > 0 ? static_cast<double>(progress.done) / elapsed_seconds : 0;
}

double seconds_between(ProgressMeter::Clock::time_point from, ProgressMeter::Clock::time_point to) {
  return std::chrono::duration<double>(to - from).count();
}

}  // namespace

// With parts of 100 body bytes carrying 0, 400 carrying 300 and 50 carrying 0, a count of 300 uses
// up the first part and leaves 200 for the second, which gives 300 * 200 / 400 = 150.
int64_t data_bytes_carried(const BodyLayout& layout, int64_t body_done) {
  int64_t carried = 0;
  int64_t left = std::max<int64_t>(body_done, 0);
  for (const BodyPart& part : layout) {
    if (left <= 0) break;
    // In the other branch 0 < left < body_bytes, so the division there cannot be by zero.
    if (left >= part.body_bytes) {
      carried += part.data_bytes;
    } else {
      // A part begun: its data in proportion, in floating point because a
      // product of two large sizes would overflow.
      carried +=
          static_cast<int64_t>(static_cast<double>(part.data_bytes) * static_cast<double>(left) /
                               static_cast<double>(part.body_bytes));
    }
    // Zero or negative after a part only begun, which ends the loop on the next round.
    left -= part.body_bytes;
  }
  return carried;
}

int64_t data_bytes_total(const BodyLayout& layout) {
  int64_t total = 0;
  for (const BodyPart& part : layout) total += part.data_bytes;
  return total;
}

TransferProgress progress_of_transfer(int64_t download_total, int64_t download_done,
                                      int64_t upload_total, int64_t upload_done,
                                      const BodyLayout& body) {
  if (upload_total > 0 || upload_done > 0) {
    TransferProgress progress{upload_done, upload_total};
    progress.reply_done = download_done;
    progress.awaiting_reply = upload_total > 0 && upload_done >= upload_total && download_done == 0;
    if (!body.empty()) {
      progress.done = data_bytes_carried(body, upload_done);
      progress.total = data_bytes_total(body);
    }
    return progress;
  }
  return {download_done, download_total};
}

std::string progress_bytes_text(int64_t bytes) {
  if (bytes < UNIT)
    return format_text("%lld B", static_cast<long long>(std::max<int64_t>(bytes, 0)));
  // Counting starts in KiB, the first entry of LARGER_UNITS, because smaller values have returned
  // above.
  double value = static_cast<double>(bytes) / UNIT_AS_DOUBLE;
  size_t unit = 0;
  // 1023.96 KiB would show as "1024.0 KiB": that is 1.0 MiB.
  while (unit + 1 < std::size(LARGER_UNITS) && std::round(value * 10) >= UNIT_AS_DOUBLE * 10) {
    value /= UNIT_AS_DOUBLE;
    ++unit;
  }
  // The units end at GiB, so a TiB shows as "1024.0 GiB".
  return format_text("%.1f %s", value, LARGER_UNITS[unit]);
}

std::string progress_rate_text(double bytes_per_second) {
  // Rounding an infinite or NaN rate to an integer has no defined result, so such a rate counts as
  // 0.
  const double rate = std::isfinite(bytes_per_second) ? bytes_per_second : 0;
  return progress_bytes_text(std::llround(std::max(rate, 0.0))) + "/s";
}

std::string progress_percent_text(const TransferProgress& progress) {
  if (progress.total <= 0) return "";
  if (progress.done >= progress.total) return "100%";
  // 999 of 1000 gives 99.9 and shows as "99%".
  const double share = static_cast<double>(std::max<int64_t>(progress.done, 0)) /
                       static_cast<double>(progress.total);
  return format_text("%d%%", static_cast<int>(std::floor(share * 100)));
}

// 3725 seconds give 1 hour, 62 % 60 = 2 minutes and 5 seconds, shown as "1:02:05". The range check
// comes first, so the casts to int cannot overflow.
std::string progress_time_text(std::optional<int64_t> seconds) {
  if (!seconds || *seconds < 0 || *seconds > LONGEST_TIME_SHOWN) return "--:--";
  const auto hours = static_cast<int>(*seconds / 3600);
  const auto minutes = static_cast<int>(*seconds / 60 % 60);
  const auto rest = static_cast<int>(*seconds % 60);
  if (hours > 0) return format_text("%d:%02d:%02d", hours, minutes, rest);
  return format_text("%d:%02d", minutes, rest);
}

std::optional<int64_t> progress_time_left(const TransferProgress& progress,
                                          double bytes_per_second) {
  // Written as a negation so that a NaN rate is turned away too.
  if (progress.total <= 0 || !(bytes_per_second > 0)) return std::nullopt;
  const int64_t remaining = std::max<int64_t>(progress.total - progress.done, 0);
  // Rounded up: 1000 bytes left at 300 per second take 4 seconds, and 0 appears only when nothing
  // remains.
  const double seconds = std::ceil(static_cast<double>(remaining) / bytes_per_second);
  // Checked before the cast, because a double too large for int64_t must not be converted.
  if (!(seconds <= static_cast<double>(LONGEST_TIME_SHOWN))) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

namespace {

// One part of the meter's line. When the terminal is too narrow for the whole
// line, the parts of least worth go first.
struct LinePart {
  std::string text;
  int worth;
};
constexpr int HEAD_WORTH = 100;  // the bytes, the size and the percent
constexpr int STATE_WORTH = 60;  // stalled, waiting, elapsed
constexpr int LEFT_WORTH = 50;   // the time left
constexpr int NOW_WORTH = 30;    // the current rate
constexpr int AVERAGE_WORTH = 10;

std::vector<LinePart> line_parts(const TransferProgress& progress, const MeterReading& reading) {
  const bool sized = progress.total > 0;
  std::string head = format_text("%10s", progress_bytes_text(progress.done).c_str());
  if (sized) {
    head += format_text(" of %s  %4s", progress_bytes_text(progress.total).c_str(),
                        progress_percent_text(progress).c_str());
  }
  const LinePart average{progress_rate_text(rate_of(progress, reading.elapsed_seconds)) + " avg",
                         AVERAGE_WORTH};
  std::vector<LinePart> parts{{head, HEAD_WORTH}};
  if (reading.ended) {
    const auto elapsed = static_cast<int64_t>(std::floor(reading.elapsed_seconds));
    parts.push_back(average);
    parts.push_back({progress_time_text(elapsed) + " elapsed", STATE_WORTH});
    return parts;
  }
  if (progress.awaiting_reply) {
    parts.push_back(average);
    parts.push_back({"waiting for the service", STATE_WORTH});
    return parts;
  }
  if (reading.idle_seconds >= static_cast<double>(PROGRESS_STALL.count())) {
    const auto idle = static_cast<int64_t>(std::floor(reading.idle_seconds));
    parts.push_back({"stalled for " + progress_time_text(idle), STATE_WORTH});
    parts.push_back(average);
    return parts;
  }
  parts.push_back({progress_rate_text(reading.current_rate) + " now", NOW_WORTH});
  parts.push_back(average);
  // The time left follows the current rate: it is what the next minutes will
  // most likely bring.
  if (sized) {
    parts.push_back(
        {progress_time_text(progress_time_left(progress, reading.current_rate)) + " left",
         LEFT_WORTH});
  }
  return parts;
}

std::string joined(const std::vector<LinePart>& parts) {
  std::string line;
  for (const LinePart& part : parts) line += (line.empty() ? "" : "  ") + part.text;
  return line;
}

}  // namespace

std::string progress_line(const TransferProgress& progress, const MeterReading& reading) {
  return joined(line_parts(progress, reading));
}

std::string progress_line_within(const TransferProgress& progress, const MeterReading& reading,
                                 size_t width) {
  std::vector<LinePart> parts = line_parts(progress, reading);
  std::string line = joined(parts);
  while (line.size() > width && parts.size() > 1) {
    parts.erase(
        std::min_element(parts.begin() + 1, parts.end(),
                         [](const LinePart& a, const LinePart& b) { return a.worth < b.worth; }));
    line = joined(parts);
  }
  if (line.size() > width) line.erase(0, std::min(line.find_first_not_of(' '), line.size()));
  if (line.size() > width) line.resize(width);
  return line;
}

void ProgressMeter::update(const TransferProgress& progress, Clock::time_point now) {
  if (!start_) {
    start_ = now;
    last_move_ = now;
    latest_.done = progress.done;
  }
  // A redirected request is sent again from its first byte: the rate starts
  // over with it.
  if (progress.done < latest_.done) samples_.clear();
  // Waiting for the reply is the service's turn, not a stall, nor is the
  // reply's coming in while the count stays that of the body.
  if (progress.done != latest_.done || progress.reply_done != latest_.reply_done ||
      progress.awaiting_reply || latest_.awaiting_reply) {
    last_move_ = now;
  }
  latest_ = progress;
  if (samples_.empty() || now - samples_.back().when >= PROGRESS_SAMPLE_GAP) {
    samples_.push_back({now, progress.done});
  }
  while (samples_.size() > 1 && samples_[1].when <= now - PROGRESS_RATE_WINDOW) {
    samples_.pop_front();
  }
  if (now - *start_ < PROGRESS_FIRST_DRAW) return;
  if (last_draw_ && now - *last_draw_ < PROGRESS_REDRAW) return;
  draw(now, false);
}

void ProgressMeter::restart_body(Clock::time_point now) {
  if (!start_) return;
  latest_.done = 0;
  latest_.reply_done = 0;
  latest_.awaiting_reply = false;
  last_move_ = now;
  samples_.assign(1, Sample{now, 0});
}

// Needs start_ to be set. update sets it before drawing, and finish draws only a meter that was
// already shown.
MeterReading ProgressMeter::reading_at(Clock::time_point now) const {
  MeterReading reading;
  reading.elapsed_seconds = seconds_between(*start_, now);
  reading.idle_seconds = seconds_between(last_move_, now);
  if (!samples_.empty()) {
    // Measured up to `now`, not to the newest sample, so the rate sinks while no bytes move.
    const double span = seconds_between(samples_.front().when, now);
    // A sample taken at this very moment gives no span, and the rate stays 0.
    if (span > 0) {
      reading.current_rate = static_cast<double>(latest_.done - samples_.front().done) / span;
    }
  }
  return reading;
}

void ProgressMeter::finish(Clock::time_point now) {
  if (shown()) {
    draw(now, true);
    std::fputc('\n', terminal_);
    std::fflush(terminal_);
  }
  *this = ProgressMeter(terminal_, columns_);
}

void ProgressMeter::draw(Clock::time_point now, bool ended) {
  MeterReading reading = reading_at(now);
  reading.ended = ended;
  // A line as wide as the terminal would move the cursor to a new line, and
  // every redraw would then add one.
  const std::optional<size_t> columns = columns_ ? columns_() : std::nullopt;
  const size_t width = columns && *columns > 1 ? *columns - 1 : std::string::npos;
  std::string line = progress_line_within(latest_, reading, width);
  // A shorter line must also cover what is left of the longer one before it.
  const size_t covered = std::min(drawn_width_, width);
  if (line.size() < covered) line.append(covered - line.size(), ' ');
  drawn_width_ = line.size();
  std::fputc('\r', terminal_);
  std::fputs(line.c_str(), terminal_);
  std::fflush(terminal_);
  last_draw_ = now;
}
