/*
 * Supplies the window that the layer's tests share, with its published members and a valid
 * definition. The constructor pairs those fixed members with whatever definition the test passes,
 * so a broken one meets the same fields and handler.
 */
#include "probe_form.hpp"

using namespace platform;

namespace {
constexpr TPublishedField ProbeFields[] = {
    PublishField<&TProbeForm::Button1>(),
    PublishField<&TProbeForm::SpeedButton1>(),
};
constexpr TPublishedMethod ProbeMethods[] = {
    PublishMethod<&TProbeForm::ButtonClick>(),
};

// Both controls bind this one list, so a click on either reaches ButtonClick and adds to the same
// count.
constexpr TEventBinding ProbeClickEvents[] = {{"OnClick", "ButtonClick"}};

constexpr TControlDefinition ProbeControls[] = {
    {.ClassName = "TButton",
     .Name = "Button1",
     .Left = 384,
     .Top = 328,
     .Caption = "Button1",
     .TabOrder = 0,
     .Events = ProbeClickEvents},
    {.ClassName = "TSpeedButton",
     .Name = "SpeedButton1",
     .Left = 10,
     .Top = 20,
     .Caption = "A caption far too long for the button",
     .Events = ProbeClickEvents},
};
} // namespace

constinit const TWindowDefinition ProbeDefinition{
    .Name = "Probe",
    .Caption = "Probe",
    .ClientWidth = 494,
    .ClientHeight = 377,
    .Controls = ProbeControls,
};

TProbeForm::TProbeForm(TComponent* AOwner, const TWindowDefinition& Definition) : TForm(AOwner) {
  // Throws EWindowDefinitionError on a fault, before any control is created.
  ApplyRunTimeDefinition(Definition, {ProbeFields, ProbeMethods});
}

void TProbeForm::ButtonClick(TObject*) {
  ++Clicks;
  if (WhenClicked)
    WhenClicked();
}
