#pragma once

#include <chrono>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace gate {

// Writes lines to a descriptor from a thread of its own, so that a reader who stops reading
// (a terminal paused with Ctrl+S, a pipe nobody drains) stalls only that thread. At most
// `capacity` lines wait (at least 2); those posted meanwhile are dropped and counted, and
// the count goes into the queue, as a line of its own, with the next line there is room for.
class LogWriter {
public:
  LogWriter(int fd, std::size_t capacity);
  // Does not wait for the thread: one stuck in write() is left to end with the process.
  ~LogWriter();
  LogWriter(const LogWriter&) = delete;
  LogWriter& operator=(const LogWriter&) = delete;

  // Never blocks on the descriptor. False if the line was dropped.
  bool Post(std::string_view line);

  // Waits at most `timeout` for every posted line to be written. True if they were.
  bool Drain(std::chrono::milliseconds timeout);

  struct State;

private:
  std::shared_ptr<State> state_;
};

} // namespace gate
