#pragma once

#include "platform/Platform.h"

#include <functional>

// A window class for the layer's tests: it publishes two controls and one handler, and takes
// its definition from the test.
class TProbeForm : public platform::TForm {
public:
  TProbeForm(platform::TComponent* AOwner, const platform::TWindowDefinition& Definition);

  platform::TButton* Button1 = nullptr;
  platform::TSpeedButton* SpeedButton1 = nullptr;
  int Clicks = 0;
  std::function<void()> WhenClicked;

  void ButtonClick(platform::TObject* Sender);
};

// A valid definition for TProbeForm.
extern const platform::TWindowDefinition ProbeDefinition;
