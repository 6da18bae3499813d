// Run writes the new window into the variable given to CreateForm: a local is gone by then.
#include "platform/Platform.h"

class TLocalForm : public platform::TForm {
public:
  using TForm::TForm;
};

void RegisterWithALocal() {
  TLocalForm* form = nullptr;
  platform::Application.CreateForm<form>();
}
