#pragma once

#include "platform/Controls.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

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
// Names are resolved when the definition is applied, during the window's construction: for
// a constant definition, when that construction compiles. Its lists are arrays of their own,
// declared before it.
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
// is the member's own. A field says, at compile time too, which control classes it takes;
// its assigner returns false when the control's class does not fit it.
using TFieldAssigner = bool (*)(TForm& Form, TControl& Control);
using TFieldAccepts = bool (*)(std::string_view ClassName);
using TNotifyMethod = void (*)(TForm& Form, TObject* Sender);

struct TPublishedField {
  std::string_view Name;
  TFieldAssigner Assign;
  TFieldAccepts Accepts;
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

// A template argument as the compiler spells it, read from these functions' signatures:
// GCC writes "... [with auto Member = &TForm1::Button1]", Clang "... [Member = &TForm1::Button1]".
// They return a plain pointer, so that GCC notes no typedef after the argument.
template <auto Member> consteval const char* MemberSignature() {
  return __PRETTY_FUNCTION__;
}
template <class Class> consteval const char* ClassSignature() {
  return __PRETTY_FUNCTION__;
}

consteval std::string_view SpelledArgument(std::string_view Signature, std::string_view Marker) {
  const std::size_t start = Signature.find(Marker);
  if (start == std::string_view::npos || !Signature.ends_with(']'))
    return {};
  Signature.remove_suffix(1);
  return Signature.substr(start + Marker.size());
}

consteval bool IsIdentifier(std::string_view Text) {
  const auto letter = [](char c) {
    return c == '_' || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  };
  const auto letterOrDigit = [&](char c) { return letter(c) || (c >= '0' && c <= '9'); };
  return !Text.empty() && letter(Text.front()) && std::ranges::all_of(Text, letterOrDigit);
}

// The member's name when the member pointer is spelled "&" + its class's own spelling + "::"
// + an identifier; else empty. So a spelling nobody foresaw stops the build instead of
// publishing a name that no definition can match.
consteval std::string_view NameInSpelling(std::string_view Member, std::string_view Class) {
  const std::size_t separator = Member.rfind("::");
  if (separator == std::string_view::npos || !Member.starts_with('&') || Class.empty())
    return {};
  const std::string_view name = Member.substr(separator + 2);
  const std::string_view qualifier = Member.substr(1, separator - 1);
  // Clang spells a class declared in a function by its name alone, its members with the
  // function's name in front.
  const bool ownClass =
      qualifier == Class || (qualifier.ends_with(Class) &&
                             qualifier.substr(0, qualifier.size() - Class.size()).ends_with("::"));
  return ownClass && IsIdentifier(name) ? name : std::string_view{};
}

template <auto Member> consteval std::string_view SpelledMemberName() {
  using Class = typename MemberTraits<decltype(Member)>::Class;
  return NameInSpelling(SpelledArgument(MemberSignature<Member>(), "Member = "),
                        SpelledArgument(ClassSignature<Class>(), "Class = "));
}

// A copy of the name alone, so the program keeps only the name and nothing points into the
// compile-time functions' signatures.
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

// Each takes a member named as &Class::Member, and stops the build when the name cannot be
// read from it (an operator, a null pointer).
template <auto Member>
requires std::is_member_object_pointer_v<decltype(Member)>
constexpr TPublishedField PublishField() {
  static_assert(!detail::MemberName<Member>.empty(),
                "a published member must be named as &Class::Member, Member an identifier");
  using Traits = detail::MemberTraits<decltype(Member)>;
  using Field = std::remove_pointer_t<typename Traits::Type>;
  return {
      detail::MemberName<Member>,
      [](TForm& Form, TControl& Control) {
        auto* typed = dynamic_cast<Field*>(&Control);
        if (typed == nullptr)
          return false;
        static_cast<typename Traits::Class&>(Form).*Member = typed;
        return true;
      },
      [](std::string_view ClassName) { return detail::TControlClasses::Fits<Field>(ClassName); }};
}

template <auto Method>
requires std::is_member_function_pointer_v<decltype(Method)>
constexpr TPublishedMethod PublishMethod() {
  static_assert(!detail::MemberName<Method>.empty(),
                "a published member must be named as &Class::Member, Member an identifier");
  using Traits = detail::MemberTraits<decltype(Method)>;
  return {detail::MemberName<Method>, [](TForm& Form, TObject* Sender) {
            (static_cast<typename Traits::Class&>(Form).*Method)(Sender);
          }};
}

namespace detail {

// What keeps a definition from resolving, in the words of the error it gives:
// "Window[.Control[.Event]]: Text[ "Name"]". Empty when it resolves.
struct TDefinitionFault {
  std::string_view Window, Control, Event, Text, Name;

  constexpr explicit operator bool() const { return !Text.empty(); }

  // Hands the message to Append piece by piece.
  template <class Appender> constexpr void Write(Appender&& Append) const {
    Append(Window);
    for (std::string_view part : {Control, Event})
      if (!part.empty()) {
        Append(".");
        Append(part);
      }
    Append(": ");
    Append(Text);
    if (!Name.empty()) {
      Append(" \"");
      Append(Name);
      Append("\"");
    }
  }
  constexpr std::size_t Size() const {
    std::size_t size = 0;
    Write([&size](std::string_view part) { size += part.size(); });
    return size;
  }
};

// The first fault of a definition for a window class with these published members. The same
// function checks a constant definition as it compiles and any other as it is applied.
constexpr TDefinitionFault FindFault(const TWindowDefinition& Definition,
                                     const TPublished& Published) {
  const std::string_view window = Definition.Name;
  for (const TControlDefinition& item : Definition.Controls) {
    const auto field = std::ranges::find(Published.Fields, item.Name, &TPublishedField::Name);
    if (field == Published.Fields.end())
      return {window, item.Name, {}, "no published field", item.Name};
    if (std::ranges::count(Definition.Controls, item.Name, &TControlDefinition::Name) > 1)
      return {window, item.Name, {}, "the name is used twice", {}};
    if (!TControlClasses::Known(item.ClassName))
      return {window, item.Name, {}, "unknown control class", item.ClassName};
    if (!field->Accepts(item.ClassName))
      return {
          window, item.Name, {}, "the published field takes no control of class", item.ClassName};
    for (const TEventBinding& binding : item.Events) {
      if (!TControlClasses::HasEvent(item.ClassName, binding.Event))
        return {window, item.Name, {}, "unknown event", binding.Event};
      if (std::ranges::find(Published.Methods, binding.Handler, &TPublishedMethod::Name) ==
          Published.Methods.end())
        return {window, item.Name, binding.Event, "no published method", binding.Handler};
    }
  }
  for (const TPublishedField& field : Published.Fields)
    if (std::ranges::find(Definition.Controls, field.Name, &TControlDefinition::Name) ==
        Definition.Controls.end())
      return {window, {}, {}, "no control for the published field", field.Name};
  return {};
}

template <const TWindowDefinition& Definition, const TPublished& Published>
inline constexpr TDefinitionFault FaultOf = FindFault(Definition, Published);

// A fault's message as a template argument, ended by a NUL so that GCC prints it whole.
template <std::size_t N> struct TMessage {
  char Text[N + 1] = {};
};

template <const TWindowDefinition& Definition, const TPublished& Published>
inline constexpr auto MessageOf = [] {
  TMessage<FaultOf<Definition, Published>.Size()> message;
  char* out = message.Text;
  FaultOf<Definition, Published>.Write(
      [&out](std::string_view part) { out = std::ranges::copy(part, out).out; });
  return message;
}();

// Instantiated only for a definition that does not resolve, so that the build stops with the
// message in the compiler's words for the template argument: GCC spells a character array as
// a string, Clang each character of a pack.
#if defined(__clang__)
template <char... Message> struct TUnresolvedWindowDefinition {
  static_assert(sizeof...(Message) == 0,
                "the window definition does not resolve: the characters of the template "
                "argument say where and why");
};
template <const TWindowDefinition& Definition, const TPublished& Published,
          class = std::make_index_sequence<FaultOf<Definition, Published>.Size()>>
struct TUnresolved;
template <const TWindowDefinition& Definition, const TPublished& Published, std::size_t... I>
struct TUnresolved<Definition, Published, std::index_sequence<I...>> {
  using Type = TUnresolvedWindowDefinition<MessageOf<Definition, Published>.Text[I]...>;
};
#else
template <TMessage Message> struct TUnresolvedWindowDefinition {
  static_assert(sizeof(Message) == 0,
                "the window definition does not resolve: the template argument says where and "
                "why");
};
template <const TWindowDefinition& Definition, const TPublished& Published> struct TUnresolved {
  using Type = TUnresolvedWindowDefinition<MessageOf<Definition, Published>>;
};
#endif

// Stops the build for a constant definition that does not resolve; does nothing at run time.
template <const TWindowDefinition& Definition, const TPublished& Published>
constexpr void CheckDefinition() {
  if constexpr (FaultOf<Definition, Published>)
    (void)typename TUnresolved<Definition, Published>::Type{};
}

} // namespace detail

} // namespace platform
