/*
 * Describes an exception as a class name and a message, and reports it on standard error.
 * Reporting never throws: if describing fails, a fixed text is written instead.
 */
#include "platform/Startup.h"

#include <cxxabi.h>
#include <glib.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <typeinfo>

namespace platform {

namespace {

std::string Demangle(const char* mangled) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> name(
      abi::__cxa_demangle(mangled, nullptr, nullptr, &status), &std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(mangled);
}

} // namespace

TExceptionDescription DescribeException(std::exception_ptr Error) {
  try {
    // Error must not be null: rethrowing a null exception pointer is undefined.
    std::rethrow_exception(Error);
  } catch (const std::exception& e) {
    return {Demangle(typeid(e).name()), e.what()};
  } catch (...) {
    // An object outside std::exception has no what() to rely on, so only its type is told: a
    // thrown 5 gives class int.
    const std::type_info* type = abi::__cxa_current_exception_type();
    std::string className = type != nullptr ? Demangle(type->name()) : "unknown";
    return {className, "An exception of class " + className + " was raised."};
  }
}

int ReportUnhandledException(std::exception_ptr Error) noexcept {
  try {
    const auto [className, message] = DescribeException(Error);
    const char* program = g_get_prgname();
    std::fprintf(stderr, "%s: exception %s: %s\n", program != nullptr ? program : "program",
                 className.c_str(), message.c_str());
  } catch (...) {
    std::fputs("unhandled exception during start-up\n", stderr);
  }
  std::fflush(stderr);
  return 1;
}

} // namespace platform
