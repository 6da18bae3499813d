/*
 * Runs start-up inside Execute, whose result becomes the exit status.
 */
#include "Unit3.h"
#include "platform/Platform.h"

using namespace platform;

TMainClass* c = nullptr;

int main() {
  return Execute([] {
    Application.Initialize();
    c = new TMainClass();
    Application.Run();
  });
}
