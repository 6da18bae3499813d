#include "Unit1.h"

#include "Unit1.definition.h"
#include "Unit2.h"

using namespace platform;

namespace {
constexpr TPublishedField Form1Fields[] = {PublishField<&TForm1::Button1>()};
constexpr TPublishedMethod Form1Methods[] = {PublishMethod<&TForm1::Button1Click>()};
constexpr TPublished Form1Published{Form1Fields, Form1Methods};
} // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  ApplyDefinition<Form1Definition, Form1Published>();
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  (new TForm2(&Application))->Show();
  Close();
}
