#include "platform/Forms.h"

#include "Callback.h"
#include "ControlClasses.h"
#include "platform/Application.h"
#include "platform/Controls.h"
#include "platform/Exceptions.h"

#include <gtk/gtk.h>

#include <algorithm>
#include <string>
#include <vector>

namespace platform {

namespace {

gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer self) {
  // The window manager's close goes through Close like any other; GTK must not destroy
  // the window itself.
  detail::Guarded([self] { static_cast<TForm*>(self)->Close(); });
  return TRUE;
}

} // namespace

// GTK holds its own reference to a toplevel; the extra one keeps window_ valid after
// gtk_widget_destroy. clientArea_ has no such reference, so it is usable only while the window
// holds it.
TForm::TForm(TComponent* AOwner)
    : TComponent(AOwner), window_(GTK_WIDGET(g_object_ref(gtk_window_new(GTK_WINDOW_TOPLEVEL)))),
      clientArea_(gtk_layout_new(nullptr, nullptr)) {
  gtk_container_add(GTK_CONTAINER(window_), clientArea_);
  gtk_widget_show(clientArea_);
  deleteHandler_ = g_signal_connect(window_, "delete-event", G_CALLBACK(OnDeleteEvent), this);
}

TForm::~TForm() {
  g_signal_handler_disconnect(window_, deleteHandler_);
  gtk_widget_destroy(window_);
  // The controls hold their widgets until they go; the window has already let them go.
  DestroyComponents();
  g_object_unref(window_);
}

GtkWindow* TForm::Handle() const {
  return GTK_WINDOW(window_);
}

void TForm::Show() {
  if (!gtk_widget_get_visible(window_)) {
    gtk_widget_show(window_);
    return;
  }
  // Shown already, perhaps behind other windows or minimized: brought to the front with the
  // focus. GTK gives the window manager the time of the user's latest input with the request,
  // which a window manager that prevents focus stealing checks.
  gtk_window_present(GTK_WINDOW(window_));
}

void TForm::Hide() {
  gtk_widget_hide(window_);
}

bool TForm::Visible() const {
  return gtk_widget_get_visible(window_);
}

std::string TForm::Caption() const {
  const char* title = gtk_window_get_title(GTK_WINDOW(window_));
  return title != nullptr ? title : "";
}

bool TForm::CloseQuery() {
  bool canClose = true;
  if (OnCloseQuery)
    OnCloseQuery(this, canClose);
  return canClose;
}

void TForm::Close() {
  if (!CloseQuery())
    return;
  // Hide is the default, so a form without an OnClose handler still closes; an action other than
  // None goes on to the branch below.
  TCloseAction action = TCloseAction::Hide;
  if (OnClose)
    OnClose(this, action);
  if (action == TCloseAction::None)
    return;
  if (this == Application.MainForm())
    Application.Terminate();
  else
    Hide();
}

void TForm::ApplyRunTimeDefinition(const TWindowDefinition& Definition,
                                   const TPublished& Published) {
  if (const detail::TDefinitionFault fault = detail::FindFault(Definition, Published)) {
    std::string message;
    fault.Write([&message](std::string_view part) { message += part; });
    throw EWindowDefinitionError(message);
  }
  Build(Definition, Published);
}

// The definition resolves: checked by the compiler or by ApplyRunTimeDefinition.
void TForm::Build(const TWindowDefinition& Definition, const TPublished& Published) {
  Name = Definition.Name;
  gtk_widget_set_name(window_, Name.c_str());
  gtk_window_set_title(GTK_WINDOW(window_), std::string(Definition.Caption).c_str());
  gtk_window_set_default_size(GTK_WINDOW(window_), Definition.ClientWidth, Definition.ClientHeight);

  for (const TControlDefinition& item : Definition.Controls) {
    const auto field = std::ranges::find(Published.Fields, item.Name, &TPublishedField::Name);
    TControl* instance = detail::CreateControl(item.ClassName, *this);
    instance->Name = item.Name;
    instance->SetCaption(item.Caption);
    instance->SetBounds(item.Left, item.Top, item.Width > 0 ? item.Width : instance->Width(),
                        item.Height > 0 ? item.Height : instance->Height());
    instance->SetParent(*this);
    field->Assign(*this, *instance);

    for (const TEventBinding& binding : item.Events) {
      const auto invoke =
          std::ranges::find(Published.Methods, binding.Handler, &TPublishedMethod::Name)->Invoke;
      instance->BindEvent(binding.Event,
                          [this, invoke](TObject* Sender) { invoke(*this, Sender); });
    }
  }

  ApplyTabOrder(Definition);
}

// Collects the focusable controls with a tab order of zero or more and gives GTK the sorted chain;
// a negative order leaves a control out. Controls are matched back to the definition by Name, so
// the names must already be set.
void TForm::ApplyTabOrder(const TWindowDefinition& Definition) {
  std::vector<std::pair<int, TControl*>> stops;
  for (TComponent* component : Components()) {
    auto* control = dynamic_cast<TControl*>(component);
    if (control == nullptr || !control->CanFocus())
      continue;
    const auto item =
        std::ranges::find(Definition.Controls, control->Name, &TControlDefinition::Name);
    if (item != Definition.Controls.end() && item->TabOrder >= 0)
      stops.emplace_back(item->TabOrder, control);
  }
  // Stable, so equal orders keep the order of creation: A, B and C with orders 1, 0 and 0 give B,
  // C, A.
  std::ranges::stable_sort(stops, {}, &std::pair<int, TControl*>::first);

  GList* chain = nullptr;
  for (auto it = stops.rbegin(); it != stops.rend(); ++it)
    chain = g_list_prepend(chain, it->second->Handle());
  // GTK otherwise orders Tab by position on the screen, not by the definition's tab order.
  G_GNUC_BEGIN_IGNORE_DEPRECATIONS
  gtk_container_set_focus_chain(GTK_CONTAINER(clientArea_), chain);
  G_GNUC_END_IGNORE_DEPRECATIONS
  g_list_free(chain);
  if (stops.empty())
    return;
  GtkWidget* first = stops.front().second->Handle();
  gtk_window_set_focus(GTK_WINDOW(window_), first);
  // On a window not yet shown that sets only the window's focus widget. Tab starts from the
  // containers' focus children, and without them the first Tab would land on the first stop
  // again instead of moving on.
  gtk_container_set_focus_child(GTK_CONTAINER(clientArea_), first);
  gtk_container_set_focus_child(GTK_CONTAINER(window_), clientArea_);
}

} // namespace platform
