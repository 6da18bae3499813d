#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

namespace gate {

// Lines about refused requests, at most `linesPerSecond` of them in any one-second window;
// what is dropped is counted and the count written once the window has passed, so that a
// flood cannot fill the user's terminal or disk.
class RefusalLog {
public:
  using Clock = std::chrono::steady_clock;
  using Sink = std::function<void(std::string_view line)>;

  explicit RefusalLog(Sink sink, std::size_t linesPerSecond = 5);

  // Writes the line, or counts it as dropped. True if it was written.
  bool Write(Clock::time_point now, std::string_view line);

  // Writes the count of dropped lines if their window has passed. True if any are still
  // waiting to be counted.
  bool Flush(Clock::time_point now);

private:
  Sink sink_;
  std::size_t linesPerSecond_;
  Clock::time_point windowStart_{};
  std::size_t written_ = 0;
  std::size_t dropped_ = 0;
};

} // namespace gate
