// A program on the layer whose Form1 never shows: its definition, made at run time, names a
// handler that the window class does not publish. With "start_failure" the error ends the
// start (standard error, exit status 1); with "error_dialog" the program shows it as it
// shows an error that escapes an event handler, and goes on running.
#include "platform/Platform.h"

#include <string>

using namespace platform;

class TForm1 : public TForm {
public:
  explicit TForm1(TComponent* AOwner);
  TButton* Button1 = nullptr;
  void Button1Click(TObject*) {}
};

namespace {
constexpr TPublishedField Fields[] = {PublishField<&TForm1::Button1>()};
constexpr TPublishedMethod Methods[] = {PublishMethod<&TForm1::Button1Click>()};
constexpr TEventBinding Events[] = {{"OnClick", "Button1Klick"}};
constexpr TControlDefinition Controls[] = {
    {.ClassName = "TButton", .Name = "Button1", .Caption = "Button1", .Events = Events}};
constexpr TWindowDefinition Definition{.Name = "Form1",
                                       .Caption = "Form1",
                                       .ClientWidth = 200,
                                       .ClientHeight = 100,
                                       .Controls = Controls};
} // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  ApplyRunTimeDefinition(Definition, {Fields, Methods});
}

int main(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  return Execute([&] {
    Application.Initialize();
    if (mode == "error_dialog") {
      try {
        (new TForm1(&Application))->Show();
      } catch (...) {
        Application.HandleException(std::current_exception());
      }
    } else {
      (new TForm1(&Application))->Show();
    }
    Application.Run();
  });
}
