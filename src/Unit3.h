#pragma once

#include "platform/Component.h"

// The main object: its construction puts the first window on the screen.
class TMainClass : public platform::TObject {
public:
  TMainClass();
};
