#include "base/run_log.h"

#include <cerrno>
#include <cinttypes>
#include <cstdio>

#include "base/diagnostics.h"
#include "base/platform_append.h"
#include "base/platform_file.h"
#include "base/platform_process.h"

namespace {

// Days from 1970-01-01 to the date, for the difference of two broken-down
// times without asking the time zone again.
int64_t days_from_epoch(int64_t year, int64_t day_of_year) {
  // Leap days are counted over the years before this one. For 1970 that is 1969 * 365 + 492 - 19 +
  // 4 = 719162, so 1 January 1970 gives 0.
  const int64_t y = year - 1;
  return (y * 365 + y / 4 - y / 100 + y / 400) - 719162 + day_of_year;
}

int64_t seconds_of(const std::tm& time) {
  return days_from_epoch(time.tm_year + 1900, time.tm_yday) * 86400 + time.tm_hour * 3600 +
         time.tm_min * 60 + time.tm_sec;
}

class FdCloser {
 public:
  explicit FdCloser(int fd) : fd_(fd) {}
  // A copy would close the same descriptor twice.
  FdCloser(const FdCloser&) = delete;
  FdCloser& operator=(const FdCloser&) = delete;
  ~FdCloser() { platform::close_file(fd_); }

 private:
  int fd_;
};

}  // namespace

std::string run_log_value(std::string_view value) {
  if (value.empty()) return "-";
  std::string escaped;
  escaped.reserve(value.size());
  for (const char c : value) {
    // Where char is signed, UTF-8 bytes would be negative and compare below 0x20; as unsigned they
    // pass unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      // Doubled, so that a literal backslash before a t does not read as an escaped tab.
      case '\\': escaped += "\\\\"; break;
      case '\t': escaped += "\\t"; break;
      case '\n': escaped += "\\n"; break;
      case '\r': escaped += "\\r"; break;
      default:
        if (byte < 0x20 || byte == 0x7f) {
          escaped += format_text("\\x%02x", byte);
        } else {
          escaped += c;
        }
    }
  }
  return escaped;
}

std::string run_log_line(const RunLogRecord& record) {
  return format_text("time=%s\tpid=%lld\tcommand=%s\ttype=%s\tinput=%s\toutput=%s\tread=%" PRId64
                     "\tsent=%" PRId64 "\tduration_ms=%" PRId64
                     "\tstatus=%d\terror=%s\tdelivery=%s\n",
                     run_log_value(record.time).c_str(), record.pid,
                     run_log_value(record.command).c_str(), run_log_value(record.type).c_str(),
                     run_log_value(record.input).c_str(), run_log_value(record.output).c_str(),
                     record.bytes_read, record.bytes_sent, record.duration_ms, record.status,
                     run_log_value(record.error).c_str(), run_log_value(record.delivery).c_str());
}

std::string iso8601_time(const std::tm& local, long offset_seconds) {
  // Kept apart because the division loses it for offsets under an hour: -1800 becomes 30 minutes
  // and prints as -00:30.
  const char sign = offset_seconds < 0 ? '-' : '+';
  const long offset_minutes = (offset_seconds < 0 ? -offset_seconds : offset_seconds) / 60;
  return format_text("%04d-%02d-%02dT%02d:%02d:%02d%c%02ld:%02ld", local.tm_year + 1900,
                     local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec,
                     sign, offset_minutes / 60, offset_minutes % 60);
}

std::string iso8601_local_time(std::time_t when) {
  std::tm local{};
  std::tm utc{};
  if (!platform::local_time(when, local) || !platform::utc_time(when, utc)) return {};
  // Full dates are compared, so local 01:00 on 1 January against UTC 23:00 on 31 December gives
  // +7200.
  return iso8601_time(local, static_cast<long>(seconds_of(local) - seconds_of(utc)));
}

int append_run_log_line(const char* path, std::string_view line) {
  const int fd = platform::open_append_file(path);
  if (fd < 0) return errno != 0 ? errno : EIO;
  const FdCloser closer(fd);
  // A device or a FIFO would take the line somewhere else, or never.
  platform::FileOwnership kind{};
  if (platform::ownership_of(fd, kind) != 0 || !kind.regular) return RUN_LOG_NOT_A_FILE;
  // A full disk may have cut the last line short: this one starts a line of
  // its own. The last byte is looked at while no other run appends.
  const platform::AppendTurn turn(fd);
  if (platform::ends_without(path, '\n')) platform::append_file(fd, "\n", 1);
  errno = 0;
  const platform::io_size written = platform::append_file(fd, line.data(), line.size());
  if (written < 0) return errno != 0 ? errno : EIO;
  // A short write leaves a piece of a line; the disk was full.
  if (static_cast<size_t>(written) != line.size()) return ENOSPC;
  return 0;
}
