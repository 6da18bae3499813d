/*
 * Creates a TForm1 owned by Application and shows it during construction.
 */
#include "Unit3.h"

#include "Unit1.h"

using namespace platform;

TMainClass::TMainClass() {
  (new TForm1(&Application))->Show();
}
