/*
 * Lets tests run GTK's main loop and act on windows inside it. RunUntil turns the loop until a
 * condition holds, while WhenMapped polls from a timeout, and so can reach a dialog while the call
 * that opened it is still blocked. Warnings that are logged on the way collect in one list, which
 * GtkTest::TearDown turns into failures. The log writer is installed before the toolkit starts, so
 * warnings from start-up are collected too.
 */
#include "gtk_test_support.hpp"

#include "platform/Application.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <utility>

namespace testing_support {

namespace {

std::vector<std::string>& LoggedWarnings() {
  static std::vector<std::string> messages;
  return messages;
}

GLogWriterOutput RecordWarnings(GLogLevelFlags level, const GLogField* fields, gsize count,
                                gpointer) {
  if ((level & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0)
    for (gsize i = 0; i < count; ++i)
      if (g_strcmp0(fields[i].key, "MESSAGE") == 0)
        LoggedWarnings().emplace_back(static_cast<const char*>(fields[i].value));
  // Still passes the message on, so it also appears in the normal log output.
  return g_log_writer_default(level, fields, count, nullptr);
}

// How failure messages name a dialog.
std::string DialogName(const char* title, GtkWindow* parent) {
  const char* parentTitle = parent != nullptr ? gtk_window_get_title(parent) : nullptr;
  return std::string("the dialog \"") + (title != nullptr ? title : "") + "\" over " +
         (parentTitle != nullptr ? "\"" + std::string(parentTitle) + "\"" : "no window");
}

} // namespace

bool RunUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    // Looked at only after the condition has failed, so a condition that holds at the last moment
    // still counts as success.
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Never blocks for long: a timeout source wakes the loop.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    // Another source may have woken the loop first, and the unused tick is then removed so that
    // ticks do not pile up. If it did fire, the lookup finds nothing; g_source_remove would log a
    // critical message for an id that is gone.
    if (GSource* source = g_main_context_find_source_by_id(nullptr, tick))
      g_source_destroy(source);
  }
  return true;
}

bool ShowUntilMapped(platform::TForm& form) {
  form.Show();
  return RunUntil([&] { return gtk_widget_get_mapped(GTK_WIDGET(form.Handle())); });
}

std::vector<GtkWindow*> MappedDialogs() {
  GList* toplevels = gtk_window_list_toplevels();
  std::vector<GtkWindow*> dialogs;
  for (GList* item = toplevels; item != nullptr; item = item->next)
    if (GTK_IS_DIALOG(item->data) && gtk_widget_get_mapped(GTK_WIDGET(item->data)))
      dialogs.push_back(GTK_WINDOW(item->data));
  g_list_free(toplevels);
  return dialogs;
}

GtkWindow* FindDialog(GtkWindow* parent, const std::string& title) {
  for (GtkWindow* dialog : MappedDialogs()) {
    const char* dialogTitle = gtk_window_get_title(dialog);
    if (gtk_window_get_transient_for(dialog) == parent && dialogTitle != nullptr &&
        title == dialogTitle)
      return dialog;
  }
  return nullptr;
}

WhenMapped::WhenMapped(std::string what, std::function<GtkWindow*()> find,
                       std::function<void(GtkWindow*)> action)
    : what_(std::move(what)), find_(std::move(find)), action_(std::move(action)),
      deadline_(std::chrono::steady_clock::now() + std::chrono::seconds(10)),
      source_(g_timeout_add(10, Poll, this)) {}

// A timeout that is still pending holds a pointer to this object and must go with it. source_ is 0
// once Poll has ended the timeout itself.
WhenMapped::~WhenMapped() {
  if (source_ != 0)
    g_source_remove(source_);
  if (!ran_)
    ADD_FAILURE() << what_ << " never mapped, so its action never ran" << mappedAtDeadline_;
}

gboolean WhenMapped::Poll(gpointer data) {
  auto* self = static_cast<WhenMapped*>(data);
  GtkWindow* window = self->find_();
  if (window == nullptr || !gtk_widget_get_mapped(GTK_WIDGET(window))) {
    if (std::chrono::steady_clock::now() < self->deadline_)
      return G_SOURCE_CONTINUE;
    self->source_ = 0;
    self->mappedAtDeadline_ = "; mapped then:";
    for (GtkWindow* dialog : MappedDialogs()) {
      self->mappedAtDeadline_ +=
          " " + DialogName(gtk_window_get_title(dialog), gtk_window_get_transient_for(dialog));
      // Dismisses the dialogs that are open at the deadline, so that a blocked call returns and
      // the test fails instead of hanging.
      gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_DELETE_EVENT);
    }
    return G_SOURCE_REMOVE;
  }
  // Both are set before the action runs: the timeout ends with this call, and the destructor must
  // not remove it again.
  self->source_ = 0;
  self->ran_ = true;
  self->action_(window);
  return G_SOURCE_REMOVE;
}

// The timeout keeps the address of the WhenMapped, which therefore must not move. Returning it by
// value works because it is built directly in the caller's variable.
WhenMapped WhenDialogMaps(GtkWindow* parent, const std::string& title,
                          std::function<void(GtkWindow*)> action) {
  return WhenMapped(
      DialogName(title.c_str(), parent), [parent, title] { return FindDialog(parent, title); },
      std::move(action));
}

GtkWidget* FindDescendant(GtkWidget* root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
    return root;
  if (!GTK_IS_CONTAINER(root))
    return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
  // Depth first, and it stops at the first match; the list is freed either way.
  for (GList* item = children; item != nullptr && found == nullptr; item = item->next)
    found = FindDescendant(GTK_WIDGET(item->data), type);
  g_list_free(children);
  return found;
}

int CountDescendants(GtkWidget* root, GType type) {
  int count = G_TYPE_CHECK_INSTANCE_TYPE(root, type) ? 1 : 0;
  if (GTK_IS_CONTAINER(root)) {
    GList* children = gtk_container_get_children(GTK_CONTAINER(root));
    for (GList* item = children; item != nullptr; item = item->next)
      count += CountDescendants(GTK_WIDGET(item->data), type);
    g_list_free(children);
  }
  return count;
}

std::vector<std::string> TakeLoggedWarnings() {
  // Empties the list while reading it, so a message is reported by one test only.
  return std::exchange(LoggedWarnings(), {});
}

void GtkTest::TearDown() {
  for (const std::string& message : TakeLoggedWarnings())
    ADD_FAILURE() << "GTK logged: " << message;
}

} // namespace testing_support

// Lets EXPECT_EQ compare rectangles. It stands in the global namespace, where the C type lives, so
// that argument-dependent lookup finds it.
bool operator==(const GdkRectangle& a, const GdkRectangle& b) {
  return gdk_rectangle_equal(&a, &b);
}

// Gives failures the usual geometry form, such as 80x27+384+328.
void PrintTo(const GdkRectangle& rectangle, std::ostream* os) {
  *os << rectangle.width << "x" << rectangle.height << "+" << rectangle.x << "+" << rectangle.y;
}

// Every test binary that needs the toolkit starts it once, on the display that the test
// wrapper set up.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_log_set_writer_func(testing_support::RecordWarnings, nullptr, nullptr);
  platform::Application.Initialize();
  return RUN_ALL_TESTS();
}
