#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include "platform/Forms.h"

#include <chrono>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

namespace testing_support {

// Spins the main loop until the condition holds or the time is up; true if it held.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// Shows the window and spins the main loop until it is mapped; false if it never is.
bool ShowUntilMapped(platform::TForm& form);

// The mapped dialog with this title that is transient for parent, or nullptr.
GtkWindow* FindDialog(GtkWindow* parent, const std::string& title);

// Mapped dialogs of any title and parent.
std::vector<GtkWindow*> MappedDialogs();

// Runs an action from the main loop once the window that find returns is mapped. Used to drive
// a modal dialog from inside the nested loop that the call under test runs. Destroying it
// cancels the wait, so that an action whose window never came cannot fire inside a later
// test, and fails the current test if the action never ran. After 10 s it stops waiting and
// closes the dialogs that are open, so that a modal call under test returns.
class [[nodiscard]] WhenMapped {
public:
  WhenMapped(std::string what, std::function<GtkWindow*()> find,
             std::function<void(GtkWindow*)> action);
  ~WhenMapped();
  WhenMapped(const WhenMapped&) = delete;
  WhenMapped& operator=(const WhenMapped&) = delete;

private:
  static gboolean Poll(gpointer self);

  std::string what_;
  std::function<GtkWindow*()> find_;
  std::function<void(GtkWindow*)> action_;
  std::chrono::steady_clock::time_point deadline_;
  guint source_ = 0;
  bool ran_ = false;
  std::string mappedAtDeadline_;
};

// Once the dialog with this title that is transient for parent is mapped, runs action on it.
WhenMapped WhenDialogMaps(GtkWindow* parent, const std::string& title,
                          std::function<void(GtkWindow*)> action);

// The first descendant of root of this type, or nullptr.
GtkWidget* FindDescendant(GtkWidget* root, GType type);

int CountDescendants(GtkWidget* root, GType type);

// Warnings and criticals that GTK and GLib logged since the last call.
std::vector<std::string> TakeLoggedWarnings();

// Fails the test if GTK or GLib logged a warning during it: each one is a fault.
class GtkTest : public testing::Test {
protected:
  void TearDown() override;
};

} // namespace testing_support

// Rectangles compare whole, and print whole in failure messages.
bool operator==(const GdkRectangle& a, const GdkRectangle& b);
void PrintTo(const GdkRectangle& rectangle, std::ostream* os);
