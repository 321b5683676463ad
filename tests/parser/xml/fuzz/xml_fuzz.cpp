// Fuzz target over the XML part opener and the strict event reader: any
// input must end in Eof or an XlsxError, never a crash, and every charge must
// be given back (the budget's `used` returns to 0 and it is never poisoned).
// A second run feeds the same bytes one at a time, which must give the same
// outcome. Element text is read for every `t`-bearing container.
#include <cstdint>
#include <cstdlib>
#include <span>

#include "parser/xml/element_text.h"
#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_reader.h"

namespace {

using namespace tovren;
using namespace tovren::xml;

// Runs the reader to its end; gives the number of events, or -1 on a failure.
long run(std::span<const std::uint8_t> bytes, std::size_t max_read, std::uint64_t limit) {
  MemoryBudget budget(limit);
  MemoryByteSource source(bytes, max_read);
  long events = 0;
  {
    auto reader = open_xml_part(source, "xl/worksheets/sheet1.xml", budget);
    if (!reader) {
      if (budget.used != 0 || budget.poisoned) std::abort();
      return -1;
    }
    for (;;) {
      auto ev = next_xml_event(*reader, budget);
      if (!ev) {
        events = -1;
        break;
      }
      ++events;
      if (ev->kind == XmlEventKind::Start && (ev->local_name == "si" || ev->local_name == "is")) {
        auto text = read_element_text(*reader, 32767, XlsxLocation::at_part("x"), budget);
        if (!text) {
          events = -1;
          break;
        }
        release_text(text->text, text->charged_bytes, budget);
      }
      if (ev->kind == XmlEventKind::Start || ev->kind == XmlEventKind::Empty) {
        XmlAttributeIterator it = ev->attributes;
        while (auto a = next_attribute(it)) {
          if (a->local_name.empty()) std::abort();
        }
      }
      if (ev->kind == XmlEventKind::Eof) break;
    }
    release_xml_reader(*reader, budget);
  }
  if (budget.used != 0 || budget.poisoned) std::abort();
  return events;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::span<const std::uint8_t> bytes(data, size);
  const long whole = run(bytes, SIZE_MAX, MemoryBudget::kWorkbookReadLimit);
  const long bytewise = run(bytes, 1, MemoryBudget::kWorkbookReadLimit);
  if (whole != bytewise) std::abort();
  // A small budget exercises the limit paths.
  run(bytes, 7, 4096);
  return 0;
}
