/*
 * Turns a class name into a live control, by searching a fixed table of names and factory
 * functions.
 */
#include "ControlClasses.h"

#include "platform/Controls.h"
#include "platform/Forms.h"

#include <array>
#include <utility>

namespace platform::detail {

namespace {
template <class T> TControl* Create(TForm& Form) {
  return new T(&Form);
}

constexpr std::array<std::pair<std::string_view, TControl* (*)(TForm&)>, 2> ControlClasses{{
    {"TButton", Create<TButton>},
    {"TSpeedButton", Create<TSpeedButton>},
}};
} // namespace

TControl* CreateControl(std::string_view ClassName, TForm& Form) {
  // The match is exact, so "tbutton" finds nothing.
  for (const auto& [name, create] : ControlClasses)
    if (name == ClassName)
      return create(Form);
  return nullptr;
}

} // namespace platform::detail
