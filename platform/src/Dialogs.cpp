#include "platform/Dialogs.h"

#include <gtk/gtk.h>

#include <string>

namespace platform {

namespace {

constexpr int MaxInputLength = 255; // characters, as GtkEntry counts them

// GTK's own catalogue: its dialogs' buttons read the same in the user's language.
constexpr char ToolkitDomain[] = "gtk30";

// Text is any bytes; GTK takes UTF-8. Invalid bytes, and NULs, become U+FFFD.
std::string ValidUtf8(std::string_view text) {
  g_autofree char* valid =
      g_utf8_make_valid(text.empty() ? "" : text.data(), static_cast<gssize>(text.size()));
  return valid;
}

// The dialog is ours until destroyed, even if its parent takes it down during the run.
class DialogHolder {
public:
  explicit DialogHolder(GtkWidget* dialog) : dialog_(GTK_WIDGET(g_object_ref(dialog))) {}
  ~DialogHolder() {
    gtk_widget_destroy(dialog_);
    g_object_unref(dialog_);
  }
  DialogHolder(const DialogHolder&) = delete;
  DialogHolder& operator=(const DialogHolder&) = delete;
  GtkDialog* get() const { return GTK_DIALOG(dialog_); }

private:
  GtkWidget* dialog_;
};

// The window the user is working in: the focused one, else the newest visible one, a modal
// one first. GTK lists the windows oldest first.
GtkWindow* ActiveWindow() {
  GList* toplevels = gtk_window_list_toplevels();
  GtkWindow* active = nullptr;
  GtkWindow* visible = nullptr;
  for (GList* item = toplevels; item != nullptr; item = item->next) {
    auto* window = GTK_WINDOW(item->data);
    if (!gtk_widget_get_visible(GTK_WIDGET(window)) ||
        gtk_window_get_window_type(window) != GTK_WINDOW_TOPLEVEL)
      continue;
    if (gtk_window_is_active(window))
      active = window;
    else if (visible == nullptr || gtk_window_get_modal(window) || !gtk_window_get_modal(visible))
      visible = window;
  }
  g_list_free(toplevels);
  return active != nullptr ? active : visible;
}

GdkMonitor* MonitorShowing(GtkWindow* window, GdkDisplay* display) {
  // Finding a window's monitor costs round trips to the X server; with one monitor there is
  // nothing to find.
  if (window != nullptr && gdk_display_get_n_monitors(display) > 1)
    if (GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window)))
      return gdk_display_get_monitor_at_window(display, surface);
  if (GdkMonitor* primary = gdk_display_get_primary_monitor(display))
    return primary;
  return gdk_display_get_monitor(display, 0);
}

// Modal, fixed size, transient for the active window, centred on the monitor that shows it,
// and with only a close button in its title bar. Returns the dialog's response.
int RunModal(GtkDialog* dialog) {
  GtkWindow* window = GTK_WINDOW(dialog);
  GtkWindow* parent = ActiveWindow();
  gtk_window_set_transient_for(window, parent);
  gtk_window_set_destroy_with_parent(window, TRUE);
  gtk_window_set_modal(window, TRUE);
  gtk_window_set_resizable(window, FALSE);

  // Centred as GTK centres a window: its client area, on the monitor's cached geometry.
  if (GdkMonitor* monitor = MonitorShowing(parent, gtk_widget_get_display(GTK_WIDGET(window)))) {
    GdkRectangle area;
    gdk_monitor_get_geometry(monitor, &area);
    GtkRequisition size;
    gtk_widget_get_preferred_size(GTK_WIDGET(window), nullptr, &size);
    gtk_window_move(window, area.x + (area.width - size.width) / 2,
                    area.y + (area.height - size.height) / 2);
  }

  gtk_widget_realize(GTK_WIDGET(window));
  GdkWindow* surface = gtk_widget_get_window(GTK_WIDGET(window));
  gdk_window_set_functions(surface, static_cast<GdkWMFunction>(GDK_FUNC_MOVE | GDK_FUNC_CLOSE));
  gdk_window_set_decorations(surface,
                             static_cast<GdkWMDecoration>(GDK_DECOR_BORDER | GDK_DECOR_TITLE));
  return gtk_dialog_run(dialog);
}

} // namespace

std::string InputBox(std::string_view Caption, std::string_view Prompt, std::string_view Default) {
  const std::string caption = ValidUtf8(Caption), prompt = ValidUtf8(Prompt),
                    initial = ValidUtf8(Default);
  DialogHolder dialog(gtk_dialog_new_with_buttons(
      caption.c_str(), nullptr, GtkDialogFlags(0), g_dgettext(ToolkitDomain, "_Cancel"),
      GTK_RESPONSE_CANCEL, g_dgettext(ToolkitDomain, "_OK"), GTK_RESPONSE_OK, nullptr));
  gtk_dialog_set_default_response(dialog.get(), GTK_RESPONSE_OK);

  GtkWidget* label = gtk_label_new(prompt.c_str());
  gtk_label_set_xalign(GTK_LABEL(label), 0.0f);
  GtkWidget* field = gtk_entry_new();
  gtk_entry_set_max_length(GTK_ENTRY(field), MaxInputLength);
  gtk_entry_set_width_chars(GTK_ENTRY(field), 36);
  gtk_entry_set_text(GTK_ENTRY(field), initial.c_str());
  gtk_entry_set_activates_default(GTK_ENTRY(field), TRUE);
  // The label is the field's labelled-by relation; GTK's entry does not take its accessible
  // name from it, so the prompt is also set as the name that a screen reader speaks.
  gtk_label_set_mnemonic_widget(GTK_LABEL(label), field);
  atk_object_set_name(gtk_widget_get_accessible(field), prompt.c_str());

  GtkWidget* content = gtk_dialog_get_content_area(dialog.get());
  gtk_box_set_spacing(GTK_BOX(content), 6);
  gtk_container_set_border_width(GTK_CONTAINER(content), 12);
  gtk_box_pack_start(GTK_BOX(content), label, FALSE, FALSE, 0);
  gtk_box_pack_start(GTK_BOX(content), field, FALSE, FALSE, 0);
  gtk_widget_show_all(content);

  gtk_widget_grab_focus(field);
  gtk_editable_select_region(GTK_EDITABLE(field), 0, -1);

  if (RunModal(dialog.get()) != GTK_RESPONSE_OK)
    return initial;
  return gtk_entry_get_text(GTK_ENTRY(field));
}

void ShowErrorDialog(std::string_view Message) {
  // The label takes the message as plain text, never markup. GTK's own OK button is already
  // in the user's language.
  const std::string text = ValidUtf8(Message);
  DialogHolder dialog(gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR,
                                             GTK_BUTTONS_OK, "%s", text.c_str()));
  if (const char* name = g_get_application_name())
    gtk_window_set_title(GTK_WINDOW(dialog.get()), name);
  RunModal(dialog.get());
}

} // namespace platform
