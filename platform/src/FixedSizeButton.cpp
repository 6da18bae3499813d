#include "FixedSizeButton.h"

#include "Callback.h"

#include <gtk/gtk-a11y.h>

namespace platform::detail {

namespace {

void NoPreferredSize(GtkWidget*, gint* minimum, gint* natural) noexcept {
  *minimum = *natural = 0;
}

void NoPreferredSizeFor(GtkWidget*, gint, gint* minimum, gint* natural) noexcept {
  *minimum = *natural = 0;
}

void NoPreferredHeightWithBaseline(GtkWidget*, gint, gint* minimum, gint* natural,
                                   gint* minimumBaseline, gint* naturalBaseline) noexcept {
  *minimum = *natural = 0;
  if (minimumBaseline != nullptr)
    *minimumBaseline = -1;
  if (naturalBaseline != nullptr)
    *naturalBaseline = -1;
}

// Pointer and keys reach only the current grab of the window's group (a shown modal window)
// and what it holds. GTK's accessible action does not look; ours follows the same rule.
bool BehindModalWindow(GtkWidget* button) {
  GtkWidget* own = gtk_widget_get_toplevel(button);
  GtkWidget* grab = gtk_window_group_get_current_grab(
      gtk_window_get_group(GTK_IS_WINDOW(own) ? GTK_WINDOW(own) : nullptr));
  return grab != nullptr && grab != button && !gtk_widget_is_ancestor(button, grab);
}

bool CanPress(GtkWidget* button) {
  return gtk_widget_is_sensitive(button) && gtk_widget_get_visible(button) &&
         !BehindModalWindow(button);
}

// The deferred press, from the main loop.
gboolean PressNow(gpointer button) noexcept {
  Guarded([button] {
    if (gtk_widget_get_mapped(GTK_WIDGET(button)) && CanPress(GTK_WIDGET(button)))
      gtk_button_clicked(GTK_BUTTON(button));
  });
  return G_SOURCE_REMOVE;
}

// Assistive technology presses a button through the accessible's action. The press may run a
// modal dialog's nested loop, which from inside the accessibility bus's message handler would
// stall the bus until the dialog closed; so the press happens from the main loop instead, if
// no modal window has opened meanwhile.
gboolean PressLater(AtkAction* action, gint index) noexcept {
  GtkWidget* widget = gtk_accessible_get_widget(GTK_ACCESSIBLE(action));
  if (index != 0 || widget == nullptr || !CanPress(widget))
    return FALSE;
  g_idle_add_full(G_PRIORITY_DEFAULT, PressNow, g_object_ref(widget), g_object_unref);
  return TRUE;
}

// GLib hands this a copy of the parent's action table; only the press changes.
void ActionInit(gpointer iface, gpointer) noexcept {
  static_cast<AtkActionIface*>(iface)->do_action = PressLater;
}

// A subclass that adds no fields of its own.
GType RegisterSubclass(GType parentType, const char* name, GClassInitFunc classInit) {
  GTypeQuery parent;
  g_type_query(parentType, &parent);
  return g_type_register_static_simple(parentType, name, parent.class_size, classInit,
                                       parent.instance_size, nullptr, static_cast<GTypeFlags>(0));
}

GType AccessibleGetType() {
  static gsize type = 0;
  if (g_once_init_enter(&type)) {
    const GType registered =
        RegisterSubclass(GTK_TYPE_BUTTON_ACCESSIBLE, "PlatformFixedSizeButtonAccessible", nullptr);
    const GInterfaceInfo action{ActionInit, nullptr, nullptr};
    g_type_add_interface_static(registered, ATK_TYPE_ACTION, &action);
    g_once_init_leave(&type, registered);
  }
  return type;
}

// GTK raises the zero reported here to the widget's size request, which is then both the
// minimum and the natural size.
void ClassInit(gpointer klass, gpointer) noexcept {
  auto* widgetClass = GTK_WIDGET_CLASS(klass);
  widgetClass->get_preferred_width = NoPreferredSize;
  widgetClass->get_preferred_height = NoPreferredSize;
  widgetClass->get_preferred_width_for_height = NoPreferredSizeFor;
  widgetClass->get_preferred_height_for_width = NoPreferredSizeFor;
  widgetClass->get_preferred_height_and_baseline_for_width = NoPreferredHeightWithBaseline;
  gtk_widget_class_set_accessible_type(widgetClass, AccessibleGetType());
}

} // namespace

GType FixedSizeButtonGetType() {
  static gsize type = 0;
  if (g_once_init_enter(&type))
    g_once_init_leave(&type,
                      RegisterSubclass(GTK_TYPE_BUTTON, "PlatformFixedSizeButton", ClassInit));
  return type;
}

GtkWidget* NewFixedSizeButton() {
  return GTK_WIDGET(g_object_new(FixedSizeButtonGetType(), nullptr));
}

void SetFixedSizeButtonLabel(GtkWidget* Button, const char* Text) {
  gtk_button_set_label(GTK_BUTTON(Button), Text);
  if (GtkWidget* label = gtk_bin_get_child(GTK_BIN(Button)); GTK_IS_LABEL(label))
    gtk_label_set_ellipsize(GTK_LABEL(label), PANGO_ELLIPSIZE_END);
}

} // namespace platform::detail
