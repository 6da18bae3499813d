// Writes the forms' layout, as the program's window definitions give it, as JSON to the file
// named by its argument: for the browser test, which cannot read C++.
#include <fstream>
#include <iostream>

#include "layout.hpp"

namespace {

void write_form(std::ostream& out, const char* name, const e2e::FormLayout& form) {
  const e2e::Rect& r = form.control;
  out << "  \"" << name << "\": {\"width\": " << form.client.width
      << ", \"height\": " << form.client.height << ", \"button\": {\"x\": " << r.x
      << ", \"y\": " << r.y << ", \"w\": " << r.width << ", \"h\": " << r.height << "}}";
}

} // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: " << argv[0] << " OUTPUT.json\n";
    return 2;
  }
  std::ofstream out(argv[1]);
  out << "{\n";
  write_form(out, "Form1", e2e::kForm1);
  out << ",\n";
  write_form(out, "Form2", e2e::kForm2);
  out << "\n}\n";
  return out.good() ? 0 : 1;
}
