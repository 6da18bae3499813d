/*
 * Delegates control creation to TControlClasses, passing the form on as the owner.
 */
#include "ControlClasses.h"

#include "platform/Controls.h"
#include "platform/Forms.h"

namespace platform::detail {

TControl* CreateControl(std::string_view ClassName, TForm& Form) {
  return TControlClasses::Create(ClassName, &Form);
}

} // namespace platform::detail
