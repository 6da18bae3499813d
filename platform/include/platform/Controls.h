#pragma once

#include "platform/Component.h"

#include <algorithm>
#include <functional>
#include <string>
#include <string_view>
#include <type_traits>

typedef struct _GtkWidget GtkWidget;

namespace platform {

class TForm;

using TNotifyEvent = std::function<void(TObject* Sender)>;

// The default size of both kinds of button, in device-independent pixels.
inline constexpr int DefaultButtonWidth = 80;
inline constexpr int DefaultButtonHeight = 27;

// A child control of a form's client area, placed at a fixed position and size.
class TControl : public TComponent {
public:
  ~TControl() override;

  GtkWidget* Handle() const { return widget_; }

  int Left() const { return left_; }
  int Top() const { return top_; }
  int Width() const { return width_; }
  int Height() const { return height_; }
  void SetBounds(int ALeft, int ATop, int AWidth, int AHeight);

  // Places the control in the form's client area.
  void SetParent(TForm& Form);

  virtual std::string Caption() const = 0;
  virtual void SetCaption(std::string_view Text) = 0;
  virtual bool CanFocus() const = 0;

  // Binds the named event to a handler; false when the control has no such event.
  virtual bool BindEvent(std::string_view Event, TNotifyEvent Handler) = 0;

protected:
  TControl(TComponent* AOwner, GtkWidget* Widget);

private:
  GtkWidget* widget_;
  TForm* parent_ = nullptr;
  int left_ = 0, top_ = 0, width_ = 0, height_ = 0;
};

// What push buttons and speed buttons share: a text and a click event.
class TButtonControl : public TControl {
public:
  // The events a definition can bind, by name.
  static constexpr std::string_view Events[] = {"OnClick"};

  TNotifyEvent OnClick;

  std::string Caption() const override;
  void SetCaption(std::string_view Text) override;
  bool BindEvent(std::string_view Event, TNotifyEvent Handler) override;

  // Runs OnClick, as a press of the button does.
  virtual void Click();

protected:
  explicit TButtonControl(TComponent* AOwner);
};

// A push button: a tab stop, pressed by pointer or by Enter or Space while it has the focus.
class TButton : public TButtonControl {
public:
  static constexpr std::string_view ClassName = "TButton";

  explicit TButton(TComponent* AOwner);
  bool CanFocus() const override { return true; }
};

// A speed button: pressed by pointer only; it never takes the keyboard focus.
class TSpeedButton : public TButtonControl {
public:
  static constexpr std::string_view ClassName = "TSpeedButton";

  explicit TSpeedButton(TComponent* AOwner);
  bool CanFocus() const override { return false; }
};

namespace detail {
// The control classes a window definition names, each by its ClassName, with the events
// it can bind. Both the compile-time check of a definition and the creation of its controls
// read this one list.
template <class... Classes> struct TControlClassList {
  static constexpr bool Known(std::string_view Name) {
    return ((Name == Classes::ClassName) || ...);
  }
  // Whether a control of the named class can be stored in a field of type Field*.
  template <class Field> static constexpr bool Fits(std::string_view Name) {
    return ((Name == Classes::ClassName && std::is_base_of_v<Field, Classes>) || ...);
  }
  static constexpr bool HasEvent(std::string_view Name, std::string_view Event) {
    return ((Name == Classes::ClassName &&
             std::ranges::find(Classes::Events, Event) != std::ranges::end(Classes::Events)) ||
            ...);
  }
  // A new control of the named class, owned by Owner; nullptr for an unknown class.
  static TControl* Create(std::string_view Name, TComponent* Owner) {
    TControl* control = nullptr;
    (void)((Name == Classes::ClassName && (control = new Classes(Owner)) != nullptr) || ...);
    return control;
  }
};

using TControlClasses = TControlClassList<TButton, TSpeedButton>;
} // namespace detail

} // namespace platform
