// Spellings of a published member whose name is read: each publishes the member's own name.
#include "platform/Platform.h"

#include <array>

using platform::PublishField;
using platform::PublishMethod;
using platform::TButton;
using platform::TObject;

struct TBaseForm : platform::TForm {
  TButton* Inherited;
};

struct TOverloads : platform::TForm {
  void Click(TObject* Sender);
  void Click(int Times);
};

template <class T> struct TTemplateForm : platform::TForm {
  TButton* Button1;
  void Button1Click(TObject* Sender);
  struct TNested : platform::TForm {
    TButton* Button2;
  };
};

struct TOuter {
  struct TNestedForm : platform::TForm {
    TButton* Button1;
    void Button1Click(TObject* Sender);
  };
};

namespace {
struct TUnnamedNamespaceForm : platform::TForm {
  TButton* Button1;
};
} // namespace

namespace names {
struct TForm : platform::TForm {
  TButton* Button1;
};
} // namespace names

// The member pointer has type TButton* TBaseForm::*, so the compiler may spell the base class
// here; the name must come out as Inherited either way.
struct TDerivedForm : TBaseForm {};
static_assert(PublishField<&TDerivedForm::Inherited>().Name == "Inherited");
// The cast picks one of the two overloads, since &TOverloads::Click alone does not say which is
// meant.
static_assert(PublishMethod<static_cast<void (TOverloads::*)(TObject*)>(&TOverloads::Click)>()
                  .Name == "Click");
static_assert(PublishField<&TTemplateForm<int>::Button1>().Name == "Button1");
static_assert(PublishMethod<&TTemplateForm<int[3]>::Button1Click>().Name == "Button1Click");
// The class's spelling holds a comma, a number and further scopes inside its angle brackets, none
// of which may end up in the name.
static_assert(PublishField<&TTemplateForm<std::array<names::TForm, 2>>::TNested::Button2>().Name ==
              "Button2");
static_assert(PublishField<&TOuter::TNestedForm::Button1>().Name == "Button1");
static_assert(PublishMethod<&TOuter::TNestedForm::Button1Click>().Name == "Button1Click");
// Compilers put brackets of their own around an unnamed namespace, as in (anonymous namespace).
static_assert(PublishField<&TUnnamedNamespaceForm::Button1>().Name == "Button1");
static_assert(PublishField<&names::TForm::Button1>().Name == "Button1");

void PublishALocalClass() {
  struct TLocalForm : platform::TForm {
    TButton* Button1;
  };
  // A local class can be spelled with its function, so parentheses may stand ahead of the member's
  // name.
  static_assert(PublishField<&TLocalForm::Button1>().Name == "Button1");
}
