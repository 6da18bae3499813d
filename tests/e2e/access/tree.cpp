#include "tree.hpp"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <utility>

#ifndef ACCESS_FIXTURES_DIR
#error "ACCESS_FIXTURES_DIR must name the fixtures directory"
#endif

namespace e2e::access {

namespace {

// The states that change what a user hears or can do, in a fixed order.
const std::pair<AtspiStateType, const char*> kStates[] = {
    {ATSPI_STATE_ACTIVE, "active"},        {ATSPI_STATE_MODAL, "modal"},
    {ATSPI_STATE_SHOWING, "showing"},      {ATSPI_STATE_FOCUSABLE, "focusable"},
    {ATSPI_STATE_FOCUSED, "focused"},      {ATSPI_STATE_IS_DEFAULT, "default"},
    {ATSPI_STATE_EDITABLE, "editable"},    {ATSPI_STATE_SINGLE_LINE, "single-line"},
    {ATSPI_STATE_SELECTABLE, "selectable"}};

// The role as the program sets it, named after its enum identifier. Neither at-spi's display
// name for it nor GLib's name of the enum value will do: at-spi 2.56 calls ATSPI_ROLE_PUSH_BUTTON
// "button" (2.46: "push button") and its value ATSPI_ROLE_BUTTON, the same number.
std::string role_text(AtspiRole role) {
  static const std::pair<AtspiRole, const char*> kRoles[] = {
      {ATSPI_ROLE_INVALID, "invalid"}, {ATSPI_ROLE_APPLICATION, "application"},
      {ATSPI_ROLE_FRAME, "frame"},     {ATSPI_ROLE_WINDOW, "window"},
      {ATSPI_ROLE_DIALOG, "dialog"},   {ATSPI_ROLE_ALERT, "alert"},
      {ATSPI_ROLE_PANEL, "panel"},     {ATSPI_ROLE_FILLER, "filler"},
      {ATSPI_ROLE_LABEL, "label"},     {ATSPI_ROLE_TEXT, "text"},
      {ATSPI_ROLE_ENTRY, "entry"},     {ATSPI_ROLE_PUSH_BUTTON, "push_button"}};
  for (const auto& [value, text] : kRoles)
    if (value == role)
      return text;
  // Any other by its number, which at-spi keeps.
  return "role-" + std::to_string(static_cast<int>(role));
}

std::string states(AtspiAccessible* acc, AtspiRole role) {
  atspi_accessible_clear_cache(acc);
  AtspiStateSet* set = atspi_accessible_get_state_set(acc);
  std::string out;
  if (!set)
    return out;
  for (const auto& [state, label] : kStates)
    if (atspi_state_set_contains(set, state))
      out += (out.empty() ? "" : " ") + std::string(label);
  // Only the exception is worth a word.
  if (role != ATSPI_ROLE_APPLICATION && !atspi_state_set_contains(set, ATSPI_STATE_SENSITIVE))
    out += (out.empty() ? "" : " ") + std::string("insensitive");
  g_object_unref(set);
  return out;
}

void walk(AtspiAccessible* acc, int depth, std::ostringstream& out) {
  const AtspiRole role = a11y::role(acc);
  const std::string name = a11y::name(acc);
  const bool layout_only =
      name.empty() && (role == ATSPI_ROLE_PANEL || role == ATSPI_ROLE_FILLER) && depth > 1;
  int child_depth = depth;
  if (!layout_only) {
    out << std::string(2 * static_cast<size_t>(depth), ' ') << role_text(role) << " \"" << name
        << "\"";
    const std::string s = states(acc, role);
    if (!s.empty())
      out << " [" << s << "]";
    for (const Acc& label : a11y::relation_targets(acc, ATSPI_RELATION_LABELLED_BY))
      out << " labelled-by \"" << a11y::name(label.get()) << "\"";
    out << "\n";
    child_depth = depth + 1;
  }
  for (const Acc& child : a11y::children(acc))
    walk(child.get(), child_depth, out);
}

} // namespace

std::string tree_text(AtspiAccessible* root) {
  std::ostringstream out;
  if (root)
    walk(root, 0, out);
  return out.str();
}

std::string fixture_path(const std::string& relative) {
  return std::string(ACCESS_FIXTURES_DIR) + "/" + relative;
}

bool blessing() {
  const char* v = std::getenv("TWOFORMS_BLESS");
  return v && *v && std::string(v) != "0";
}

void write_text(const std::string& path, const std::string& text) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    out << text;
    out.close();
    if (!out)
      throw std::runtime_error("cannot write " + partial);
  }
  std::filesystem::rename(partial, path);
}

} // namespace e2e::access
