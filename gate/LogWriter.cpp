/*
 * Queues log lines under a mutex and writes them to a descriptor from one detached thread. Post
 * appends a line and wakes the thread, which writes with the mutex released. Writer and thread
 * share the state through a shared_ptr, so it lives on while the thread still runs.
 */
#include "LogWriter.h"

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <unistd.h>

namespace gate {

struct LogWriter::State {
  int fd;
  std::size_t capacity;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::string> lines;
  std::size_t dropped = 0;
  // Set while a line is out of the queue but not yet written, so that Drain does not take an empty
  // queue for finished.
  bool writing = false;
  bool stopping = false;
};

namespace {

void WriteAll(int fd, const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR)
      continue;
    // An error other than EINTR gives up the rest of the line, which Drain then counts as written.
    if (n <= 0)
      return;
    done += static_cast<std::size_t>(n);
  }
}

void Run(const std::shared_ptr<LogWriter::State>& state) {
  std::unique_lock lock(state->mutex);
  for (;;) {
    state->changed.wait(lock, [&] { return state->stopping || !state->lines.empty(); });
    // Empty here means stopping: lines still queued are written before the thread ends.
    if (state->lines.empty())
      return;
    std::string line = std::move(state->lines.front());
    state->lines.pop_front();
    state->writing = true;
    lock.unlock();
    WriteAll(state->fd, line);
    lock.lock();
    state->writing = false;
    state->changed.notify_all();
  }
}

} // namespace

LogWriter::LogWriter(int fd, std::size_t capacity) : state_(std::make_shared<State>()) {
  state_->fd = fd;
  // With one place, a count and its line could never fit after the first drop.
  state_->capacity = std::max<std::size_t>(capacity, 2);
  std::thread([state = state_] { Run(state); }).detach();
}

LogWriter::~LogWriter() {
  std::lock_guard lock(state_->mutex);
  state_->stopping = true;
  state_->changed.notify_all();
}

bool LogWriter::Post(std::string_view line) {
  std::lock_guard lock(state_->mutex);
  // The count of lines dropped takes a place in the queue too, and goes in with the line
  // after it or not at all: the queue never holds more than its capacity, and the counts
  // written add up to the lines dropped.
  const std::size_t needed = state_->dropped > 0 ? 2 : 1;
  // With capacity 2, one line waiting and 3 dropped, 1 + 2 > 2, so this line becomes the fourth.
  if (state_->lines.size() + needed > state_->capacity) {
    ++state_->dropped;
    return false;
  }
  if (state_->dropped > 0) {
    state_->lines.push_back("twoforms-gate: " + std::to_string(state_->dropped) +
                            " lines not logged: standard error was not read\n");
    state_->dropped = 0;
  }
  state_->lines.push_back(std::string(line) + "\n");
  state_->changed.notify_all();
  return true;
}

bool LogWriter::Drain(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  return state_->changed.wait_for(lock, timeout,
                                  [&] { return state_->lines.empty() && !state_->writing; });
}

} // namespace gate
