#pragma once

#include <string_view>

namespace platform {
class TControl;
class TForm;
} // namespace platform

namespace platform::detail {

// Creates a control of the named class, owned by Form; nullptr for an unknown class.
TControl* CreateControl(std::string_view ClassName, TForm& Form);

} // namespace platform::detail
