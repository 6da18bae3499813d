// The program on a Wayland compositor (weston, headless), driven and read
// through AT-SPI only: no X11 input exists there.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "layout.hpp"
#include "session.hpp"
#include "tree.hpp"

namespace e2e::access {
namespace {

class Wayland : public ::testing::Test {
protected:
  void SetUp() override {
    if (std::system("command -v weston >/dev/null 2>&1") != 0)
      GTEST_SKIP() << "weston is not installed";
    // A runtime dir of our own for the compositor's socket; the program finds
    // the socket by its absolute path and keeps the AT-SPI workaround.
    runtime_ = ::testing::TempDir() + "weston-runtime";
    std::filesystem::create_directories(runtime_);
    std::filesystem::permissions(runtime_, std::filesystem::perms::owner_all);
    SpawnOptions options;
    options.args = {"--backend=headless-backend.so", "--socket=twoforms-e2e", "--idle-time=0"};
    options.set_env = {{"XDG_RUNTIME_DIR", runtime_}};
    options.unset_env = {"DISPLAY", "WAYLAND_DISPLAY"};
    weston_ = std::make_unique<Process>("/usr/bin/weston", options);
    const std::string socket = runtime_ + "/twoforms-e2e";
    ASSERT_TRUE(poll_until([&] { return std::filesystem::exists(socket) || !weston_->alive(); }) &&
                weston_->alive())
        << "weston did not start:\n"
        << weston_->stderr_text();
    app_ = std::make_unique<Twoforms>(std::vector<std::string>{},
                                      Env{{"GDK_BACKEND", "wayland"}, {"WAYLAND_DISPLAY", socket}},
                                      std::vector<std::string>{"DISPLAY"});
  }
  void TearDown() override {
    app_.reset();
    weston_.reset();
  }

  // The client area: the panel that holds the window's button. Under Wayland the frame also
  // holds GTK's own title bar, so the window's extents are not the client size.
  std::optional<Rect> client_size(const std::string& title, const std::string& button) {
    Acc control = app_->widget(title, button, {ATSPI_ROLE_PUSH_BUTTON});
    Acc area(control ? atspi_accessible_get_parent(control.get(), nullptr) : nullptr);
    return area ? a11y::extents_in(area.get(), ATSPI_COORD_TYPE_WINDOW) : std::nullopt;
  }

  std::string runtime_;
  std::unique_ptr<Process> weston_;
  std::unique_ptr<Twoforms> app_;
};

TEST_F(Wayland, WalksFromForm1ToThePromptThroughAssistiveTechnology) {
  Acc button1;
  ASSERT_TRUE(poll_until(
      [&] {
        button1 = app_->widget("Form1", "Button1", {ATSPI_ROLE_PUSH_BUTTON});
        return button1 != nullptr || !app_->process().alive();
      },
      kStartDeadline))
      << "Form1 with Button1 never showed";
  std::optional<Rect> size;
  poll_until([&] { return (size = client_size("Form1", "Button1")) && size->width > 1; });
  ASSERT_TRUE(size) << "Form1 has no content area";
  EXPECT_EQ(size->size(), kForm1Size);

  ASSERT_TRUE(a11y::do_action(button1.get(), "click")) << "Button1 has no click action";
  Acc speed;
  ASSERT_TRUE(poll_until([&] {
    speed = app_->widget("Form2", "SpeedButton1", {ATSPI_ROLE_PUSH_BUTTON});
    return speed != nullptr;
  })) << "Form2 never showed";
  EXPECT_TRUE(poll_until([&] { return !app_->window_acc("Form1"); })) << "Form1 still showing";
  poll_until([&] { return (size = client_size("Form2", "SpeedButton1")) && size->width > 1; });
  ASSERT_TRUE(size);
  EXPECT_EQ(size->size(), kForm2Size);

  ASSERT_TRUE(a11y::do_action(speed.get(), "click"));
  Acc dialog;
  ASSERT_TRUE(poll_until([&] { return (dialog = app_->dialog_acc("dd")) != nullptr; }))
      << "the prompt never showed; the program's tree:\n"
      << tree_text(app_->app());
  EXPECT_EQ(a11y::role(dialog.get()), ATSPI_ROLE_DIALOG);
  EXPECT_TRUE(a11y::has_state(dialog.get(), ATSPI_STATE_MODAL));
  Acc cancel = a11y::find_named(dialog.get(), "Cancel", {ATSPI_ROLE_PUSH_BUTTON});
  ASSERT_TRUE(cancel);
  ASSERT_TRUE(a11y::do_action(cancel.get(), "click"));
  EXPECT_TRUE(poll_until([&] { return !app_->window_acc("dd"); })) << "the prompt stayed";
  EXPECT_TRUE(app_->process().alive());
}

} // namespace
} // namespace e2e::access
