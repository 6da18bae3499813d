// Writes the program's window definitions as JSON to the file named by its argument, for
// what cannot read C++ (the browser tests, the benchmark, the packaging tests): each window
// in the definitions' order with its client size and every control's class, name, text and
// place, in device-independent pixels from the client area's top-left corner.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "Definitions.h"
#include "platform/Controls.h"

namespace {

struct Size {
  int width, height;
};

// What a control takes when its definition leaves its width or height 0.
std::optional<Size> default_size(std::string_view class_name) {
  if (class_name == "TButton" || class_name == "TSpeedButton")
    return Size{platform::DefaultButtonWidth, platform::DefaultButtonHeight};
  return std::nullopt;
}

std::string quoted(std::string_view text) {
  std::string out = "\"";
  for (const char c : text) {
    switch (c) {
    case '"':
      out += "\\\"";
      break;
    case '\\':
      out += "\\\\";
      break;
    default:
      if (static_cast<unsigned char>(c) < 0x20) {
        char escaped[8];
        std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
        out += escaped;
      } else {
        out += c; // UTF-8 as it is
      }
    }
  }
  return out + "\"";
}

bool write_window(std::ostream& out, const platform::TWindowDefinition& window) {
  out << "  {\"name\": " << quoted(window.Name) << ", \"caption\": " << quoted(window.Caption)
      << ", \"width\": " << window.ClientWidth << ", \"height\": " << window.ClientHeight
      << ",\n   \"controls\": [";
  const char* separator = "\n";
  for (const platform::TControlDefinition& control : window.Controls) {
    const std::optional<Size> defaults = default_size(control.ClassName);
    if (!defaults) {
      std::cerr << window.Name << "." << control.Name << ": no default size known for class "
                << control.ClassName << "\n";
      return false;
    }
    out << separator << "    {\"class\": " << quoted(control.ClassName)
        << ", \"name\": " << quoted(control.Name) << ", \"caption\": " << quoted(control.Caption)
        << ", \"x\": " << control.Left << ", \"y\": " << control.Top
        << ", \"width\": " << (control.Width > 0 ? control.Width : defaults->width)
        << ", \"height\": " << (control.Height > 0 ? control.Height : defaults->height) << "}";
    separator = ",\n";
  }
  out << "]}";
  return true;
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.json\n";
    return 2;
  }
  // Written beside and renamed over, so a reader never sees half a file.
  const std::string path = argv[1], partial = path + ".partial";
  {
    std::ofstream out(partial);
    out << "{\"windows\": [\n";
    const char* separator = "";
    for (const platform::TWindowDefinition* window : WindowDefinitions) {
      out << separator;
      if (!write_window(out, *window))
        return 1;
      separator = ",\n";
    }
    out << "\n]}\n";
    out.close();
    if (!out) {
      std::cerr << partial << ": cannot write\n";
      return 1;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    std::perror(path.c_str());
    return 1;
  }
  return 0;
}
