#pragma once

#include <atspi/atspi.h>
#include <sys/types.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "x11.hpp"

namespace e2e {

struct GObjectUnref {
  void operator()(void* p) const {
    if (p)
      g_object_unref(p);
  }
};
using Acc = std::unique_ptr<AtspiAccessible, GObjectUnref>;

// Reads over AT-SPI. Every read goes to the application (no libatspi cache),
// and errors read as "absent" so that callers can simply poll.
namespace a11y {

void init();

// The application's root object, with caching switched off for all its objects.
Acc find_app(pid_t pid);

std::string name(AtspiAccessible* acc);
AtspiRole role(AtspiAccessible* acc);
bool has_state(AtspiAccessible* acc, AtspiStateType state);
// A single-line text field, whichever of the two roles the toolkit gives it.
bool is_text_field(AtspiAccessible* acc);
std::vector<Acc> children(AtspiAccessible* acc);
std::optional<Rect> extents(AtspiAccessible* acc); // screen coordinates

// Depth-first search below root (root included).
Acc find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match);
std::vector<Acc> find_all(AtspiAccessible* root,
                          const std::function<bool(AtspiAccessible*)>& match);
// A top-level window of the application by name that is showing.
Acc showing_window(AtspiAccessible* app, const std::string& title);
// The same, for a dialog: a window whose role is dialog.
Acc showing_dialog(AtspiAccessible* app, const std::string& title);
Acc find_named(AtspiAccessible* root, const std::string& name,
               std::initializer_list<AtspiRole> roles);
// Each showing alert of the application (an error dialog) as its title and the text of its
// showing labels: "twoforms: Form3.Button3.OnClick: ...".
std::vector<std::string> alert_texts(AtspiAccessible* app);

std::optional<std::string> text(AtspiAccessible* acc);
std::optional<int> caret(AtspiAccessible* acc);
std::vector<std::pair<int, int>> selections(AtspiAccessible* acc);
std::vector<Acc> relation_targets(AtspiAccessible* acc, AtspiRelationType type);

// Asks for the named action ("click") as assistive technology would, without
// waiting for the program's answer: a handler that runs a modal dialog only
// answers once the dialog closes. False if there is no such action.
bool do_action(AtspiAccessible* acc, const std::string& action);
// The keyboard shortcut a screen reader announces for the named action, "" if none.
std::string key_binding(AtspiAccessible* acc, const std::string& action);
// Extents in the given coordinate type (screen or window).
std::optional<Rect> extents_in(AtspiAccessible* acc, AtspiCoordType type);

} // namespace a11y
} // namespace e2e
