#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>

namespace platform {

class TObject;
class TForm;
class TControl;

// A view of an array in static storage. Its constructor runs at compile time, and a constant
// expression cannot hold the address of a local or a temporary: so a definition, wherever
// it is built, never points into an array that is gone.
template <class T> class TStaticSpan {
public:
  constexpr TStaticSpan() = default;
  template <std::size_t N> consteval TStaticSpan(const T (&Items)[N]) : items_(Items) {}

  constexpr auto begin() const { return items_.begin(); }
  constexpr auto end() const { return items_.end(); }
  constexpr std::size_t size() const { return items_.size(); }

private:
  std::span<const T> items_;
};

// The declarative description of one window class: its title, client size and controls.
// Names are resolved when the definition is applied, during the window's construction.
// Its lists are arrays of their own, declared before it.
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
  TStaticSpan<TEventBinding> Events = {};
};

struct TWindowDefinition {
  std::string_view Name = {};
  std::string_view Caption = {};
  int ClientWidth = 0;
  int ClientHeight = 0;
  TStaticSpan<TControlDefinition> Controls = {};
};

// A window class publishes, by name, the fields that receive its controls and the
// methods that handle their events. The tables are built at compile time, and each name
// is the member's own. An assigner returns false when the control's class does not fit
// the field.
using TFieldAssigner = bool (*)(TForm& Form, TControl& Control);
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

// The member's name, from the compiler's spelling of this function's template argument,
// "[with auto Member = &TForm1::Button1; ...]" (GCC) or "[Member = &TForm1::Button1]" (Clang).
template <auto Member> consteval std::string_view SpelledMemberName() {
  const std::string_view signature = __PRETTY_FUNCTION__;
  const std::string_view marker = "Member = ";
  std::string_view name = signature.substr(signature.find(marker) + marker.size());
  name = name.substr(0, name.find_first_of(";]"));
  return name.substr(name.rfind("::") + 2);
}

// A copy of the name alone, so the program keeps only the name and nothing points into the
// compile-time function's signature.
template <auto Member>
inline constexpr auto MemberNameChars = [] {
  constexpr std::string_view name = SpelledMemberName<Member>();
  std::array<char, name.size()> chars{};
  std::ranges::copy(name, chars.begin());
  return chars;
}();

template <auto Member>
inline constexpr std::string_view MemberName{MemberNameChars<Member>.data(),
                                             MemberNameChars<Member>.size()};

struct TMemberNameCheck {
  int Field;
  void Method();
};
static_assert(MemberName<&TMemberNameCheck::Field> == "Field" &&
                  MemberName<&TMemberNameCheck::Method> == "Method",
              "this compiler spells template arguments in a way MemberName does not read");
} // namespace detail

template <auto Member> constexpr TPublishedField PublishField() {
  using Traits = detail::MemberTraits<decltype(Member)>;
  using Field = std::remove_pointer_t<typename Traits::Type>;
  return {detail::MemberName<Member>, [](TForm& Form, TControl& Control) {
            auto* typed = dynamic_cast<Field*>(&Control);
            if (typed == nullptr)
              return false;
            static_cast<typename Traits::Class&>(Form).*Member = typed;
            return true;
          }};
}

template <auto Method> constexpr TPublishedMethod PublishMethod() {
  using Traits = detail::MemberTraits<decltype(Method)>;
  return {detail::MemberName<Method>, [](TForm& Form, TObject* Sender) {
            (static_cast<typename Traits::Class&>(Form).*Method)(Sender);
          }};
}

} // namespace platform
