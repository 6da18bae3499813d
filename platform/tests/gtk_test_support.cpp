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
  return g_log_writer_default(level, fields, count, nullptr);
}

struct PendingAction {
  std::string title;
  std::function<void(GtkWindow*)> action;
  GtkWindow* except;
};

} // namespace

bool RunUntil(const std::function<bool()>& condition, int timeoutMs) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline)
      return false;
    // Never blocks for long: a timeout source wakes the loop.
    const guint tick = g_timeout_add(
        10, [](gpointer) -> gboolean { return G_SOURCE_REMOVE; }, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (GSource* source = g_main_context_find_source_by_id(nullptr, tick))
      g_source_destroy(source);
  }
  return true;
}

GtkWindow* FindWindow(const std::string& title, GtkWindow* except) {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* found = nullptr;
  for (GList* item = toplevels; item != nullptr && found == nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    const char* windowTitle = gtk_window_get_title(window);
    if (window != except && gtk_widget_get_mapped(GTK_WIDGET(window)) && windowTitle != nullptr &&
        title == windowTitle)
      found = window;
  }
  g_list_free(toplevels);
  return found;
}

void WhenWindowMaps(const std::string& title, std::function<void(GtkWindow*)> action,
                    GtkWindow* except) {
  auto* pending = new PendingAction{title, std::move(action), except};
  g_timeout_add_full(
      G_PRIORITY_DEFAULT, 10,
      [](gpointer data) -> gboolean {
        auto* p = static_cast<PendingAction*>(data);
        GtkWindow* window = FindWindow(p->title, p->except);
        if (window == nullptr)
          return G_SOURCE_CONTINUE;
        p->action(window);
        return G_SOURCE_REMOVE;
      },
      pending, [](gpointer data) { delete static_cast<PendingAction*>(data); });
}

GtkWidget* FindDescendant(GtkWidget* root, GType type) {
  if (G_TYPE_CHECK_INSTANCE_TYPE(root, type))
    return root;
  if (!GTK_IS_CONTAINER(root))
    return nullptr;
  GList* children = gtk_container_get_children(GTK_CONTAINER(root));
  GtkWidget* found = nullptr;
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
  return std::exchange(LoggedWarnings(), {});
}

void GtkTest::TearDown() {
  for (const std::string& message : TakeLoggedWarnings())
    ADD_FAILURE() << "GTK logged: " << message;
}

} // namespace testing_support

// Every test binary that needs the toolkit starts it once, on the display that the test
// wrapper set up.
int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  g_log_set_writer_func(testing_support::RecordWarnings, nullptr, nullptr);
  platform::Application.Initialize();
  return RUN_ALL_TESTS();
}
