// Document-property readers (see document_properties.h). One state machine
// serves both parts; they differ in their root and their collected names.
#include "parser/xlsx/document_properties.h"

#include <array>
#include <string_view>
#include <vector>

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/package_names.h"
#include "parser/xlsx/package_part.h"
#include "parser/xml/element_text.h"
#include "parser/xml/xml_chars.h"

namespace tovren::xlsx {
namespace {

using xml::XmlEvent;
using xml::XmlEventKind;

// A property element to collect. Its position in `collected` is also its position in `values`.
struct Collected {
  std::string_view ns;
  std::string_view name;
};

// The value being collected; `units` counts the UTF-16 units written so far
// (a held carriage return is counted when it is written as LF).
struct PropertyText {
  std::vector<char> text;
  std::uint64_t charged = 0;
  std::uint64_t units = 0;
  // Set while a carriage return waits for the next character, which may arrive in a later event:
  // "a\r" followed by "\nb" must give one line feed, not two.
  bool pending_cr = false;
};

// Walks one property part and keeps the finished texts in `values`. Their charges stay with them,
// so the caller must release them if the read fails later.
struct PropertiesReader {
  MemoryBudget& budget;
  XlsxLocation at;
  std::uint64_t limit;
  std::string_view root_ns;
  std::string_view root_name;
  std::array<Collected, 2> collected;
  std::size_t collected_count;
  // No value means that the element has not been seen; an engaged but empty text means that it was
  // there without content. The duplicate check relies on this difference.
  std::array<std::optional<ChargedText>, 2> values{};

  XlsxError malformed(std::string_view reason) const { return XlsxError::malformed(reason, at); }
  XlsxError too_long() const { return XlsxError::limit_reached(limit, LimitKind::ValueUtf16Units, at); }

  std::optional<std::size_t> collected_index(const XmlEvent& ev) const {
    for (std::size_t i = 0; i < collected_count; ++i) {
      if (is_element(ev, collected[i].ns, collected[i].name)) return i;
    }
    return std::nullopt;
  }

  // `n` is the number of bytes about to be added to the current size. Nothing is charged while
  // they fit the present capacity.
  XlsxResult<void> reserve(PropertyText& p, std::uint64_t n) {
    if (p.text.size() + n <= p.text.capacity()) return {};
    const std::uint64_t ask = budgeted_growth_request(budget, p.text.size(), n, 1, p.charged);
    return reserve_budgeted(budget, p.text, p.charged, ask, 1, at);
  }

  // Works in two passes, counting and then writing, so that a text over the limit is refused
  // before memory is reserved or `p` changes. Both passes must treat line ends alike, or `units`
  // drifts from what is stored.
  XlsxResult<void> append_text(PropertyText& p, std::string_view run) {
    // Count first: every line end counts once, when it is written.
    std::uint64_t count = 0;
    // The count works on a copy of the flag, because the writing pass still needs the original
    // state.
    bool cr = p.pending_cr;
    for (std::size_t i = 0; i < run.size(); ++i) {
      const auto b = static_cast<unsigned char>(run[i]);
      // UTF-8 continuation bytes add nothing; the lead byte counts for the whole character, as 2
      // when it starts a four-byte sequence, which is a surrogate pair in UTF-16. "a", CR, LF and
      // U+1F600 count 1 + 1 + 2 = 4.
      if ((b & 0xC0) == 0x80) continue;
      if (b == '\r') {
        // A second carriage return settles the first as a line end and is then held itself, so CR
        // CR LF counts as two line ends.
        if (cr) ++count;
        cr = true;
        continue;
      }
      if (cr) {
        ++count;
        cr = false;
        if (b == '\n') continue;
      }
      count += b >= 0xF0 ? 2 : 1;
    }
    if (p.units + count > limit) return std::unexpected(too_long());
    // The extra byte is for a carriage return held over from an earlier run. The cap follows from
    // the units left: valid UTF-8 takes at most three bytes per unit, so 4 * allowed + 1 still
    // covers the write. With 2 units left it is 9 bytes. The condition keeps that product from
    // overflowing.
    std::uint64_t room = run.size() + 1;
    const std::uint64_t allowed = limit - p.units;
    if (allowed <= (UINT64_MAX - 1) / 4) room = std::min(room, 4 * allowed + 1);
    if (auto r = reserve(p, room); !r) return r;
    for (char c : run) {
      if (c == '\r') {
        if (p.pending_cr) p.text.push_back('\n');
        p.pending_cr = true;
        continue;
      }
      if (p.pending_cr) {
        p.text.push_back('\n');
        p.pending_cr = false;
        if (c == '\n') continue;
      }
      p.text.push_back(c);
    }
    p.units += count;
    return {};
  }

  // Takes the code point as it is, without line-end handling. A held carriage return is written as
  // LF first and is not merged with `c`, so a held CR followed by U+000A gives two line feeds and
  // two units.
  XlsxResult<void> append_char(PropertyText& p, std::uint32_t c) {
    const std::uint64_t pending = p.pending_cr ? 1 : 0;
    const std::uint64_t units = c >= 0x10000 ? 2 : 1;
    if (p.units + pending + units > limit) return std::unexpected(too_long());
    if (auto r = reserve(p, xml::utf8_length(c) + pending); !r) return r;
    if (p.pending_cr) {
      p.text.push_back('\n');
      p.pending_cr = false;
    }
    char buf[4];
    const std::size_t n = xml::encode_utf8(c, buf);
    p.text.insert(p.text.end(), buf, buf + n);
    p.units += pending + units;
    return {};
  }

  // Settles a carriage return at the very end of the value, which can still exceed the limit by
  // one unit. The result carries the buffer's whole charge, which need not equal text.size(). On
  // failure the charge stays with `p`.
  XlsxResult<ChargedText> finish(PropertyText& p) {
    if (p.pending_cr) {
      if (p.units >= limit) return std::unexpected(too_long());
      if (auto r = reserve(p, 1); !r) return std::unexpected(r.error());
      p.text.push_back('\n');
      p.pending_cr = false;
      ++p.units;
    }
    ChargedText out;
    out.text.assign(p.text.data(), p.text.size());
    out.charged_bytes = p.charged;
    // The charge now belongs to `out`; clearing it here keeps it from being counted in both
    // places.
    p.charged = 0;
    std::vector<char>().swap(p.text);
    return out;
  }

  // `current` and `current_index` belong to the caller, so a value that is half collected when an
  // error returns can still be released.
  XlsxResult<void> run(xml::XmlPartReader& reader, std::optional<PropertyText>& current,
                       std::size_t& current_index) {
    bool inside_root = false;
    bool root_closed = false;
    std::uint64_t skip_depth = 0;
    for (;;) {
      auto ev = xml::next_xml_event(reader, budget);
      if (!ev) return std::unexpected(ev.error());
      const bool in_root = inside_root && !root_closed;
      switch (ev->kind) {
        case XmlEventKind::Start:
        case XmlEventKind::Empty: {
          const bool empty = ev->kind == XmlEventKind::Empty;
          if (root_closed) return std::unexpected(malformed("unexpected_root"));
          if (!inside_root) {
            if (!is_element(*ev, root_ns, root_name)) return std::unexpected(malformed("unexpected_root"));
            inside_root = true;
            root_closed = empty;
            break;
          }
          // No markup is allowed inside a collected value. This also keeps `current` and a
          // non-zero `skip_depth` from existing together.
          if (current) return std::unexpected(malformed("bad_property"));
          if (skip_depth > 0) {
            // Counts open elements inside a skipped child, so names that match a collected
            // property in there are ignored. For <x><y/><z></z></x> the depth goes 1, 1, 2, 1, 0.
            if (!empty) ++skip_depth;
            break;
          }
          if (auto i = collected_index(*ev)) {
            if (values[*i]) return std::unexpected(malformed("duplicate_property"));
            if (empty) {
              // An empty element is present with an empty text and no charge, and it still makes a
              // second occurrence a duplicate.
              values[*i] = ChargedText{};
            } else {
              current.emplace();
              current_index = *i;
            }
          } else if (!empty) {
            skip_depth = 1;
          }
          break;
        }
        case XmlEventKind::End:
          if (root_closed) return std::unexpected(malformed("unexpected_root"));
          if (skip_depth > 0) {
            --skip_depth;
          } else if (current) {
            auto value = finish(*current);
            if (!value) return std::unexpected(value.error());
            values[current_index] = std::move(*value);
            current.reset();
          } else if (ev->local_name == root_name) {
            root_closed = true;
          }
          break;
        case XmlEventKind::Text:
        case XmlEventKind::CData:
          if (current) {
            // Inside the root, text outside a collected value is dropped whatever it says. Outside
            // the root only white space passes, and a CDATA section is refused even when blank.
            if (auto r = append_text(*current, ev->text); !r) return r;
          } else if (!in_root && (ev->kind == XmlEventKind::CData || !is_package_whitespace_text(ev->text))) {
            return std::unexpected(malformed("unexpected_root"));
          }
          break;
        case XmlEventKind::Char:
          if (current) {
            if (auto r = append_char(*current, ev->code_point); !r) return r;
          } else if (!in_root) {
            return std::unexpected(malformed("unexpected_root"));
          }
          break;
        case XmlEventKind::Eof:
          if (!inside_root || !root_closed) return std::unexpected(malformed("unexpected_root"));
          return {};
      }
    }
  }
};

XlsxResult<std::array<std::optional<ChargedText>, 2>> read_properties(zip::ZipArchive& archive, std::size_t index,
                                                                      std::uint64_t value_limit, MemoryBudget& budget,
                                                                      std::string_view root_ns,
                                                                      std::string_view root_name,
                                                                      std::array<Collected, 2> collected,
                                                                      std::size_t collected_count) {
  auto part = open_package_part(archive, index, budget);
  if (!part) return std::unexpected(part.error());
  PropertiesReader r{budget, XlsxLocation::at_part(part->name), value_limit, root_ns, root_name, collected, collected_count};
  std::optional<PropertyText> current;
  std::size_t current_index = 0;
  auto ran = r.run(part->reader, current, current_index);
  // Covers both places a charge can be: the value still being collected and the values already
  // finished.
  auto give_back = [&] {
    if (current) xml::release_text(current->text, current->charged, budget);
    for (auto& v : r.values) {
      if (v) release_charged_text(budget, *v);
    }
  };
  if (!ran) {
    abandon_package_part(*part, budget);
    give_back();
    return std::unexpected(ran.error());
  }
  if (auto closed = close_package_part(*part, budget); !closed) {
    give_back();
    return std::unexpected(closed.error());
  }
  return std::move(r.values);
}

}  // namespace

// Only the first of the two slots is used; the count of 1 keeps the blank second entry from being
// compared.
XlsxResult<std::optional<ChargedText>> read_app_properties(zip::ZipArchive& archive, std::size_t index,
                                                           std::uint64_t value_limit, MemoryBudget& budget) {
  auto values = read_properties(archive, index, value_limit, budget, kExtendedPropertiesNamespace, "Properties",
                                {Collected{kExtendedPropertiesNamespace, "Application"}, Collected{}}, 1);
  if (!values) return std::unexpected(values.error());
  return std::move((*values)[0]);
}

// The order of the two names decides which slot becomes `created` (0) and which `modified` (1).
XlsxResult<CoreProperties> read_core_properties(zip::ZipArchive& archive, std::size_t index,
                                                std::uint64_t value_limit, MemoryBudget& budget) {
  auto values = read_properties(archive, index, value_limit, budget, kCorePropertiesNamespace, "coreProperties",
                                {Collected{kDcTermsNamespace, "created"}, Collected{kDcTermsNamespace, "modified"}}, 2);
  if (!values) return std::unexpected(values.error());
  return CoreProperties{std::move((*values)[0]), std::move((*values)[1])};
}

}  // namespace tovren::xlsx
