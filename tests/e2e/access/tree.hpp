#pragma once

#include <string>

#include "a11y.hpp"
#include "process.hpp"

namespace e2e::access {

// The accessible tree below root as text, one node a line: indentation, role (our own name for
// its AtspiRole value, which at-spi renames between versions), quoted name, the states a screen
// reader announces, and for fields the name of their label. Unnamed panels and fillers are layout
// only: their children take their place.
std::string tree_text(AtspiAccessible* root);

// Directory of the fixtures, and whether this run rewrites them.
std::string fixture_path(const std::string& relative);
bool blessing();

// Writes beside and renames over, so that a program reading the file sees the old text or the
// new, never a part.
void write_text(const std::string& path, const std::string& text);

} // namespace e2e::access
