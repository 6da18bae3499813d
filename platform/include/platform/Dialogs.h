#pragma once

#include <string>
#include <string_view>

namespace platform {

// Asks for one line of text in a modal dialog and returns it when the user confirms;
// returns Default when the user cancels, presses Escape or closes the dialog. Text that is not
// UTF-8 is shown, and returned, with U+FFFD for each invalid byte.
std::string InputBox(std::string_view Caption, std::string_view Prompt, std::string_view Default);

// Shows Message as plain text in a modal error dialog with a single OK button.
void ShowErrorDialog(std::string_view Message);

} // namespace platform
