#include "Unit2.h"

#include "Unit2.definition.h"

using namespace platform;

namespace {
constexpr TPublishedField Form2Fields[] = {PublishField<&TForm2::SpeedButton1>()};
constexpr TPublishedMethod Form2Methods[] = {PublishMethod<&TForm2::SpeedButton1Click>()};
constexpr TPublished Form2Published{Form2Fields, Form2Methods};
} // namespace

TForm2::TForm2(TComponent* AOwner) : TForm(AOwner) {
  ApplyDefinition<Form2Definition, Form2Published>();
}

void TForm2::SpeedButton1Click(TObject* /*Sender*/) {
  InputBox("dd", "dd", "");
}
