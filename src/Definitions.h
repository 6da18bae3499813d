#pragma once

// Every window the program defines, Form1 first. What needs the layout outside the program
// (the tests, the benchmark, the packaging) reads it from here or from the layout.json the
// build writes from it, so a window added here is known everywhere.
#include "Unit1.definition.h"
#include "Unit2.definition.h"

inline constexpr const platform::TWindowDefinition* WindowDefinitions[] = {
    &Form1Definition,
    &Form2Definition,
};
