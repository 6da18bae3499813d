/*
 * Inspects and drives another process's widgets through the accessibility bus. A caller starts
 * with find_app, which runs init and returns the application's root; the other functions borrow a
 * pointer from there and return plain values or Acc handles that hold their own reference.
 * children is the single step down the tree, and walk builds the recursive searches on it, with
 * name, role and has_state as the usual tests. Errors land in an Err and turn into an empty or
 * missing result. do_action builds its D-Bus message itself, because libatspi's own call would
 * wait for the reply.
 */
#include "a11y.hpp"

#include <cstdio>
#include <cstring>
#include <string>

namespace e2e::a11y {

namespace {

// Holds the GError of one libatspi call and frees it on scope exit. GLib wants the pointer to be
// null when a call starts, so the loops below declare a new Err for each item.
struct Err {
  GError* error = nullptr;
  ~Err() {
    if (error)
      g_error_free(error);
  }
  GError** out() { return &error; }
  bool failed() const { return error != nullptr; }
};

// Takes ownership of s: copies it, then releases it with g_free. Null becomes "", and g_free
// accepts null too.
std::string take_string(gchar* s) {
  std::string out = s ? s : "";
  g_free(s);
  return out;
}

} // namespace

void init() {
  static const bool done = [] {
    atspi_init();
    // libatspi updates its cache from these signals and may issue a nested
    // D-Bus call from inside the handler, which deadlocks libdbus. All reads
    // here are uncached anyway, so stop receiving them.
    DBusConnection* bus = atspi_get_a11y_bus();
    const std::pair<const char*, const char*> rules[] = {
        {"org.a11y.atspi.Event.Object", "ChildrenChanged"},
        {"org.a11y.atspi.Event.Object", "PropertyChange"},
        {"org.a11y.atspi.Event.Object", "StateChanged"},
        {"org.a11y.atspi.Cache", "AddAccessible"},
        {"org.a11y.atspi.Cache", "RemoveAccessible"}};
    for (const auto& [interface, member] : rules) {
      // The bus drops a rule only if it equals one added earlier, so the text must carry the same
      // keys and values, as in
      // type='signal',interface='org.a11y.atspi.Cache',member='AddAccessible'. A refusal is
      // printed and the loop goes on.
      const std::string rule =
          std::string("type='signal',interface='") + interface + "',member='" + member + "'";
      DBusError error;
      dbus_error_init(&error);
      dbus_bus_remove_match(bus, rule.c_str(), &error);
      if (dbus_error_is_set(&error)) {
        std::fprintf(stderr, "e2e: cannot drop match %s: %s\n", rule.c_str(), error.message);
        dbus_error_free(&error);
      }
    }
    // Generous: the program may be busy with a nested main loop, never frozen.
    atspi_set_timeout(5000, 15000);
    return true;
  }();
  (void)done;
}

Acc find_app(pid_t pid) {
  init();
  Acc desktop(atspi_get_desktop(0));
  if (!desktop)
    return nullptr;
  // A program that has just registered could be missing from a cached child list, and callers poll
  // this function until it appears.
  atspi_accessible_clear_cache(desktop.get());
  for (Acc& app : children(desktop.get())) {
    Err err;
    const guint app_pid = atspi_accessible_get_process_id(app.get(), err.out());
    if (!err.failed() && static_cast<pid_t>(app_pid) == pid) {
      atspi_accessible_set_cache_mask(app.get(), ATSPI_CACHE_NONE);
      atspi_accessible_clear_cache(app.get());
      // app refers to an element of the temporary vector: moving it out hands its reference to the
      // caller, while the other elements drop theirs.
      return std::move(app);
    }
  }
  return nullptr;
}

std::string name(AtspiAccessible* acc) {
  Err err;
  return take_string(atspi_accessible_get_name(acc, err.out()));
}

AtspiRole role(AtspiAccessible* acc) {
  Err err;
  const AtspiRole r = atspi_accessible_get_role(acc, err.out());
  return err.failed() ? ATSPI_ROLE_INVALID : r;
}

bool is_text_field(AtspiAccessible* acc) {
  const AtspiRole r = role(acc);
  return r == ATSPI_ROLE_TEXT || r == ATSPI_ROLE_ENTRY;
}

bool has_state(AtspiAccessible* acc, AtspiStateType state) {
  // init has removed the StateChanged rule that would keep cached states current, so a cached
  // answer could stay out of date.
  atspi_accessible_clear_cache(acc);
  AtspiStateSet* set = atspi_accessible_get_state_set(acc);
  if (!set)
    return false;
  const bool in = atspi_state_set_contains(set, state);
  g_object_unref(set);
  return in;
}

// Reads the count, then fetches each child by index. A child that cannot be fetched is left out,
// so positions can shift: of three children with the second unreadable, out[1] is the third. A
// failed count gives an empty vector.
std::vector<Acc> children(AtspiAccessible* acc) {
  std::vector<Acc> out;
  Err err;
  const gint n = atspi_accessible_get_child_count(acc, err.out());
  for (gint i = 0; !err.failed() && i < n; ++i) {
    Err child_err;
    if (AtspiAccessible* child = atspi_accessible_get_child_at_index(acc, i, child_err.out()))
      out.emplace_back(child);
  }
  return out;
}

std::optional<Rect> extents(AtspiAccessible* acc) {
  return extents_in(acc, ATSPI_COORD_TYPE_SCREEN);
}

namespace {
// Tests acc before its children, so matches come out in pre-order. With first_only, the check at
// the top makes the remaining siblings return at once after a hit. The root has depth 0; nodes at
// depth 64 are still tested and deeper ones are not, which bounds the recursion even if the tree
// leads back into itself.
void walk(AtspiAccessible* acc, const std::function<bool(AtspiAccessible*)>& match,
          std::vector<Acc>& out, bool first_only, int depth) {
  if (depth > 64 || (first_only && !out.empty()))
    return;
  // acc is borrowed, and the handle it comes from may be released right after the visit, so the
  // result needs a reference of its own.
  if (match(acc))
    out.emplace_back(static_cast<AtspiAccessible*>(g_object_ref(acc)));
  for (Acc& child : children(acc))
    walk(child.get(), match, out, first_only, depth + 1);
}
} // namespace

Acc find(AtspiAccessible* root, const std::function<bool(AtspiAccessible*)>& match) {
  std::vector<Acc> out;
  if (root)
    walk(root, match, out, true, 0);
  return out.empty() ? nullptr : std::move(out.front());
}

std::vector<Acc> find_all(AtspiAccessible* root,
                          const std::function<bool(AtspiAccessible*)>& match) {
  std::vector<Acc> out;
  if (root)
    walk(root, match, out, false, 0);
  return out;
}

Acc showing_window(AtspiAccessible* app, const std::string& title) {
  if (!app)
    return nullptr;
  for (Acc& w : children(app))
    if (name(w.get()) == title && has_state(w.get(), ATSPI_STATE_SHOWING))
      return std::move(w);
  return nullptr;
}

Acc showing_dialog(AtspiAccessible* app, const std::string& title) {
  Acc window = showing_window(app, title);
  return window && role(window.get()) == ATSPI_ROLE_DIALOG ? std::move(window) : nullptr;
}

std::vector<std::string> alert_texts(AtspiAccessible* app) {
  std::vector<std::string> texts;
  if (!app)
    return texts;
  for (Acc& window : children(app)) {
    if (role(window.get()) != ATSPI_ROLE_ALERT || !has_state(window.get(), ATSPI_STATE_SHOWING))
      continue;
    // A window named twoforms with the showing labels A and B gives "twoforms: A B"; without
    // labels it stays "twoforms:".
    std::string text = name(window.get()) + ":";
    for (Acc& label : find_all(window.get(), [](AtspiAccessible* a) {
           return role(a) == ATSPI_ROLE_LABEL && has_state(a, ATSPI_STATE_SHOWING);
         }))
      text += " " + name(label.get());
    texts.push_back(text);
  }
  return texts;
}

Acc find_named(AtspiAccessible* root, const std::string& wanted,
               std::initializer_list<AtspiRole> roles) {
  return find(root, [&](AtspiAccessible* acc) {
    if (name(acc) != wanted)
      return false;
    const AtspiRole r = role(acc);
    for (AtspiRole allowed : roles)
      if (r == allowed)
        return true;
    return roles.size() == 0;
  });
}

std::optional<std::string> text(AtspiAccessible* acc) {
  AtspiText* t = atspi_accessible_get_text_iface(acc);
  if (!t)
    return std::nullopt;
  Err count_err, text_err;
  // The text call needs an end offset, so the length is read first; both count characters, not
  // bytes. An empty field gives "", while nullopt means no text interface or a failed call.
  const gint n = atspi_text_get_character_count(t, count_err.out());
  gchar* s = count_err.failed() ? nullptr : atspi_text_get_text(t, 0, n, text_err.out());
  g_object_unref(t);
  if (count_err.failed() || text_err.failed()) {
    g_free(s);
    return std::nullopt;
  }
  return take_string(s);
}

std::optional<int> caret(AtspiAccessible* acc) {
  AtspiText* t = atspi_accessible_get_text_iface(acc);
  if (!t)
    return std::nullopt;
  Err err;
  const gint offset = atspi_text_get_caret_offset(t, err.out());
  g_object_unref(t);
  if (err.failed())
    return std::nullopt;
  return offset;
}

std::vector<std::pair<int, int>> selections(AtspiAccessible* acc) {
  std::vector<std::pair<int, int>> out;
  AtspiText* t = atspi_accessible_get_text_iface(acc);
  if (!t)
    return out;
  Err err;
  const gint n = atspi_text_get_n_selections(t, err.out());
  for (gint i = 0; !err.failed() && i < n; ++i) {
    Err range_err;
    if (AtspiRange* r = atspi_text_get_selection(t, i, range_err.out())) {
      out.emplace_back(r->start_offset, r->end_offset);
      g_free(r);
    }
  }
  g_object_unref(t);
  return out;
}

std::vector<Acc> relation_targets(AtspiAccessible* acc, AtspiRelationType type) {
  std::vector<Acc> out;
  Err err;
  GArray* relations = atspi_accessible_get_relation_set(acc, err.out());
  if (!relations)
    return out;
  for (guint i = 0; i < relations->len; ++i) {
    // Each relation carries a reference that g_array_free does not release, as it frees only the
    // array's own storage. The unref comes last because the targets are read from rel.
    AtspiRelation* rel = g_array_index(relations, AtspiRelation*, i);
    if (atspi_relation_get_relation_type(rel) == type)
      for (gint t = 0; t < atspi_relation_get_n_targets(rel); ++t)
        out.emplace_back(atspi_relation_get_target(rel, t));
    g_object_unref(rel);
  }
  g_array_free(relations, TRUE);
  return out;
}

namespace {
// Index of the named action, or -1.
gint action_index(AtspiAction* action, const std::string& wanted) {
  Err err;
  const gint n = atspi_action_get_n_actions(action, err.out());
  for (gint i = 0; !err.failed() && i < n; ++i) {
    Err name_err;
    if (take_string(atspi_action_get_action_name(action, i, name_err.out())) == wanted)
      return i;
  }
  return -1;
}
} // namespace

bool do_action(AtspiAccessible* acc, const std::string& wanted) {
  AtspiAction* action = atspi_accessible_get_action_iface(acc);
  if (!action)
    return false;
  // This lookup still waits for the program's replies; only the request below does not.
  const gint i = action_index(action, wanted);
  g_object_unref(action);
  if (i < 0 || !acc->parent.app || !acc->parent.app->bus_name)
    return false;
  DBusMessage* call = dbus_message_new_method_call(acc->parent.app->bus_name, acc->parent.path,
                                                   "org.a11y.atspi.Action", "DoAction");
  if (!call)
    return false;
  dbus_int32_t index = i;
  dbus_message_append_args(call, DBUS_TYPE_INT32, &index, DBUS_TYPE_INVALID);
  dbus_message_set_no_reply(call, TRUE);
  DBusConnection* bus = atspi_get_a11y_bus();
  const bool sent = dbus_connection_send(bus, call, nullptr);
  // Sending only queues the message; the flush writes it out now instead of at some later bus
  // traffic. The result therefore says that the request was queued, not that the action ran.
  dbus_connection_flush(bus);
  dbus_message_unref(call);
  return sent;
}

std::string key_binding(AtspiAccessible* acc, const std::string& wanted) {
  AtspiAction* action = atspi_accessible_get_action_iface(acc);
  if (!action)
    return {};
  const gint i = action_index(action, wanted);
  Err err;
  std::string out = i >= 0 ? take_string(atspi_action_get_key_binding(action, i, err.out())) : "";
  g_object_unref(action);
  return out;
}

std::optional<Rect> extents_in(AtspiAccessible* acc, AtspiCoordType type) {
  AtspiComponent* component = atspi_accessible_get_component_iface(acc);
  if (!component)
    return std::nullopt;
  Err err;
  AtspiRect* r = atspi_component_get_extents(component, type, err.out());
  g_object_unref(component);
  if (!r)
    return std::nullopt;
  Rect out{r->x, r->y, r->width, r->height};
  g_free(r);
  if (err.failed())
    return std::nullopt;
  return out;
}

} // namespace e2e::a11y
