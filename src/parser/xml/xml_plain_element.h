// An element read in one step: the readers of worksheet cells and of
// shared-strings items meet millions of small elements written the same way,
// such as a cell holding a shared-string index or an inline string. When the
// next element of a part lies whole in the reader's buffer and takes the
// plainest form, peek_plain_element describes it without changing anything,
// and take_plain_element then leaves the reader, the budget and the input
// exactly as pulling its events one by one with next_xml_event would have
// left them. Any element that is not plain enough is left to the events.
//
// The plain form: a chain of one to three nested elements, each start tag
// holding only the next one (no text or white space between the tags), the
// innermost holding text without references, or the single outermost
// element written as an empty-element tag; every name plain ASCII without a
// prefix (an attribute may have the always-bound prefix "xml"), every
// attribute value printable ASCII without "&", at most eight attributes per
// tag, none of them a namespace declaration. The reader must
// be inside the root element, and nothing of the element may reach a limit:
// the budget has room for the element names (charged while they are open),
// the per-event allowance for every byte, the open-element stack and the
// attribute records need no growth, and the working buffer's charged
// capacity covers every token. Events of the element: a start (or empty)
// event per tag, a text event for non-empty text, an end event per tag.
//
// Views in a PlainElement point into the reader's input buffer: valid until
// the next read of the reader.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

#include "parser/common/memory_budget.h"
#include "parser/xml/xml_part_reader.h"
#include "parser/xml/xml_tokenizer.h"

namespace tovren::xml {

struct PlainTag {
  static constexpr std::size_t kMaxAttributes = 8;
  std::string_view name;  // the local name (there is no prefix)
  // As written: a name with the prefix "xml" keeps it.
  std::array<RawAttribute, kMaxAttributes> attributes{};
  std::uint8_t attribute_count = 0;

  // The value of the attribute without a namespace named `name`, or none
  // (as find_attribute answers for the tag's event).
  std::optional<std::string_view> attribute(std::string_view attribute_name) const {
    for (std::size_t i = 0; i < attribute_count; ++i) {
      if (plain_equal(attributes[i].name, attribute_name)) return attributes[i].value;
    }
    return std::nullopt;
  }

  // Byte equality of two short texts, without a library call.
  static bool plain_equal(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
      if (a[i] != b[i]) return false;
    }
    return true;
  }
};

struct PlainElement {
  static constexpr std::size_t kMaxDepth = 3;
  std::array<PlainTag, kMaxDepth> tags{};  // outermost first
  std::uint8_t depth = 0;
  bool empty = false;                      // one tag, written as an empty element
  std::string_view text;                   // the innermost element's text
  // The generation of the reader's namespace bindings at the peek: while it
  // stays the same, the namespace every tag resolves to (the default one in
  // scope, see plain_element_namespace) stays the same.
  std::uint64_t namespace_generation = 0;
  std::size_t bytes = 0;                   // input bytes the element takes
  std::uint64_t charged_names = 0;         // name bytes charged while open
};

// Describes the reader's next element when it is plain (see the file
// comment); false otherwise. Changes nothing.
bool peek_plain_element(const XmlPartReader& reader, const MemoryBudget& budget, PlainElement& out);

// The namespace the tags of a plain element peeked now resolve to.
std::optional<std::string_view> plain_element_namespace(const XmlPartReader& reader);

// Takes the element `out` of the last successful peek, with every effect of
// its events; nothing else may have happened on the reader since the peek.
void take_plain_element(XmlPartReader& reader, const PlainElement& element, MemoryBudget& budget);

// For a caller that matches a run of plain elements itself (the worksheet's
// cells, millions of them written alike): the reader's state checked once
// for the run, and the bounds each element of it must keep. An element the
// caller takes must be plain (see the file comment) and must keep every
// bound below; its events would then leave the reader as
// take_plain_elements leaves it.
struct PlainWindow {
  std::string_view unread;          // the reader's unread input bytes
  std::size_t token_capacity = 0;   // no tag content, text or end-tag name longer
  std::uint64_t room = 0;           // an element's bytes + 1 + charged names within this
  std::size_t free_open_slots = 0;  // an element's depth (0 for an empty tag) within this
  std::size_t attribute_slots = 0;  // a tag's attribute count within this
  // As PlainElement::namespace_generation: the run's tags resolve to
  // plain_element_namespace.
  std::uint64_t namespace_generation = 0;
};

// False when no element may be taken in one step now (the reader outside
// its root, a scope due to close, a working-buffer charge not settled, a
// poisoned budget). Changes nothing.
bool open_plain_window(const XmlPartReader& reader, const MemoryBudget& budget, PlainWindow& out);

// Takes the first `bytes` bytes of the window opened last, which hold whole
// plain elements in a row, each keeping the window's bounds;
// `most_charged_names` is the largest sum of open element names (as
// PlainElement::charged_names) among them. Nothing else may have happened on
// the reader since the window was opened.
void take_plain_elements(XmlPartReader& reader, std::size_t bytes, std::uint64_t most_charged_names,
                         MemoryBudget& budget);

// The end tag of the innermost open element read in one step, when the
// reader's buffer begins with it written `</name>` (its qualified name, no
// white space), the element declared no namespace and is not the root, and
// neither the working buffer nor the budget's room could make the event
// fail: every effect of its pull (the end event), and its local name in
// `local_name`; false, with nothing changed, otherwise.
bool take_plain_end_tag(XmlPartReader& reader, MemoryBudget& budget, std::string_view& local_name);

}  // namespace tovren::xml
