/*
 * Ties GTK widgets to owned components and places them at fixed coordinates in a form's layout.
 * Bounds are stored here, so they can be set before or after the parent. A button's "clicked"
 * signal goes through the exception guard to Click, which calls the handler that BindEvent stored.
 */
#include "platform/Controls.h"

#include "Callback.h"
#include "FixedSizeButton.h"
#include "platform/Forms.h"

#include <gtk/gtk.h>

#include <string>

namespace platform {

TControl::TControl(TComponent* AOwner, GtkWidget* Widget)
    : TComponent(AOwner), widget_(GTK_WIDGET(g_object_ref_sink(Widget))) {}

TControl::~TControl() {
  // Disconnected first, so that no signal during destruction reaches a half-destroyed control.
  g_signal_handlers_disconnect_by_data(widget_, this);
  gtk_widget_destroy(widget_);
  g_object_unref(widget_);
}

void TControl::SetBounds(int ALeft, int ATop, int AWidth, int AHeight) {
  left_ = ALeft;
  top_ = ATop;
  width_ = AWidth;
  height_ = AHeight;
  // A fixed-size button reports zero as its own size, so this request decides it, whatever the
  // caption's length.
  gtk_widget_set_size_request(widget_, width_, height_);
  if (parent_ != nullptr)
    gtk_layout_move(GTK_LAYOUT(parent_->ClientArea()), widget_, left_, top_);
}

void TControl::SetParent(TForm& Form) {
  if (parent_ == &Form)
    return;
  // The old container drops its reference here; the one taken in the constructor keeps the widget
  // alive until the new layout holds it.
  if (GtkWidget* previous = gtk_widget_get_parent(widget_))
    gtk_container_remove(GTK_CONTAINER(previous), widget_);
  parent_ = &Form;
  gtk_layout_put(GTK_LAYOUT(Form.ClientArea()), widget_, left_, top_);
  gtk_widget_show(widget_);
}

TButtonControl::TButtonControl(TComponent* AOwner)
    : TControl(AOwner, detail::NewFixedSizeButton()) {
  gtk_style_context_add_class(gtk_widget_get_style_context(Handle()), "platform-button");
  SetBounds(0, 0, DefaultButtonWidth, DefaultButtonHeight);
  g_signal_connect(Handle(), "clicked", G_CALLBACK(+[](GtkButton*, gpointer self) {
                     detail::Guarded([self] { static_cast<TButtonControl*>(self)->Click(); });
                   }),
                   this);
}

std::string TButtonControl::Caption() const {
  const char* label = gtk_button_get_label(GTK_BUTTON(Handle()));
  return label != nullptr ? label : "";
}

void TButtonControl::SetCaption(std::string_view Text) {
  detail::SetFixedSizeButtonLabel(Handle(), std::string(Text).c_str());
}

bool TButtonControl::BindEvent(std::string_view Event, TNotifyEvent Handler) {
  if (Event != Events[0]) // OnClick, the only one
    return false;
  OnClick = std::move(Handler);
  return true;
}

void TButtonControl::Click() {
  if (OnClick)
    OnClick(this);
}

TButton::TButton(TComponent* AOwner) : TButtonControl(AOwner) {}

TSpeedButton::TSpeedButton(TComponent* AOwner) : TButtonControl(AOwner) {
  // Neither Tab nor a click moves the focus here, so the control being edited keeps it.
  gtk_widget_set_can_focus(Handle(), FALSE);
  gtk_widget_set_focus_on_click(Handle(), FALSE);
}

} // namespace platform
