// Test helper: a written part read back with the program's own XML layer
// (the strict event reader and the element text of inline strings that the
// export verifier uses). Cells come back with their reference, style, type
// and text; every other element with its attributes, in document order.
#pragma once

#include <map>
#include <string>
#include <vector>

namespace tovren::xlsx_export::testing {

struct OwnCell {
  std::string style;  // the s attribute ("" when absent)
  std::string type;   // the t attribute ("" when absent)
  std::string text;   // <v> text, or the inline string's text
  bool operator==(const OwnCell&) const = default;
};

struct OwnElement {
  std::string name;  // local name
  std::map<std::string, std::string> attributes;
};

struct OwnPart {
  bool ok = false;
  std::string error;                      // the reader's failure, when not ok
  std::map<std::string, OwnCell> cells;   // by reference
  std::vector<std::string> cell_order;    // references in document order
  std::vector<OwnElement> elements;       // everything else
  std::string root_namespace;

  const OwnElement* first(std::string_view name) const;
  std::vector<const OwnElement*> all(std::string_view name) const;
};

OwnPart read_own_part(const std::string& xml);

}  // namespace tovren::xlsx_export::testing
