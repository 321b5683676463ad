// Test helper: reads a whole document through open_xml_part and the event
// reader and writes the events as a compact trace, or the error's code and
// reason; checks that every charge was given back.
#pragma once

#include <gtest/gtest.h>

#include <charconv>
#include <cstdint>
#include <string>
#include <string_view>

#include "parser/xml/memory_byte_source.h"
#include "parser/xml/xml_part_reader.h"

namespace tovren::xml::testing {

// Drives one document through the reader under a fresh memory budget and turns the result into a
// value that tests can compare as text. read_document fills a ReadOutcome event by event, and
// describe shortens that to one string. The reader has to be released before the budget figures
// are copied out, since used_after is meant to show what remains charged afterwards.
inline constexpr std::string_view kPart = "xl/worksheets/sheet1.xml";

// ok becomes true only when the Eof event arrives. After an error, trace still holds the events
// read before it, so a test can check how far reading got.
struct ReadOutcome {
  bool ok = false;
  std::string trace;  // events, e.g. "S{urn:x}a[b=1] T(x) C(65) E(a) Z"
  XlsxError error;
  std::uint64_t used_after = 0;
  bool poisoned = false;
};

inline std::string bytes_of(std::string_view s) { return std::string(s); }

inline ReadOutcome read_document(std::string_view doc, std::size_t max_read = SIZE_MAX,
                                 std::uint64_t limit = MemoryBudget::kWorkbookReadLimit) {
  ReadOutcome out;
  MemoryBudget budget(limit);
  MemoryByteSource source(
      std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(doc.data()), doc.size()), max_read);
  auto reader = open_xml_part(source, kPart, budget);
  if (!reader) {
    out.error = reader.error();
  } else {
    for (;;) {
      auto ev = next_xml_event(*reader, budget);
      if (!ev) {
        out.error = ev.error();
        break;
      }
      std::string& t = out.trace;
      // Separates events with one space; the first event gets none.
      if (!t.empty()) t += ' ';
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          t += ev->kind == XmlEventKind::Start ? "S" : "M";
          if (ev->namespace_name) t += "{" + std::string(*ev->namespace_name) + "}";
          t += std::string(ev->local_name);
          // Walks a local iterator that next_attribute advances until it yields nothing.
          XmlAttributeIterator it = ev->attributes;
          std::string attrs;
          while (auto a = next_attribute(it)) {
            if (!attrs.empty()) attrs += ',';
            if (a->namespace_name) attrs += "{" + std::string(*a->namespace_name) + "}";
            attrs += std::string(a->local_name) + "=" + std::string(a->value);
          }
          if (!attrs.empty()) t += "[" + attrs + "]";
          break;
        }
        case XmlEventKind::End:
          t += "E(" + std::string(ev->local_name) + ")";
          break;
        case XmlEventKind::Text:
          t += "T(" + std::string(ev->text) + ")";
          break;
        case XmlEventKind::CData:
          t += "D(" + std::string(ev->text) + ")";
          break;
        case XmlEventKind::Char: {
          char buf[16];
          auto r = std::to_chars(buf, buf + sizeof buf, ev->code_point);
          // to_chars writes no terminator, so the string is built from the range up to r.ptr.
          t += "C(" + std::string(buf, r.ptr) + ")";
          break;
        }
        case XmlEventKind::Eof:
          t += "Z";
          out.ok = true;
          break;
      }
      // A break inside the switch leaves just the switch, so ok is what ends the loop after Eof.
      if (out.ok) break;
    }
    // Runs after Eof and after a read error alike. When the open itself failed there is no reader
    // to release, and used_after shows what that open left charged.
    release_xml_reader(*reader, budget);
  }
  out.used_after = budget.used;
  out.poisoned = budget.poisoned;
  return out;
}

// "CODE reason" of an outcome, or "ok: trace".
inline std::string describe(const ReadOutcome& o) {
  // An error that is neither a reason nor a limit gives the bare code name.
  if (o.ok) return "ok: " + o.trace;
  std::string s(finding_code_name(o.error.code));
  if (o.error.detail.kind == XlsxDetail::Kind::Reason) s += " " + std::string(o.error.detail.reason);
  if (o.error.detail.kind == XlsxDetail::Kind::Limit) s += " limit";
  return s;
}

}  // namespace tovren::xml::testing
