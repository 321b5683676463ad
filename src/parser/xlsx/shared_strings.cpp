// The shared-strings table and reader (see shared_strings.h).
#include "parser/xlsx/shared_strings.h"

#include <algorithm>
#include <cstring>

#include "parser/common/xlsx_budget.h"
#include "parser/xlsx/package_names.h"
#include "parser/xml/xml_chars.h"
#include "parser/xml/xml_plain_element.h"

namespace tovren::xlsx {

using xml::XmlEventKind;

// Reads the shared strings into one byte pool plus a list of end offsets, so string i runs from
// the end of string i-1 (0 for the first) to ends[i]. read_shared_strings drives read_items, which
// tries three ways for the children of the root, fastest first: runs of exactly spelled items, one
// plain element, then single events. All three append through push_shared_string, so document
// order is kept and the limits hold alike. The caller hands each text over with its charge, and
// the push gives that charge back on success and on refusal.
XlsxResult<void> push_shared_string(SharedStringTable& table, std::string_view text, std::uint64_t charged_bytes,
                                    const XlsxLocation& at, MemoryBudget& budget) {
  auto refuse = [&](XlsxError e) -> XlsxResult<void> {
    release_budget_charge(budget, charged_bytes);
    return std::unexpected(std::move(e));
  };
  // The cap on the number of strings is reported as the memory budget limit, the same kind as a
  // refused allocation.
  if (table.ends.size() >= kMaxSharedStrings) {
    return refuse(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at));
  }
  if (table.ends.size() == table.ends.capacity()) {
    const std::uint64_t ask = budgeted_growth_request(budget, table.ends.size(), 1, 8, table.ends_charged_bytes);
    if (auto r = reserve_budgeted(budget, table.ends, table.ends_charged_bytes, ask, 8, at); !r) {
      return refuse(r.error());
    }
  }
  const std::size_t n = text.size();
  // Compares free room with the need instead of adding sizes. With capacity 16, size 10 and a text
  // of 7, 6 < 7 asks for growth; an empty text never does. Both vectors are grown before either is
  // written, so a refusal leaves no half-added string.
  if (table.pool.capacity() - table.pool.size() < n) {
    const std::uint64_t ask = budgeted_growth_request(budget, table.pool.size(), n, 1, table.pool_charged_bytes);
    if (auto r = reserve_budgeted(budget, table.pool, table.pool_charged_bytes, ask, 1, at); !r) {
      return refuse(r.error());
    }
  }
  table.pool.insert(table.pool.end(), text.begin(), text.end());
  // The offset is taken after the insert. Pushing "ab", "" and "c" gives the pool "abc" and the
  // ends 2, 2, 3; the repeated 2 is the empty string.
  table.ends.push_back(table.pool.size());
  release_budget_charge(budget, charged_bytes);
  return {};
}

XlsxResult<void> push_shared_string(SharedStringTable& table, xml::ElementText item, const XlsxLocation& at,
                                    MemoryBudget& budget) {
  auto pushed = push_shared_string(table, item.view(), item.charged_bytes, at, budget);
  // The inner push copies from a view into this buffer, so the buffer may be freed only after that
  // call.
  std::vector<char>().swap(item.text);
  return pushed;
}

void release_shared_strings(SharedStringTable& table, MemoryBudget& budget) {
  release_budget_charge(budget, table.pool_charged_bytes);
  release_budget_charge(budget, table.ends_charged_bytes);
  std::vector<char>().swap(table.pool);
  std::vector<std::uint64_t>().swap(table.ends);
}

namespace {

// An item read in one step from a plain element (see xml_plain_element.h),
// when its events would give it without a finding: an empty `si`, one
// holding only white space, or one holding a single `t` of plain text.
// None when the item is left to the events (nothing was taken then).
struct NamespaceCheck {
  // Starts false so that the first use compares the namespace even when the current generation is
  // also 0.
  bool checked = false;
  bool is_main = false;
  std::uint64_t generation = 0;
};

XlsxResult<std::optional<xml::ElementText>> plain_item(xml::XmlPartReader& reader, const xml::PlainElement& plain,
                                                       std::uint64_t limit, const XlsxLocation& at,
                                                       MemoryBudget& budget, NamespaceCheck& main_namespace) {
  using Item = std::optional<xml::ElementText>;
  // An empty optional means the element is not handled here and is still unread, so read_items can
  // take it through events.
  if (!xml::PlainTag::plain_equal(plain.tags[0].name, "si")) return Item();
  // The namespace is compared once per generation of the bindings.
  if (!main_namespace.checked || main_namespace.generation != plain.namespace_generation) {
    // The answer is cached in main_namespace, which take_plain_items shares, so a run of items
    // under unchanged bindings compares the namespace once.
    const auto ns = xml::plain_element_namespace(reader);
    main_namespace.is_main = ns && *ns == kMainNamespace;
    main_namespace.generation = plain.namespace_generation;
    main_namespace.checked = true;
  }
  if (!main_namespace.is_main) return Item();
  if (plain.empty || plain.depth == 1) {
    // An `si` without a child gives an empty string when it holds nothing but white space. Other
    // text is left to the events, where it gets its proper handling.
    if (!xml::is_xml_whitespace_only(plain.text)) return Item();
    xml::take_plain_element(reader, plain, budget);
    return Item(xml::ElementText{});
  }
  if (plain.depth != 2 || !xml::PlainTag::plain_equal(plain.tags[1].name, "t") ||
      !xml::plain_text_fits(plain.text, plain.charged_names, limit, budget)) {
    return Item();
  }
  // All tests stand before this call, because a taken element cannot be handed back to the events;
  // a failure after it ends the read. plain.text is still used afterwards, so taking the element
  // must leave those bytes readable.
  xml::take_plain_element(reader, plain, budget);
  auto text = xml::plain_item_text(plain.text, plain.charged_names, limit, at, budget);
  if (!text) return std::unexpected(text.error());
  return Item(std::move(*text));
}

// These heads are matched byte for byte. Any other spelling, such as single quotes or an extra
// space, is left to the slower paths, which read the same content.
constexpr std::string_view kItemHead = "<si><t>";
constexpr std::string_view kItemHeadPreserving = "<si><t xml:space=\"preserve\">";
constexpr std::string_view kItemTail = "</t></si>";
// The names open while an item's text is read: "si" and "t".
constexpr std::uint64_t kItemNames = 3;

// A strict subset of the items plain_item takes, matched straight on the
// input bytes and taken one after the other: `<si><t>` (or the `t` with
// xml:space="preserve"), a text without references, "]]>", "_" or CR, of
// XML characters in valid UTF-8 and within the limit, then `</t></si>`;
// each keeps the bounds of the plain form and the budget room
// plain_text_fits asks. Each item is charged as plain_item_text charges it
// and its text copied once, from the input into the pool. The number taken,
// or the failure of a push.
XlsxResult<std::size_t> take_plain_items(xml::XmlPartReader& reader, SharedStringTable& table, std::uint64_t limit,
                                         const XlsxLocation& at, MemoryBudget& budget,
                                         NamespaceCheck& main_namespace) {
  xml::PlainWindow window;
  // An item opens two elements at once, `si` and the `t` inside it, hence two free slots.
  if (!xml::open_plain_window(reader, budget, window) || window.free_open_slots < 2) return std::size_t{0};
  if (!main_namespace.checked || main_namespace.generation != window.namespace_generation) {
    const auto ns = xml::plain_element_namespace(reader);
    main_namespace.is_main = ns && *ns == kMainNamespace;
    main_namespace.generation = window.namespace_generation;
    main_namespace.checked = true;
  }
  if (!main_namespace.is_main) return std::size_t{0};
  // p follows the reader's position inside the window: each item taken moves the reader and p by
  // the same number of bytes. Should the two drift apart, later texts would be cut from the wrong
  // place.
  const char* p = window.unread.data();
  const char* const e = p + window.unread.size();
  std::size_t taken = 0;
  for (;;) {
    const std::string_view rest(p, static_cast<std::size_t>(e - p));
    std::size_t head = kItemHead.size();
    std::size_t attributes = 0;
    if (!rest.starts_with(kItemHead)) {
      if (!rest.starts_with(kItemHeadPreserving)) break;
      head = kItemHeadPreserving.size();
      attributes = 1;
    }
    // "<si>" and "<", then the t tag's content up to its ">".
    const std::size_t t_content = head - 6;
    // The head has matched, so at least that many bytes remain and the length cannot wrap. No "<"
    // in the rest means the item runs past the window, so it is left to the other paths.
    const auto* lt = static_cast<const char*>(std::memchr(p + head, '<', static_cast<std::size_t>(e - p) - head));
    if (lt == nullptr) break;
    const std::string_view text(p + head, static_cast<std::size_t>(lt - (p + head)));
    // Refuses items with more after the text, such as a second run or a nested element; the events
    // deal with them.
    if (!std::string_view(lt, static_cast<std::size_t>(e - lt)).starts_with(kItemTail)) break;
    const std::size_t bytes = static_cast<std::size_t>(lt - p) + kItemTail.size();
    // For "<si><t>Total</t></si>" the head is 7 bytes, the text 5 and the tail 9, so bytes is 21
    // and the longest token is max(2, 1, 5) = 5. With xml:space the tag content is 28 - 6 = 22
    // bytes, so short texts are then outweighed by the tag.
    const std::size_t longest_token = std::max({std::size_t{2}, t_content, text.size()});
    if (attributes > window.attribute_slots || longest_token > window.token_capacity || budget.poisoned) break;
    const std::uint64_t room = budget.remaining();
    // The first test keeps the unsigned subtraction in the second from wrapping. The 21-byte item
    // above needs 22 bytes beyond the 3 for names, so a room of 25 passes and 24 does not.
    if (kItemNames > room || bytes + 1 > room - kItemNames) break;
    if (text.find('&') != std::string_view::npos || text.find("]]>") != std::string_view::npos ||
        xml::scan_xml_text(text) != xml::TextScan::Ok || !xml::plain_text_fits(text, kItemNames, limit, budget)) {
      break;
    }
    // The point of no return for this item. Up to here a break leaves it unread for the other
    // paths; after it a failure has to be returned.
    xml::take_plain_elements(reader, bytes, kItemNames, budget);
    p += bytes;
    ++taken;
    auto charged = xml::charge_plain_item_text(text, kItemNames, limit, at, budget);
    if (!charged) return std::unexpected(std::move(charged.error()));
    // The push takes over the charge just made and gives it back in both outcomes, so nothing is
    // released here.
    if (auto r = push_shared_string(table, text, *charged, at, budget); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  return taken;
}

// Works in two stages: find the `sst` root and read its children, then check that nothing but
// white space follows until the end. On failure the table may hold strings already read;
// read_shared_strings releases them.
XlsxResult<void> read_items(xml::XmlPartReader& reader, SharedStringTable& table, MemoryBudget& budget,
                            std::uint64_t value_limit) {
  const XlsxLocation at = XlsxLocation::at_part(reader.part_name());
  auto fail = [&](std::string_view reason) -> XlsxResult<void> {
    return std::unexpected(XlsxError::malformed(reason, at));
  };
  // Before the root.
  for (;;) {
    auto ev = xml::next_xml_event(reader, budget);
    if (!ev) return std::unexpected(ev.error());
    if (ev->kind == XmlEventKind::Text && xml::is_xml_whitespace_only(ev->text)) continue;
    if ((ev->kind == XmlEventKind::Start || ev->kind == XmlEventKind::Empty) && is_element(*ev, kMainNamespace, "sst")) {
      // An empty root leaves the table empty and goes straight to the checks after the root.
      if (ev->kind == XmlEventKind::Empty) break;
      // Children of sst.
      xml::PlainElement plain;
      NamespaceCheck main_namespace;
      for (;;) {
        auto run = take_plain_items(reader, table, value_limit, at, budget, main_namespace);
        if (!run) return std::unexpected(std::move(run.error()));
        // After a run that took something the fast path is tried again before the slower ones.
        // This cannot spin, since each such turn has consumed at least one item.
        if (*run > 0) continue;
        if (xml::peek_plain_element(reader, budget, plain)) {
          auto item = plain_item(reader, plain, value_limit, at, budget, main_namespace);
          if (!item) return std::unexpected(item.error());
          if (*item) {
            if (auto r = push_shared_string(table, std::move(**item), at, budget); !r) return r;
            continue;
          }
        }
        auto child = xml::next_xml_event(reader, budget);
        if (!child) return std::unexpected(child.error());
        switch (child->kind) {
          case XmlEventKind::Start:
            if (is_element(*child, kMainNamespace, "si")) {
              // read_element_text and skip_element are relied on to consume the matching end tag,
              // so the End case below expects only the end of `sst`.
              auto text = xml::read_element_text(reader, value_limit, at, budget);
              if (!text) return std::unexpected(text.error());
              if (auto r = push_shared_string(table, std::move(*text), at, budget); !r) return r;
            } else if (is_element(*child, kMainNamespace, "extLst")) {
              if (auto r = xml::skip_element(reader, at, budget); !r) return r;
            } else {
              return fail("unexpected_element");
            }
            continue;
          case XmlEventKind::Empty:
            if (is_element(*child, kMainNamespace, "si")) {
              // An empty `si` still takes a place in the table. Cells refer to shared strings by
              // index, so skipping it would shift every later string by one.
              if (auto r = push_shared_string(table, xml::ElementText{}, at, budget); !r) return r;
            } else if (!is_element(*child, kMainNamespace, "extLst")) {
              return fail("unexpected_element");
            }
            continue;
          case XmlEventKind::Text:
            if (!xml::is_xml_whitespace_only(child->text)) return fail("unexpected_text");
            continue;
          case XmlEventKind::Char:
          case XmlEventKind::CData:
            return fail("unexpected_text");
          case XmlEventKind::End:
            if (child->local_name != "sst") return fail("malformed_xml");
            // This break leaves only the switch. The one after the switch ends the children loop
            // and the next one the root loop, which leads to the checks after the root; the other
            // cases use continue to stay among the children.
            break;
          case XmlEventKind::Eof:
            return fail("malformed_xml");
        }
        break;
      }
      break;
    }
    // Reached for anything but white space or the expected root, including stray text, an `sst` in
    // another namespace and an end of input before any element.
    return fail("unexpected_root");
  }
  // After the root.
  for (;;) {
    auto ev = xml::next_xml_event(reader, budget);
    if (!ev) return std::unexpected(ev.error());
    switch (ev->kind) {
      case XmlEventKind::Eof:
        return {};
      case XmlEventKind::Text:
        if (!xml::is_xml_whitespace_only(ev->text)) return fail("unexpected_text");
        break;
      case XmlEventKind::Char:
      case XmlEventKind::CData:
        return fail("unexpected_text");
      // A second root element or a stray end tag lands here.
      default:
        return fail("malformed_xml");
    }
  }
}

}  // namespace

XlsxResult<SharedStringTable> read_shared_strings(xml::XmlPartReader& reader, MemoryBudget& budget,
                                                  std::uint64_t value_limit) {
  SharedStringTable table;
  auto read = read_items(reader, table, budget, value_limit);
  // The XML reader is released on both outcomes, while the entry beneath it is left to the caller.
  // On success the table keeps its charges until release_shared_strings.
  xml::release_xml_reader(reader, budget);
  if (!read) {
    release_shared_strings(table, budget);
    return std::unexpected(read.error());
  }
  return table;
}

}  // namespace tovren::xlsx
