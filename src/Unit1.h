/*
 * Declares a form whose members are public so that they can be published by member pointer.
 */
#pragma once

#include "platform/Platform.h"

class TForm1 : public platform::TForm {
public:
  explicit TForm1(platform::TComponent* AOwner);

  platform::TButton* Button1 = nullptr;

  void Button1Click(platform::TObject* Sender);
};
