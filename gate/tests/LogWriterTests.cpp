#include "LogWriter.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sstream>
#include <string>
#include <unistd.h>

namespace gate {
namespace {

using namespace std::chrono_literals;

// A pipe whose reader is this test: nothing is read until it says so.
class StalledPipe : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_EQ(pipe2(ends_, O_CLOEXEC), 0); }
  void TearDown() override {
    close(ends_[0]);
    close(ends_[1]);
  }
  // Everything written so far, without waiting for more.
  std::string ReadAvailable() {
    std::string text;
    char chunk[65536];
    fcntl(ends_[0], F_SETFL, O_NONBLOCK);
    for (ssize_t n; (n = read(ends_[0], chunk, sizeof(chunk))) > 0;)
      text.append(chunk, static_cast<std::size_t>(n));
    return text;
  }
  // Leaves the pipe full, as a reader that stopped long ago would.
  void Fill() {
    fcntl(ends_[1], F_SETFL, O_NONBLOCK);
    const std::string chunk(4096, '-');
    while (write(ends_[1], chunk.data(), chunk.size()) > 0) {
    }
    fcntl(ends_[1], F_SETFL, 0);
  }
  int ends_[2]{};
};

TEST_F(StalledPipe, PostingNeverWaitsForTheReader) {
  Fill();
  LogWriter writer(ends_[1], 8);
  const std::string line(1000, 'x');
  const auto start = std::chrono::steady_clock::now();
  std::size_t dropped = 0;
  // The writer thread blocks on the first line; posting does not.
  for (int i = 0; i < 2000; ++i)
    dropped += writer.Post(line) ? 0 : 1;
  EXPECT_GE(dropped, 2000u - 9u);
  EXPECT_FALSE(writer.Drain(200ms));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);

  // Once read again, what was kept arrives, then how much was not.
  std::string text;
  const auto readUntilDrained = [&] {
    for (int i = 0; i < 100 && !writer.Drain(50ms); ++i)
      text += ReadAvailable();
    text += ReadAvailable();
  };
  readUntilDrained();
  // What waited while the reader was away: the queue's 8 places and the line in write(),
  // counts of dropped lines included.
  EXPECT_LE(std::count(text.begin(), text.end(), '\n'), 8 + 1);
  ASSERT_TRUE(writer.Post("after"));
  readUntilDrained();
  EXPECT_EQ(text.substr(text.size() - 6), "after\n");

  // Whenever the writer thread freed a place, what was dropped is counted, once: the counts
  // add up to the lines dropped, and every other line is one that was kept.
  std::size_t counted = 0;
  std::size_t kept = 0;
  std::istringstream lines(text);
  for (std::string written; std::getline(lines, written);) {
    // What filled the pipe comes first, with no line of its own.
    written.erase(0, written.find_first_not_of('-'));
    unsigned long count = 0;
    if (written == line)
      ++kept;
    else if (std::sscanf(written.c_str(), "twoforms-gate: %lu lines not logged", &count) == 1)
      counted += count;
  }
  EXPECT_EQ(counted, dropped);
  EXPECT_EQ(kept, 2000u - dropped);
}

TEST_F(StalledPipe, LinesArriveInOrder) {
  LogWriter writer(ends_[1], 8);
  for (const char* line : {"one", "two", "three"})
    ASSERT_TRUE(writer.Post(line));
  ASSERT_TRUE(writer.Drain(5s));
  EXPECT_EQ(ReadAvailable(), "one\ntwo\nthree\n");
}

} // namespace
} // namespace gate
