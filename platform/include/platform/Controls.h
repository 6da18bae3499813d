#pragma once

#include "platform/Component.h"

#include <functional>
#include <string>
#include <string_view>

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
  explicit TButton(TComponent* AOwner);
  bool CanFocus() const override { return true; }
};

// A speed button: pressed by pointer only; it never takes the keyboard focus.
class TSpeedButton : public TButtonControl {
public:
  explicit TSpeedButton(TComponent* AOwner);
  bool CanFocus() const override { return false; }
};

} // namespace platform
