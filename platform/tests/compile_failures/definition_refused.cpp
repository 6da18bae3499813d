// A constant definition that does not resolve stops the build, naming the window, the control
// and the event at fault as a definition applied at run time would.
#include "platform/Platform.h"

using namespace platform;

// Both published fields need a control that matches them, and the click handler must resolve by
// name. Each REFUSE_ macro spoils one entry of the tables below; with none defined, each name here
// finds its partner.
class TForm3 : public TForm {
public:
  explicit TForm3(TComponent* AOwner);
  TButton* Button3 = nullptr;
  TSpeedButton* SpeedButton3 = nullptr;
  void Button3Click(TObject* Sender);
};

constexpr TPublishedField Form3Fields[] = {PublishField<&TForm3::Button3>(),
                                           PublishField<&TForm3::SpeedButton3>()};
constexpr TPublishedMethod Form3Methods[] = {PublishMethod<&TForm3::Button3Click>()};
constexpr TPublished Form3Published{Form3Fields, Form3Methods};

#if defined(REFUSE_handler)
// The event exists but no published method has this name, whereas the next branch pairs a
// published method with an unknown event.
constexpr TEventBinding Button3Events[] = {{"OnClick", "Button3Klick"}};
#elif defined(REFUSE_event)
constexpr TEventBinding Button3Events[] = {{"OnKlick", "Button3Click"}};
#else
constexpr TEventBinding Button3Events[] = {{"OnClick", "Button3Click"}};
#endif

// REFUSE_field leaves Button4 without a field, REFUSE_wrong_class offers a TSpeedButton to a
// TButton field, and REFUSE_no_control leaves the field SpeedButton3 unfilled.
constexpr TControlDefinition Form3Controls[] = {
#if defined(REFUSE_field)
    {.ClassName = "TButton", .Name = "Button4", .Events = Button3Events},
#elif defined(REFUSE_class)
    {.ClassName = "TPushButton", .Name = "Button3", .Events = Button3Events},
#elif defined(REFUSE_wrong_class)
    {.ClassName = "TSpeedButton", .Name = "Button3", .Events = Button3Events},
#else
    {.ClassName = "TButton", .Name = "Button3", .Events = Button3Events},
#endif
#if defined(REFUSE_twice)
    {.ClassName = "TButton", .Name = "Button3", .Left = 100},
#endif
#if !defined(REFUSE_no_control)
    {.ClassName = "TSpeedButton", .Name = "SpeedButton3"},
#endif
};

constexpr TWindowDefinition Form3Definition{.Name = "Form3", .Controls = Form3Controls};

TForm3::TForm3(TComponent* AOwner) : TForm(AOwner) {
  // As template arguments the definition and the published lists are constants, which lets the
  // check run during compilation.
  ApplyDefinition<Form3Definition, Form3Published>();
}
