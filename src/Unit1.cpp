/*
 * Fills a form from a constant definition; a click on its button shows a new TForm2, owned by
 * Application, before closing this form.
 */
#include "Unit1.h"

#include "Unit1.definition.h"
#include "Unit2.h"

using namespace platform;

namespace {
constexpr TPublishedField Form1Fields[] = {PublishField<&TForm1::Button1>()};
constexpr TPublishedMethod Form1Methods[] = {PublishMethod<&TForm1::Button1Click>()};
} // namespace

TForm1::TForm1(TComponent* AOwner) : TForm(AOwner) {
  ApplyDefinition(Form1Definition, {Form1Fields, Form1Methods});
}

void TForm1::Button1Click(TObject* /*Sender*/) {
  (new TForm2(&Application))->Show();
  Close();
}
