/*
 * Checks who destroys a TComponent and when: by its owner, on its own before the owner, and when
 * its constructor throws. TTracked writes its Name into a log held by the test as it is destroyed,
 * so the order of destruction can be compared with a list.
 */
#include "platform/Component.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using platform::TComponent;

namespace {

// Records the order in which components are destroyed.
class TTracked : public TComponent {
public:
  TTracked(TComponent* owner, std::string name, std::vector<std::string>& log)
      : TComponent(owner), log_(log) {
    Name = std::move(name);
  }
  ~TTracked() override { log_.push_back(Name); }

private:
  // A reference, so a test declares the log before the components that write to it.
  std::vector<std::string>& log_;
};

TEST(Ownership, OwnerDestroysWhatItOwnsNewestFirst) {
  std::vector<std::string> destroyed;
  auto* root = new TTracked(nullptr, "root", destroyed);
  auto* a = new TTracked(root, "a", destroyed);
  new TTracked(a, "a.1", destroyed);
  new TTracked(root, "b", destroyed);

  delete root;

  // The owner's own destructor runs first, then what it owns goes, newest first.
  EXPECT_EQ(destroyed, (std::vector<std::string>{"root", "b", "a", "a.1"}));
}

TEST(Ownership, DestroyingAnOwnedComponentTakesItOutOfItsOwner) {
  std::vector<std::string> destroyed;
  TTracked root(nullptr, "root", destroyed);
  auto* a = new TTracked(&root, "a", destroyed);
  new TTracked(&root, "b", destroyed);

  delete a;

  ASSERT_EQ(root.ComponentCount(), 1);
  EXPECT_EQ(root.Components().front()->Name, "b");
  EXPECT_EQ(destroyed, std::vector<std::string>{"a"});
}

TEST(Ownership, AComponentWhoseConstructorThrowsLeavesItsOwner) {
  struct TFailing : TComponent {
    // The base part is complete when this throws, so the language runs ~TComponent during
    // unwinding, and new then frees the memory.
    explicit TFailing(TComponent* owner) : TComponent(owner) { throw std::runtime_error("no"); }
  };
  TComponent owner(nullptr);
  EXPECT_THROW(new TFailing(&owner), std::runtime_error);
  EXPECT_EQ(owner.ComponentCount(), 0);
}

} // namespace
