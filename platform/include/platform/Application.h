#pragma once

#include "platform/Component.h"

#include <exception>
#include <functional>
#include <type_traits>
#include <vector>

namespace platform {

class TForm;

// The application object: sets up the toolkit, owns every window and runs the event loop.
class TApplication : public TComponent {
public:
  TApplication();

  // Sets up the toolkit. Reads no command line; throws EDisplayError without a display, and
  // EResourceLimitError when too few file descriptors are left to run.
  void Initialize();

  // CreateForm, MainForm and Terminate are the layer's own contract: a main window whose
  // closing ends the application. This program uses none of them (its windows are created
  // by TMainClass, so it has no main window and Run does not return); the layer's tests
  // keep the contract working.

  // Registers a window class for automatic creation by Run, which stores the new window in
  // Reference; the first becomes the main window. Reference is a pointer variable of static
  // storage (the compiler refuses any other), so it still exists when Run writes it.
  template <auto& Reference> void CreateForm() {
    using T = std::remove_pointer_t<std::remove_reference_t<decltype(Reference)>>;
    static_assert(std::is_pointer_v<std::remove_reference_t<decltype(Reference)>> &&
                      std::is_base_of_v<TForm, T>,
                  "CreateForm takes a variable that points to a window class");
    autoCreate_.push_back([this] {
      Reference = new T(this);
      return static_cast<TForm*>(Reference);
    });
  }

  // Creates the registered windows, shows the main window, then runs the event loop
  // until Terminate.
  void Run();
  void Terminate();
  bool Terminated() const { return terminated_; }

  TForm* MainForm() const { return mainForm_; }

  // Shows the message of an exception that escaped an event handler in an error dialog.
  void HandleException(std::exception_ptr Error) noexcept;

private:
  std::vector<std::function<TForm*()>> autoCreate_;
  TForm* mainForm_ = nullptr;
  bool terminated_ = false;
};

// The one application object. It is never destroyed: windows live as long as the process.
extern TApplication& Application;

} // namespace platform
