/*
 * Declares a form with public members, as publishing by member pointer needs.
 */
#pragma once

#include "platform/Platform.h"

class TForm2 : public platform::TForm {
public:
  explicit TForm2(platform::TComponent* AOwner);

  platform::TSpeedButton* SpeedButton1 = nullptr;

  void SpeedButton1Click(platform::TObject* Sender);
};
