#pragma once

#include <exception>
#include <string>

namespace platform {

// Writes "<program>: exception <class>: <message>" to standard error; returns exit status 1.
int ReportUnhandledException(std::exception_ptr Error) noexcept;

// Runs the program's start-up steps. An exception that escapes them is reported on standard
// error, naming its class and message, and gives exit status 1.
template <class Steps> int Execute(Steps&& steps) noexcept {
  try {
    steps();
    return 0;
  } catch (...) {
    return ReportUnhandledException(std::current_exception());
  }
}

// The demangled class of an exception and its message.
struct TExceptionDescription {
  std::string ClassName;
  std::string Message;
};
TExceptionDescription DescribeException(std::exception_ptr Error);

} // namespace platform
