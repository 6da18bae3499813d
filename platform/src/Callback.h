#pragma once

#include "platform/Application.h"
#include "platform/Startup.h"

#include <exception>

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

// The same for a callback after which nothing can be shown (the display is gone): whatever
// escapes goes to standard error.
template <class F> void GuardedToStandardError(F&& body) noexcept {
  try {
    body();
  } catch (...) {
    ReportUnhandledException(std::current_exception());
  }
}

} // namespace platform::detail
