#pragma once

#include "platform/Application.h"

#include <exception>
#include <type_traits>

namespace platform::detail {

// Every callback from GTK into C++ runs through here: no exception may unwind through a C
// frame, so whatever escapes goes to the application object and the callback returns
// its neutral value.
template <class F> void Guarded(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    Application.HandleException(std::current_exception());
  }
}

template <class F, class R = std::invoke_result_t<F>> R Guarded(F&& body, R neutral) noexcept {
  try {
    return body();
  } catch (...) {
    Application.HandleException(std::current_exception());
    return neutral;
  }
}

} // namespace platform::detail
