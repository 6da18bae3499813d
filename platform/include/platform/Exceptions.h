#pragma once

#include <stdexcept>
#include <string>

namespace platform {

// Base of the layer's own failures; anything derived from std::exception is handled alike.
class Exception : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The windowing system could not be reached.
class EDisplayError : public Exception {
public:
  using Exception::Exception;
};

// The system lets the process have too few of something it needs, such as file descriptors.
class EResourceLimitError : public Exception {
public:
  using Exception::Exception;
};

// A window definition names a class, control, field, event or handler that does not exist.
class EWindowDefinitionError : public Exception {
public:
  using Exception::Exception;
};

} // namespace platform
