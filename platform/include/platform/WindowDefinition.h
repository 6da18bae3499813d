#pragma once

#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform {

class TObject;
class TForm;
class TControl;

// The declarative description of one window class: its title, client size and controls.
// Names are resolved when the definition is applied, during the window's construction.
struct TEventBinding {
  std::string_view Event;   // an event of the control, e.g. "OnClick"
  std::string_view Handler; // a published method of the window class
};

struct TControlDefinition {
  std::string_view ClassName = {};
  std::string_view Name = {};
  int Left = 0; // in device-independent pixels, from the client area's top-left corner
  int Top = 0;
  int Width = 0; // 0: the class's default size
  int Height = 0;
  std::string_view Caption = {};
  int TabOrder = -1; // -1: not a tab stop
  std::initializer_list<TEventBinding> Events = {};
};

struct TWindowDefinition {
  std::string_view Name = {};
  std::string_view Caption = {};
  int ClientWidth = 0;
  int ClientHeight = 0;
  std::initializer_list<TControlDefinition> Controls = {};
};

// A window class publishes, by name, the fields that receive its controls and the
// methods that handle their events. The tables are built at compile time.
using TFieldAssigner = void (*)(TForm& Form, TControl& Control);
using TNotifyMethod = void (*)(TForm& Form, TObject* Sender);

struct TPublishedField {
  std::string_view Name;
  TFieldAssigner Assign;
};

struct TPublishedMethod {
  std::string_view Name;
  TNotifyMethod Invoke;
};

struct TPublished {
  std::span<const TPublishedField> Fields;
  std::span<const TPublishedMethod> Methods;
};

namespace detail {
template <class> struct MemberTraits;
template <class C, class T> struct MemberTraits<T C::*> {
  using Class = C;
  using Type = T;
};

[[noreturn]] void ThrowFieldTypeMismatch(const TControl& Control);
} // namespace detail

template <auto Member> constexpr TPublishedField PublishField(std::string_view Name) {
  using Traits = detail::MemberTraits<decltype(Member)>;
  using Field = std::remove_pointer_t<typename Traits::Type>;
  return {Name, [](TForm& Form, TControl& Control) {
            auto* typed = dynamic_cast<Field*>(&Control);
            if (typed == nullptr)
              detail::ThrowFieldTypeMismatch(Control);
            static_cast<typename Traits::Class&>(Form).*Member = typed;
          }};
}

template <auto Method> constexpr TPublishedMethod PublishMethod(std::string_view Name) {
  using Traits = detail::MemberTraits<decltype(Method)>;
  return {Name, [](TForm& Form, TObject* Sender) {
            (static_cast<typename Traits::Class&>(Form).*Method)(Sender);
          }};
}

} // namespace platform
