// Reads parts with the program's own XML layer (see own_reader.h).
#include "own_reader.h"

#include "parser/common/memory_budget.h"
#include "parser/xml/element_text.h"
#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xlsx_export::testing {

// Turns the XML text of one part into an OwnPart that tests can query. read_own_part pulls events
// from the reader until Eof, gathers each c element with its value into cells and cell_order, and
// puts the other elements into elements. first and all then search that list by local name. The
// pointers they return point into the part, so it must outlive them and its list must not change.
const OwnElement* OwnPart::first(std::string_view name) const {
  for (const auto& e : elements) {
    if (e.name == name) return &e;
  }
  return nullptr;
}

// Keeps document order; the result is empty when no element has the name.
std::vector<const OwnElement*> OwnPart::all(std::string_view name) const {
  std::vector<const OwnElement*> out;
  for (const auto& e : elements) {
    if (e.name == name) out.push_back(&e);
  }
  return out;
}

// On a failure the part returns with error set, ok still false and whatever was gathered so far,
// so callers must check ok first.
OwnPart read_own_part(const std::string& xml) {
  OwnPart part;
  MemoryBudget budget(MemoryBudget::kWorkbookReadLimit);
  xml::MemoryByteSource source(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(xml.data()), xml.size()));
  auto reader = xml::open_xml_part(source, "part", budget);
  if (!reader) {
    part.error = xlsx_error_debug(reader.error());
    return part;
  }
  std::string cell_ref;
  OwnCell cell;
  bool in_cell = false;
  bool in_value = false;
  bool first = true;
  for (;;) {
    auto ev = xml::next_xml_event(*reader, budget);
    if (!ev) {
      part.error = xlsx_error_debug(ev.error());
      return part;
    }
    if (ev->kind == xml::XmlEventKind::Eof) break;
    if (ev->kind == xml::XmlEventKind::Start || ev->kind == xml::XmlEventKind::Empty) {
      if (first) {
        part.root_namespace = ev->namespace_name ? std::string(*ev->namespace_name) : "";
        first = false;
      }
      // Keyed by local name without prefix: of two attributes that differ only in prefix, the
      // later one wins.
      std::map<std::string, std::string> attributes;
      auto it = ev->attributes;
      while (auto a = it.next()) attributes[std::string(a->local_name)] = std::string(a->value);
      if (ev->local_name == "c") {
        // A self-closing c has no content to wait for, so it is stored at once below; otherwise
        // storing waits for its End event.
        in_cell = ev->kind == xml::XmlEventKind::Start;
        cell_ref = attributes["r"];
        cell = OwnCell{attributes["s"], attributes["t"], ""};
        if (!in_cell) {
          // A repeated reference overwrites the entry in cells but appears twice in cell_order,
          // which is how a duplicate can be noticed.
          part.cells[cell_ref] = cell;
          part.cell_order.push_back(cell_ref);
        }
      } else if (in_cell && ev->local_name == "v") {
        in_value = ev->kind == xml::XmlEventKind::Start;
      } else if (in_cell && ev->local_name == "is" && ev->kind == xml::XmlEventKind::Start) {
        auto text = xml::read_element_text(*reader, 40'000, XlsxLocation::none(), budget);
        if (!text) {
          part.error = xlsx_error_debug(text.error());
          return part;
        }
        // The text is copied out before release_text gives its buffer and budget charge back.
        cell.text = std::string(text->view());
        xml::release_text(text->text, text->charged_bytes, budget);
      } else {
        part.elements.push_back(OwnElement{std::string(ev->local_name), std::move(attributes)});
      }
    } else if (ev->kind == xml::XmlEventKind::End) {
      if (ev->local_name == "v") in_value = false;
      if (ev->local_name == "c" && in_cell) {
        in_cell = false;
        part.cells[cell_ref] = cell;
        part.cell_order.push_back(cell_ref);
      }
    } else if (in_value && (ev->kind == xml::XmlEventKind::Text || ev->kind == xml::XmlEventKind::CData)) {
      // Appends because one value can arrive in several events: 1 followed by a CDATA section
      // holding 2 gives "12".
      cell.text.append(ev->text);
    }
  }
  xml::release_xml_reader(*reader, budget);
  part.ok = true;
  return part;
}

}  // namespace tovren::xlsx_export::testing
