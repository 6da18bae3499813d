#pragma once

#include <gtest/gtest.h>
#include <gtk/gtk.h>

#include <functional>
#include <string>
#include <vector>

namespace testing_support {

// Spins the main loop until the condition holds or the time is up; true if it held.
bool RunUntil(const std::function<bool()>& condition, int timeoutMs = 5000);

// A mapped top-level window with this title other than except, or nullptr.
GtkWindow* FindWindow(const std::string& title, GtkWindow* except = nullptr);

// Once a window with this title (other than except) is mapped, runs action on it from the
// main loop. Used to drive a modal dialog from inside the nested loop that the call under
// test runs.
void WhenWindowMaps(const std::string& title, std::function<void(GtkWindow*)> action,
                    GtkWindow* except = nullptr);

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
