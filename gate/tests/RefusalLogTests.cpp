/*
 * Feeds the log invented time points instead of sleeping, and collects its output in a vector
 * through the sink callback.
 */
#include "RefusalLog.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace gate {
namespace {

using namespace std::chrono_literals;

TEST(RefusalLogTest, WritesAFewLinesASecondThenTheCountDropped) {
  std::vector<std::string> lines;
  RefusalLog log([&](std::string_view line) { lines.emplace_back(line); }, 5);
  const auto start = RefusalLog::Clock::time_point{} + 100s;

  // All 1000 writes fall within one millisecond: numbers 0 to 4 use up the limit of 5, and the
  // other 995 are only counted.
  for (int i = 0; i < 1000; ++i)
    log.Write(start + std::chrono::microseconds(i), "refused " + std::to_string(i));
  ASSERT_EQ(lines.size(), 5u);
  EXPECT_EQ(lines.back(), "refused 4");

  EXPECT_TRUE(log.Flush(start + 500ms)); // still inside the second
  EXPECT_EQ(lines.size(), 5u);
  EXPECT_FALSE(log.Flush(start + 1s));
  ASSERT_EQ(lines.size(), 6u);
  EXPECT_EQ(lines.back(), "995 more refusals not logged");

  // A new second: lines again, and nothing to count.
  EXPECT_TRUE(log.Write(start + 1500ms, "later"));
  EXPECT_EQ(lines.back(), "later");
  EXPECT_FALSE(log.Flush(start + 5s));
  // Five lines, the count and "later" make 7; the last flush added none.
  EXPECT_EQ(lines.size(), 7u);
}

} // namespace
} // namespace gate
