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

double rate_of(const TransferProgress& progress, double elapsed_seconds) {
  return elapsed_seconds > 0 ? static_cast<double>(progress.done) / elapsed_seconds : 0;
}

}  // namespace

TransferProgress progress_of_transfer(int64_t download_total, int64_t download_done,
                                      int64_t upload_total, int64_t upload_done) {
  if (upload_total > 0 || upload_done > 0) return {upload_done, upload_total};
  return {download_done, download_total};
}

std::string progress_bytes_text(int64_t bytes) {
  if (bytes < UNIT)
    return format_text("%lld B", static_cast<long long>(std::max<int64_t>(bytes, 0)));
  double value = static_cast<double>(bytes) / UNIT_AS_DOUBLE;
  size_t unit = 0;
  // 1023.96 KiB would show as "1024.0 KiB": that is 1.0 MiB.
  while (unit + 1 < std::size(LARGER_UNITS) && std::round(value * 10) >= UNIT_AS_DOUBLE * 10) {
    value /= UNIT_AS_DOUBLE;
    ++unit;
  }
  return format_text("%.1f %s", value, LARGER_UNITS[unit]);
}

std::string progress_rate_text(double bytes_per_second) {
  const double rate = std::isfinite(bytes_per_second) ? bytes_per_second : 0;
  return progress_bytes_text(std::llround(std::max(rate, 0.0))) + "/s";
}

std::string progress_percent_text(const TransferProgress& progress) {
  if (progress.total <= 0) return "";
  if (progress.done >= progress.total) return "100%";
  const double share = static_cast<double>(std::max<int64_t>(progress.done, 0)) /
                       static_cast<double>(progress.total);
  return format_text("%d%%", static_cast<int>(std::floor(share * 100)));
}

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
  if (progress.total <= 0 || !(bytes_per_second > 0)) return std::nullopt;
  const int64_t remaining = std::max<int64_t>(progress.total - progress.done, 0);
  const double seconds = std::ceil(static_cast<double>(remaining) / bytes_per_second);
  if (!(seconds <= static_cast<double>(LONGEST_TIME_SHOWN))) return std::nullopt;
  return static_cast<int64_t>(seconds);
}

std::string progress_line(const TransferProgress& progress, double elapsed_seconds) {
  const double rate = rate_of(progress, elapsed_seconds);
  const std::string done = progress_bytes_text(progress.done);
  const std::string speed = progress_rate_text(rate);
  if (progress.total <= 0) return format_text("%10s  %12s", done.c_str(), speed.c_str());
  return format_text("%10s of %s  %4s  %12s  %s left", done.c_str(),
                     progress_bytes_text(progress.total).c_str(),
                     progress_percent_text(progress).c_str(), speed.c_str(),
                     progress_time_text(progress_time_left(progress, rate)).c_str());
}

void ProgressMeter::update(const TransferProgress& progress, Clock::time_point now) {
  if (!start_) start_ = now;
  latest_ = progress;
  if (now - *start_ < PROGRESS_FIRST_DRAW) return;
  if (last_draw_ && now - *last_draw_ < PROGRESS_REDRAW) return;
  draw(now);
}

void ProgressMeter::finish(Clock::time_point now) {
  if (shown()) {
    draw(now);
    std::fputc('\n', terminal_);
    std::fflush(terminal_);
  }
  *this = ProgressMeter(terminal_);
}

void ProgressMeter::draw(Clock::time_point now) {
  const double elapsed = std::chrono::duration<double>(now - *start_).count();
  std::string line = progress_line(latest_, elapsed);
  // A shorter line must also cover what is left of the longer one before it.
  if (line.size() < drawn_width_) line.append(drawn_width_ - line.size(), ' ');
  drawn_width_ = line.size();
  std::fputc('\r', terminal_);
  std::fputs(line.c_str(), terminal_);
  std::fflush(terminal_);
  last_draw_ = now;
}
