// A published member whose name cannot be read from its spelling stops the build.
#include "platform/Platform.h"

struct TRefusedForm : platform::TForm {
  platform::TButton* Button1;
  void operator()(platform::TObject* Sender);
};
platform::TButton* Button1;

#if defined(REFUSE_operator)
constexpr auto Published = platform::PublishMethod<&TRefusedForm::operator()>();
#elif defined(REFUSE_null_field)
constexpr auto Published =
    platform::PublishField<static_cast<platform::TButton * TRefusedForm::*>(nullptr)>();
#elif defined(REFUSE_not_a_member)
constexpr auto Published = platform::PublishField<&Button1>();
#endif
