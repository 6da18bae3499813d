// A definition returned from a function must not point into the function's own arrays.
#include "platform/WindowDefinition.h"

platform::TWindowDefinition DefinitionOfAFunction() {
  const platform::TControlDefinition controls[] = {{.ClassName = "TButton", .Name = "Button1"}};
  return {.Name = "Broken", .Controls = controls};
}
