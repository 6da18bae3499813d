/*
 * Caps the lines per window: Write has Flush close an expired window first, then passes the line
 * on or counts it.
 */
#include "RefusalLog.h"

#include <utility>

namespace gate {

RefusalLog::RefusalLog(Sink sink, std::size_t linesPerSecond)
    : sink_(std::move(sink)), linesPerSecond_(linesPerSecond) {}

bool RefusalLog::Write(Clock::time_point now, std::string_view line) {
  Flush(now);
  if (written_ >= linesPerSecond_) {
    ++dropped_;
    return false;
  }
  ++written_;
  sink_(line);
  return true;
}

bool RefusalLog::Flush(Clock::time_point now) {
  if (now - windowStart_ < std::chrono::seconds(1))
    return dropped_ > 0;
  // The summary goes out before the reset and uses none of the new quota.
  if (dropped_ > 0)
    sink_(std::to_string(dropped_) + " more refusals not logged");
  windowStart_ = now;
  written_ = 0;
  dropped_ = 0;
  return false;
}

} // namespace gate
