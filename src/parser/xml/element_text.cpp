// Element text, its escapes and the subtree skips (see element_text.h).
#include "parser/xml/element_text.h"

#include <algorithm>
#include <limits>

#include "parser/common/xlsx_budget.h"
#include "parser/xml/xml_chars.h"

namespace tovren::xml {
namespace {

// Turns a container's events into budgeted UTF-8 text, or passes over a subtree by counting its
// depth. read_element_text walks the events as a state machine and opens an UnescapedText for a t
// element; its pieces go through append_text_checked or append_char_ref to push_code_point, which
// resolves escapes, and on to append_code_point, which checks the limit and grows the buffer. A
// held CR, escape prefix or high surrogate survives from one piece to the next, so
// finish_unescaped_text must end the run before append_run_text joins it to the item. The
// plain-text functions follow the same buffer growth without events.
constexpr std::uint64_t saturating_triple(std::uint64_t v) {
  return v > std::numeric_limits<std::uint64_t>::max() / 3 ? std::numeric_limits<std::uint64_t>::max() : 3 * v;
}

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Expects a character that is_hex accepted; anything else falls through to the last line and gives
// a meaningless value.
std::uint16_t hex_value(char c) {
  if (c >= '0' && c <= '9') return static_cast<std::uint16_t>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<std::uint16_t>(c - 'a' + 10);
  return static_cast<std::uint16_t>(c - 'A' + 10);
}

// Whether the held characters form a valid prefix of _xHHHH_.
bool valid_escape_prefix(const std::array<char, 7>& held, std::uint64_t len) {
  for (std::uint64_t i = 0; i < len; ++i) {
    const char c = held[i];
    if (i == 0 && c != '_') return false;
    if (i == 1 && c != 'x') return false;
    if (i >= 2 && i <= 5 && !is_hex(c)) return false;
    if (i == 6 && c != '_') return false;
  }
  return true;
}

XlsxError unpaired(const UnescapedText& run) {
  return XlsxError::malformed("unpaired_surrogate_escape", run.location);
}

// Counts lead bytes only, so the text must be valid UTF-8. A four-byte character (lead 0xF0 or
// above) needs a surrogate pair and counts 2: "a", a three-byte and a four-byte character are 8
// bytes but 1 + 1 + 2 = 4 units.
std::uint64_t utf16_units(std::string_view utf8) {
  std::uint64_t n = 0;
  for (char ch : utf8) {
    const auto b = static_cast<unsigned char>(ch);
    if ((b & 0xC0) != 0x80) n += (b >= 0xF0) ? 2 : 1;
  }
  return n;
}

// Compares the resolved namespace, not the prefix, so a prefixed and an unprefixed name match
// alike; an element in no namespace does not match.
bool in_main(const XmlEvent& ev, std::string_view name) {
  return ev.local_name == name && ev.namespace_name && *ev.namespace_name == kSpreadsheetMainNamespace;
}

}  // namespace

// The swap with an empty vector gives up the storage itself; clear() would keep the capacity
// allocated while its charge is returned.
void release_text(std::vector<char>& text, std::uint64_t& charged, MemoryBudget& budget) {
  std::vector<char>().swap(text);
  release_budget_charge(budget, charged);
}

XlsxResult<void> append_code_point(UnescapedText& run, std::uint32_t c, MemoryBudget& budget) {
  std::uint64_t new_units = 0;
  // Checked before the buffer is touched, so a refused character leaves the run as it was. With
  // limit 3 and 2 units held, a character above U+FFFF would make 4 and fails, while one below
  // makes 3 and fits.
  if (__builtin_add_overflow(run.units, c > 0xFFFF ? 2u : 1u, &new_units) || new_units > run.limit) {
    return std::unexpected(XlsxError::limit_reached(run.limit, LimitKind::ValueUtf16Units, run.location));
  }
  const std::size_t len = utf8_length(c);
  // Growth goes through the budget first, so the insert below finds its room already charged and
  // does not enlarge the vector by itself.
  if (run.buffer.size() + len > run.buffer.capacity()) {
    // Amortised (bounded by 3 bytes per unit of the limit): reserving each
    // character exactly would copy the run once per character.
    const std::uint64_t want = budgeted_growth_request(budget, run.buffer.size(), len, 1, run.charged_bytes,
                                                       saturating_triple(run.limit));
    if (auto r = reserve_budgeted(budget, run.buffer, run.charged_bytes, want, 1, run.location); !r) return r;
  }
  char bytes[4];
  run.buffer.insert(run.buffer.end(), bytes, bytes + encode_utf8(c, bytes));
  run.units = new_units;
  return {};
}

XlsxResult<void> flush_pending_escape(UnescapedText& run, MemoryBudget& budget) {
  // A held high surrogate can only be completed by a whole second escape. Held characters that
  // turn out to be plain text prove that none follows.
  if (run.pending_high) return std::unexpected(unpaired(run));
  const std::uint64_t n = run.escape_len;
  // Reset before the loop, and the characters go directly to append_code_point: through
  // push_code_point the leading '_' would be held again instead of written.
  run.escape_len = 0;
  for (std::uint64_t i = 0; i < n; ++i) {
    if (auto r = append_code_point(run, static_cast<unsigned char>(run.escape_bytes[i]), budget); !r) return r;
  }
  return {};
}

XlsxResult<void> push_code_point(UnescapedText& run, std::uint32_t c, MemoryBudget& budget) {
  // Runs at most twice for one character: a second pass follows a flush, which leaves escape_len
  // at 0, and that branch always returns.
  for (;;) {
    if (run.escape_len == 0) {
      // An underscore may open an escape, so it is held even after a high surrogate, where it may
      // start the low half. Any other character at that point leaves the surrogate unpaired.
      if (c == '_') {
        run.escape_bytes[0] = '_';
        run.escape_len = 1;
        return {};
      }
      if (run.pending_high) return std::unexpected(unpaired(run));
      return append_code_point(run, c, budget);
    }
    if (c < 0x80) {
      // The candidate is stored past the held characters but escape_len is not raised yet. If the
      // prefix fails, the flush writes only the earlier ones and c is judged anew: in "__x0041_"
      // the second '_' fails as position 1, the first goes out as text, and the second then opens
      // the escape that gives "A".
      run.escape_bytes[run.escape_len] = static_cast<char>(c);
      const std::uint64_t len = run.escape_len + 1;
      if (valid_escape_prefix(run.escape_bytes, len)) {
        if (len < 7) {
          run.escape_len = len;
          return {};
        }
        // All seven characters are present. The state is emptied before the value is used, so the
        // closing '_' is consumed and cannot open another escape.
        run.escape_len = 0;
        std::uint16_t v = 0;
        for (int i = 2; i <= 5; ++i) v = static_cast<std::uint16_t>((v << 4) | hex_value(run.escape_bytes[static_cast<std::size_t>(i)]));
        if (run.pending_high) {
          run.pending_high = false;
          if (v < 0xDC00 || v > 0xDFFF) return std::unexpected(unpaired(run));
          // Joins the halves into one code point: _xD83D_ followed by _xDE00_ gives 0x10000 +
          // (0x3D << 10) + 0x200 = 0x1F600, written as one four-byte character and counted as 2
          // units.
          const std::uint32_t cp = 0x10000u + ((static_cast<std::uint32_t>(run.high_value) - 0xD800u) << 10) +
                                   (static_cast<std::uint32_t>(v) - 0xDC00u);
          return append_code_point(run, cp, budget);
        }
        if (v >= 0xD800 && v <= 0xDBFF) {
          run.pending_high = true;
          run.high_value = v;
          return {};
        }
        if (v >= 0xDC00 && v <= 0xDFFF) return std::unexpected(unpaired(run));
        return append_code_point(run, v, budget);
      }
      // Not an escape: the held characters go out as written, then c
      // starts over.
      if (auto r = flush_pending_escape(run, budget); !r) return r;
      continue;
    }
    // A non-ASCII character cannot belong to an escape, so the held prefix is written out and the
    // next pass appends c.
    if (auto r = flush_pending_escape(run, budget); !r) return r;
  }
}

XlsxResult<void> append_text_checked(UnescapedText& run, std::string_view text, MemoryBudget& budget) {
  std::size_t i = 0;
  while (i < text.size()) {
    std::uint32_t c;
    const auto b = static_cast<unsigned char>(text[i]);
    if (b < 0x80) {
      c = b;
      ++i;
    } else {
      auto d = decode_utf8(text.substr(i));
      if (!d) return std::unexpected(XlsxError::malformed("invalid_xml_char", run.location));
      c = d->code_point;
      i += d->length;
    }
    if (!is_xml_char(c)) return std::unexpected(XlsxError::malformed("invalid_xml_char", run.location));
    // A CR is held because its meaning depends on the next character, which may come in a later
    // piece. The LF is pushed first, then a following LF is swallowed: "a\r\nb" and "a\rb" both
    // give a, LF, b, while two CRs give two LFs.
    if (run.pending_cr) {
      run.pending_cr = false;
      if (auto r = push_code_point(run, 0x0A, budget); !r) return r;
      if (c == 0x0A) continue;
    }
    if (c == 0x0D) {
      run.pending_cr = true;
      continue;
    }
    if (auto r = push_code_point(run, c, budget); !r) return r;
  }
  return {};
}

// Referenced characters skip the line-end rule: a referenced CR stays U+000D, and a referenced LF
// after a literal CR is a second line end. They do take part in escapes, since they pass through
// push_code_point.
XlsxResult<void> append_char_ref(UnescapedText& run, std::uint32_t c, MemoryBudget& budget) {
  if (!is_xml_char(c)) return std::unexpected(XlsxError::malformed("invalid_char_ref", run.location));
  if (run.pending_cr) {
    run.pending_cr = false;
    if (auto r = push_code_point(run, 0x0A, budget); !r) return r;
  }
  return push_code_point(run, c, budget);
}

XlsxResult<ElementText> finish_unescaped_text(UnescapedText& run, MemoryBudget& budget) {
  auto fail = [&](XlsxError e) -> XlsxResult<ElementText> {
    release_text(run.buffer, run.charged_bytes, budget);
    return std::unexpected(std::move(e));
  };
  // The order matters: the LF owed for a CR is pushed first because it may break a held escape
  // prefix or expose an unpaired surrogate. An unfinished prefix such as "_x00" then goes out as
  // plain text.
  if (run.pending_cr) {
    run.pending_cr = false;
    if (auto r = push_code_point(run, 0x0A, budget); !r) return fail(std::move(r.error()));
  }
  if (run.escape_len > 0) {
    if (auto r = flush_pending_escape(run, budget); !r) return fail(std::move(r.error()));
  }
  if (run.pending_high) return fail(unpaired(run));
  ElementText out;
  out.text = std::move(run.buffer);
  out.charged_bytes = run.charged_bytes;
  // The charge now belongs to the result; zeroing it here keeps a later release of the run from
  // returning it twice.
  run.buffer.clear();
  run.charged_bytes = 0;
  return out;
}

XlsxResult<void> append_run_text(std::optional<ElementText>& item, ElementText run, std::uint64_t limit,
                                 const XlsxLocation& at, MemoryBudget& budget) {
  if (run.text.empty()) {
    release_text(run.text, run.charged_bytes, budget);
    return {};
  }
  // The first non-empty run becomes the item, buffer and charge together, so a container with a
  // single run is not copied.
  if (!item) {
    item = std::move(run);
    return {};
  }
  if (item->text.size() + run.text.size() > item->text.capacity()) {
    const std::uint64_t want = budgeted_growth_request(budget, item->text.size(), run.text.size(), 1,
                                                       item->charged_bytes, saturating_triple(limit));
    // On failure only the run's charge is returned here; the item stays with the caller, which
    // must release it.
    if (auto r = reserve_budgeted(budget, item->text, item->charged_bytes, want, 1, at); !r) {
      release_text(run.text, run.charged_bytes, budget);
      return r;
    }
  }
  item->text.insert(item->text.end(), run.text.begin(), run.text.end());
  release_text(run.text, run.charged_bytes, budget);
  return {};
}

namespace {

// Where the walk stands: directly in the container, inside an r, inside a t of either, or in a
// skipped subtree. The two t states differ only in the level they return to.
enum class Level : std::uint8_t { Item, Run, RunTextItem, RunTextRun, Skipping };

}  // namespace

XlsxResult<ElementText> read_element_text(XmlPartReader& reader, std::uint64_t limit, XlsxLocation at,
                                          MemoryBudget& budget) {
  Level level = Level::Item;
  Level return_to = Level::Item;
  std::uint64_t depth = 0;
  std::optional<UnescapedText> run;
  std::optional<ElementText> item;
  std::uint64_t total_units = 0;

  // Every failure after the walk starts leaves through here, so whichever of the open run and the
  // collected item exists gives its charge back.
  auto fail = [&](XlsxError e) -> XlsxResult<ElementText> {
    if (run) release_text(run->buffer, run->charged_bytes, budget);
    if (item) release_text(item->text, item->charged_bytes, budget);
    return std::unexpected(std::move(e));
  };
  auto malformed = [&](std::string_view reason) { return fail(XlsxError::malformed(reason, at)); };
  auto white_only = [&](const XmlEvent& ev) {
    if (ev.kind == XmlEventKind::Char) return is_xml_space(ev.code_point);
    return is_xml_whitespace_only(ev.text);
  };

  for (;;) {
    auto next = next_xml_event(reader, budget);
    if (!next) return fail(std::move(next.error()));
    const XmlEvent& ev = *next;
    const bool element = ev.kind == XmlEventKind::Start || ev.kind == XmlEventKind::Empty;
    const bool textual = ev.kind == XmlEventKind::Text || ev.kind == XmlEventKind::CData ||
                         ev.kind == XmlEventKind::Char;
    switch (level) {
      case Level::Item:
      case Level::Run: {
        const bool at_item = level == Level::Item;
        if (ev.kind == XmlEventKind::Eof) return malformed("malformed_xml");
        if (textual) {
          if (!white_only(ev)) return malformed("unexpected_text");
          break;
        }
        if (ev.kind == XmlEventKind::End) {
          // This end tag closes the container itself, since nested elements are consumed by their
          // own levels. With no non-empty run the result is an empty text with no charge.
          if (at_item) {
            if (item) return std::move(*item);
            return ElementText{};
          }
          if (ev.local_name == "r") {  // the end tag's name was matched with its start
            level = Level::Item;
            break;
          }
          return malformed("malformed_xml");
        }
        if (element) {
          const bool empty = ev.kind == XmlEventKind::Empty;
          if (in_main(ev, "t")) {
            if (empty) break;
            run.emplace(at, limit);
            level = at_item ? Level::RunTextItem : Level::RunTextRun;
            break;
          }
          // An r is accepted only directly in the container; one nested in another r reaches
          // "unexpected_element" below.
          if (at_item && in_main(ev, "r")) {
            if (!empty) level = Level::Run;
            break;
          }
          // The ignored elements depend on the level: phonetic parts directly in the container,
          // run properties inside an r. In the other place each is refused.
          const bool skipped = at_item ? (in_main(ev, "rPh") || in_main(ev, "phoneticPr")) : in_main(ev, "rPr");
          if (skipped) {
            if (!empty) {
              return_to = level;
              level = Level::Skipping;
              depth = 1;
            }
            break;
          }
          return malformed("unexpected_element");
        }
        break;
      }
      case Level::RunTextItem:
      case Level::RunTextRun: {
        XlsxResult<void> r;
        if (ev.kind == XmlEventKind::Text) {
          r = append_text_checked(*run, ev.text, budget);
        } else if (ev.kind == XmlEventKind::CData) {
          // The start of a CDATA section separates a preceding CR from its content, so the LF is
          // pushed now and an LF opening the section counts as a second line end.
          if (run->pending_cr) {
            run->pending_cr = false;
            r = push_code_point(*run, 0x0A, budget);
          }
          if (r) r = append_text_checked(*run, ev.text, budget);
        } else if (ev.kind == XmlEventKind::Char) {
          r = append_char_ref(*run, ev.code_point, budget);
        } else if (ev.kind == XmlEventKind::End) {
          if (ev.local_name != "t") return malformed("malformed_xml");
          auto finished = finish_unescaped_text(*run, budget);
          // The text and its charge have moved out, or were already returned on failure, so the
          // run is dropped before fail can release it again.
          run.reset();
          if (!finished) return fail(std::move(finished.error()));
          const std::uint64_t units = utf16_units(finished->view());
          // Each run was held to the limit alone; this holds their sum to it. With limit 5, two
          // runs of 3 units pass singly but fail here at 6.
          if (__builtin_add_overflow(total_units, units, &total_units) || total_units > limit) {
            release_text(finished->text, finished->charged_bytes, budget);
            return fail(XlsxError::limit_reached(limit, LimitKind::ValueUtf16Units, at));
          }
          r = append_run_text(item, std::move(*finished), limit, at, budget);
          level = level == Level::RunTextItem ? Level::Item : Level::Run;
        } else if (element) {
          return malformed("unexpected_element");
        } else {
          return malformed("malformed_xml");
        }
        if (!r) return fail(std::move(r.error()));
        break;
      }
      case Level::Skipping:
        if (ev.kind == XmlEventKind::Start) {
          if (depth == std::numeric_limits<std::uint64_t>::max()) return malformed("malformed_xml");
          ++depth;
        } else if (ev.kind == XmlEventKind::End) {
          // depth began at 1 for the skipped element itself, so 0 is reached at its own end tag
          // and the walk resumes at the level it left.
          if (--depth == 0) level = return_to;
        } else if (ev.kind == XmlEventKind::Eof) {
          return malformed("malformed_xml");
        }
        break;
    }
  }
}

bool plain_text_fits(std::string_view text, std::uint64_t open_names, std::uint64_t limit,
                     const MemoryBudget& budget) {
  // Either character could make the result differ from the raw bytes, which the plain path copies
  // unchanged.
  if (text.find('_') != std::string_view::npos || text.find('\r') != std::string_view::npos) return false;
  if (utf16_units(text) > limit) return false;
  // Every growth stays below twice the text plus one character.
  const std::uint64_t room = budget.remaining();
  // open_names is compared with the room first, so the unsigned subtraction after it cannot wrap.
  return !budget.poisoned && open_names <= room && 2 * static_cast<std::uint64_t>(text.size()) + 64 <= room - open_names;
}

XlsxResult<ElementText> plain_item_text(std::string_view text, std::uint64_t open_names, std::uint64_t limit,
                                        const XlsxLocation& at, MemoryBudget& budget) {
  ElementText item;
  // Returns before the names are charged, so there is nothing to give back.
  if (text.empty()) return item;
  (void)charge_budget(budget, open_names);
  std::vector<char>& buffer = item.text;
  const std::uint64_t cap = saturating_triple(limit);
  const std::size_t n = text.size();
  std::size_t i = 0;
  for (;;) {
    // The whole characters that fit the capacity, in one copy.
    const std::size_t room = buffer.capacity() - buffer.size();
    // Steps by whole characters, since a growth must fall at the same character as in the event
    // path. The lengths come from lead bytes alone, so the text must be valid UTF-8. On the first
    // pass the room is 0 and nothing is copied.
    std::size_t j = i;
    while (j < n) {
      const std::size_t len = utf8_length_of_lead(static_cast<unsigned char>(text[j]));
      if (j + len - i > room) break;
      j += len;
    }
    buffer.insert(buffer.end(), text.data() + i, text.data() + j);
    i = j;
    if (i == n) break;
    // The next character grows the buffer as append_code_point grows it.
    const std::size_t len = utf8_length_of_lead(static_cast<unsigned char>(text[i]));
    const std::uint64_t want = budgeted_growth_request(budget, buffer.size(), len, 1, item.charged_bytes, cap);
    if (auto r = reserve_budgeted(budget, buffer, item.charged_bytes, want, 1); !r) {
      // The names are charged only while the buffer grows, so this exit and the normal one must
      // both return them.
      release_budget_bytes(budget, open_names);
      release_text(buffer, item.charged_bytes, budget);
      return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at));
    }
  }
  release_budget_bytes(budget, open_names);
  return item;
}

// Replays plain_item_text with three numbers in place of the vector: size for the bytes copied,
// capacity for the room and charged for the budget held. A change to the growth there must be made
// here too.
XlsxResult<std::uint64_t> charge_plain_item_text(std::string_view text, std::uint64_t open_names,
                                                 std::uint64_t limit, const XlsxLocation& at, MemoryBudget& budget) {
  if (text.empty()) return std::uint64_t{0};
  (void)charge_budget(budget, open_names);
  const std::uint64_t cap = saturating_triple(limit);
  const std::size_t n = text.size();
  std::size_t size = 0;
  std::uint64_t capacity = 0;
  std::uint64_t charged = 0;
  for (;;) {
    // The whole characters that fit the capacity (the text is valid UTF-8:
    // a character starts at every byte that does not continue one).
    std::size_t j = n;
    // Cuts at the capacity, then steps back to a character start. With capacity 2 and "a" followed
    // by a three-byte character, byte 2 is a continuation byte, so j falls to 1 and only "a"
    // counts as copied.
    if (capacity - size < n - size) {
      j = size + static_cast<std::size_t>(capacity - size);
      while (j > size && (static_cast<unsigned char>(text[j]) & 0xC0) == 0x80) --j;
    }
    size = j;
    if (size == n) break;
    // The next character grows the buffer as append_code_point grows it.
    const std::size_t len = utf8_length_of_lead(static_cast<unsigned char>(text[size]));
    const std::uint64_t want = budgeted_growth_request(budget, size, len, 1, charged, cap);
    const std::uint64_t required = size + want;
    // Only the increase over what is already held is charged; the total becomes the new capacity.
    if (required > charged && !charge_budget(budget, required - charged)) {
      release_budget_bytes(budget, open_names);
      release_budget_charge(budget, charged);
      return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at));
    }
    charged = std::max(charged, required);
    capacity = required;
  }
  release_budget_bytes(budget, open_names);
  return charged;
}

namespace {

// Starts at depth 1 for the start tag already taken; an Empty event changes nothing. A null `at`
// selects the lenient form, in which the end of the document is a success and a depth overflow is
// reported as a budget limit.
XlsxResult<void> skip_walk(XmlPartReader& reader, MemoryBudget& budget, const XlsxLocation* at) {
  std::uint64_t depth = 1;
  while (depth > 0) {
    auto ev = next_xml_event(reader, budget);
    if (!ev) return std::unexpected(std::move(ev.error()));
    switch (ev->kind) {
      case XmlEventKind::Start:
        if (depth == std::numeric_limits<std::uint64_t>::max()) {
          if (at) return std::unexpected(XlsxError::malformed("malformed_xml", *at));
          return std::unexpected(
              XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, XlsxLocation::none()));
        }
        ++depth;
        break;
      case XmlEventKind::End:
        --depth;
        break;
      case XmlEventKind::Eof:
        if (at) return std::unexpected(XlsxError::malformed("malformed_xml", *at));
        return {};
      default:
        break;
    }
  }
  return {};
}

}  // namespace

XlsxResult<void> skip_element(XmlPartReader& reader, XlsxLocation at, MemoryBudget& budget) {
  return skip_walk(reader, budget, &at);
}

XlsxResult<void> skip_sheet_subtree(XmlPartReader& reader, MemoryBudget& budget) {
  return skip_walk(reader, budget, nullptr);
}

}  // namespace tovren::xml
