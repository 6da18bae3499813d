// What a screen reader finds at each step of a session, against a readable
// fixture per step (fixtures/tree/). TWOFORMS_BLESS=1 rewrites the fixtures.
#include <gtest/gtest.h>

#include "session.hpp"
#include "tree.hpp"

namespace e2e::access {
namespace {

class AccessibleTree : public ::testing::Test {
protected:
  // The tree once it matches the fixture, or its last state at the deadline.
  void expect_tree(const std::string& step) {
    SCOPED_TRACE(step);
    const std::string path = fixture_path("tree/" + step + ".txt");
    std::string now, before;
    if (blessing()) {
      // Written once two walks in a row agree.
      ASSERT_TRUE(poll_until([&] {
        before = std::exchange(now, tree_text(s_.app().app()));
        return !now.empty() && now == before;
      }));
      write_text(path, now);
      return;
    }
    const std::string want = read_text(path);
    ASSERT_FALSE(want.empty()) << "no fixture " << path << " (bless with TWOFORMS_BLESS=1)";
    poll_until([&] { return (now = tree_text(s_.app().app())) == want; });
    EXPECT_EQ(now, want) << "accessible tree differs from " << path;
  }

  Session s_;
};

TEST_F(AccessibleTree, MatchesEachStepOfASession) {
  ASSERT_NE(s_.form1(), 0u);
  expect_tree("1-form1");
  ASSERT_NE(s_.form2(), 0u);
  expect_tree("2-form2");
  ASSERT_NE(s_.dialog(), 0u);
  expect_tree("3-dialog");
  ASSERT_TRUE(s_.dismiss());
  expect_tree("4-dismissed");
}

} // namespace
} // namespace e2e::access
