// The event pump over the tokenizer: the document rules, namespace
// resolution, attribute collection and the budget bookkeeping of one pull.
//
// Invariants kept between pulls: the open-element stack holds one record per
// unclosed start tag (its name copy charged in stack_names_charged_, its slots
// in stack_storage_charged_); ns_charged_ is twice the high-water of the
// declared namespace bytes in scope; root_opened_/root_closed_ follow the
// single root element.
#include <algorithm>
#include <array>
#include <cstring>

#include "parser/common/xlsx_budget.h"
#include "parser/xml/xml_chars.h"
#include "parser/xml/xml_checks.h"
#include "parser/xml/xml_part_chain.h"

namespace tovren::xml {

// Advances only the iterator's own index. The records and the pool are read through pointers into
// the reader, so the walk is over once the next pull clears those vectors. A default-made iterator
// has no records and yields none at once.
std::optional<XmlAttribute> XmlAttributeIterator::next() {
  if (records_ == nullptr || index_ >= records_->size()) return std::nullopt;
  const TagAttributeRecord& r = (*records_)[index_++];
  XmlAttribute a;
  a.local_name = r.local_name;
  if (r.has_namespace) a.namespace_name = r.namespace_name;
  // A pool value becomes a pointer only here, after the tag has been collected. Pointers taken
  // during collection could dangle if the pool moved.
  a.value = r.value_in_pool ? std::string_view(pool_->data() + r.value_offset, r.value_length) : r.raw_value;
  return a;
}

namespace {

std::string_view local_part(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? qname : qname.substr(colon + 1);
}

std::string_view prefix_part(std::string_view qname) {
  const auto colon = qname.find(':');
  return colon == std::string_view::npos ? std::string_view() : qname.substr(0, colon);
}

// "xmlns" and "xmlns:a" are declarations, while "xmlnsa" is an ordinary attribute. The colon in
// the second test makes that difference.
bool is_declaration(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// The raw attributes of the current tag, from the tokenizer's list or, for a
// tag with more attributes than it lists, from the raw tag text. A value
// needs normalising when it holds a reference or a white-space character
// other than the space.
class RawAttributeWalk {
 public:
  // Each new walk starts again at the first attribute, which lets callers make one pass to measure
  // and a second to store.
  explicit RawAttributeWalk(const XmlTokenizer& tok)
      : list_(tok.attribute_list()), listed_(tok.attributes_listed()), cursor_(tok.attributes()) {}
  bool next(RawAttribute& out) {
    if (!listed_) return cursor_.next(out);
    if (index_ >= list_.size()) return false;
    out = list_[index_++];
    return true;
  }

 private:
  std::span<const RawAttribute> list_;
  bool listed_;
  RawAttributeCursor cursor_;
  std::size_t index_ = 0;
};

// Gives nullptr for clean text, so callers can test and use the reason in one `if`.
const char* scan_reason(TextScan s) {
  switch (s) {
    case TextScan::InvalidUtf8:
      return "invalid_utf8";
    case TextScan::InvalidChar:
      return "invalid_xml_char";
    case TextScan::Ok:
      break;
  }
  return nullptr;
}

}  // namespace

// Up to eight items are compared pair by pair, at most 28 comparisons with no allocation. Larger
// sets are sorted by index, which keeps a tag with very many attributes from costing quadratic
// time. `less` and `equal` must agree: items that are equal have to sort next to each other, or
// the neighbour scan misses them.
template <class Less, class Equal>
XlsxResult<bool> XmlPartReader::has_duplicate(MemoryBudget& budget, std::size_t n, Less less, Equal equal) {
  if (n < 2) return false;
  if (n <= 8) {
    for (std::size_t i = 1; i < n; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (equal(i, j)) return true;
    return false;
  }
  // The index list is charged for the duration of the check only.
  std::uint64_t charged = 0;
  index_list_.clear();
  if (auto r = on_part(reserve_budgeted(budget, index_list_, charged, n, kIndexSize)); !r) {
    return std::unexpected(std::move(r.error()));
  }
  for (std::size_t i = 0; i < n; ++i) index_list_.push_back(i);
  std::sort(index_list_.begin(), index_list_.end(),
            [&](std::uint64_t a, std::uint64_t b) { return less(static_cast<std::size_t>(a), static_cast<std::size_t>(b)); });
  bool found = false;
  // After sorting, a duplicate can only sit beside its twin, so n - 1 comparisons are enough.
  for (std::size_t i = 1; i < n && !found; ++i)
    found = equal(static_cast<std::size_t>(index_list_[i - 1]), static_cast<std::size_t>(index_list_[i]));
  // Swapping with an empty vector gives the storage back; clear() would keep the capacity while
  // its charge is returned on the next line.
  std::vector<std::uint64_t>().swap(index_list_);
  release_budget_charge(budget, charged);
  return found;
}

// Works in two passes: the first sums the declared bytes so that the budget can refuse them, and
// the second normalises and binds. The caller must have opened the tag's scope already.
// `declaration_bytes` is reported for an empty element too, although its bytes are not added to
// the running total.
XlsxResult<void> XmlPartReader::declare_namespaces(MemoryBudget& budget, bool empty,
                                                   std::uint64_t& declaration_bytes) {
  XmlTokenizer& tok = *chain_->tokenizer;
  declaration_bytes = 0;
  if (!tok.may_declare_namespaces()) return {};
  // First pass: the declarations' values are checked as attribute values are,
  // and their size is summed.
  std::uint64_t d = 0;
  std::size_t count = 0;
  std::size_t longest = 0;
  {
    RawAttributeWalk cur(tok);
    RawAttribute a;
    while (cur.next(a)) {
      if (!is_declaration(a.name)) continue;
      ++count;
      longest = std::max(longest, a.value.size());
      // For xmlns:a="urn:x" this adds 7 name bytes, 5 value bytes and the fixed overhead. Raw
      // lengths are used, before normalising.
      const std::uint64_t add = a.name.size() + a.value.size() + kDeclarationOverhead;
      if (__builtin_add_overflow(d, add, &d)) {
        return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at_part()));
      }
    }
  }
  declaration_bytes = d;
  if (count == 0) return {};

  // Namespace scopes are charged at twice their declared size, as a
  // high-water mark, before any binding is stored.
  std::uint64_t total = 0;
  std::uint64_t doubled = 0;
  if (__builtin_add_overflow(ns_scope_bytes_, d, &total) || __builtin_mul_overflow(total, 2, &doubled)) {
    return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at_part()));
  }
  // Only a new maximum changes the charge. With 100 bytes in scope and 200 charged, a tag
  // declaring 50 more raises the charge to 300; a later sibling declaring 50 finds 300 already
  // charged and adds nothing.
  if (doubled > ns_charged_) {
    if (auto r = on_part(settle_budget_charge(budget, ns_charged_, doubled)); !r) return r;
  }
  // The value pool serves as the scratch of the normalised values.
  value_pool_.clear();
  // Each declaration overwrites the scratch from its start, so room for the longest raw value
  // serves them all.
  if (auto r = on_part(reserve_budgeted(budget, value_pool_, value_pool_charged_, longest, 1)); !r) return r;

  RawAttributeWalk cur(tok);
  RawAttribute a;
  while (cur.next(a)) {
    if (!is_declaration(a.name)) continue;
    if (auto s = scan_reason(scan_xml_text(a.name))) return std::unexpected(malformed(s));
    std::string_view prefix;
    // "xmlns" alone has five characters and leaves the prefix empty, which declares the default
    // namespace. Otherwise the prefix begins after the colon at index 5, so "xmlns:a" gives "a".
    if (a.name.size() > 5) {
      prefix = a.name.substr(6);
      if (!is_ncname(prefix)) return std::unexpected(malformed("malformed_xml"));
    }
    std::size_t written = 0;
    value_pool_.resize(a.value.size());
    if (const char* reason = normalize_attribute_value_into(a.value, value_pool_.data(), written)) {
      return std::unexpected(malformed(reason));
    }
    if (!scopes_.declare(prefix, std::string_view(value_pool_.data(), written))) {
      return std::unexpected(malformed("malformed_xml"));
    }
  }
  value_pool_.clear();
  // An empty element has no end tag to subtract its bytes again, so adding them here would leave
  // them in the total for good.
  if (!empty) ns_scope_bytes_ = total;
  return {};
}

// Must run after declare_namespaces(), because a prefix may be declared later in the same tag than
// the attribute using it. It also takes over the value pool, which that method used as scratch.
// Declarations are skipped and never reach the event's attributes.
XlsxResult<void> XmlPartReader::collect_attributes(MemoryBudget& budget) {
  XmlTokenizer& tok = *chain_->tokenizer;
  const std::size_t n = tok.attribute_count();
  attributes_.clear();
  value_pool_.clear();
  if (n == 0) return {};

  // Room for every record and for every value that normalising may change,
  // reserved once (the same capacity as growing per attribute).
  std::uint64_t pool_bytes = 0;
  {
    RawAttributeWalk cur(tok);
    RawAttribute a;
    while (cur.next(a))
      if (a.needs_normalising && !is_declaration(a.name)) pool_bytes += a.value.size();
  }
  if (auto r = on_part(reserve_budgeted(budget, attributes_, attributes_charged_, n, kAttributeRecordSize)); !r) {
    return r;
  }
  if (auto r = on_part(reserve_budgeted(budget, value_pool_, value_pool_charged_, pool_bytes, 1)); !r) return r;

  RawAttributeWalk cur(tok);
  RawAttribute a;
  while (cur.next(a)) {
    if (is_declaration(a.name)) continue;
    if (auto s = scan_reason(scan_xml_text(a.name))) return std::unexpected(malformed(s));
    if (!is_qname(a.name)) return std::unexpected(malformed("malformed_xml"));
    TagAttributeRecord rec;
    const std::string_view prefix = prefix_part(a.name);
    rec.local_name = local_part(a.name);
    if (!prefix.empty()) {
      // Only prefixed attributes are looked up. An unprefixed one has no namespace even where a
      // default is declared: in <a xmlns="u" b="1">, the element is in "u" and b is in none.
      auto ns = scopes_.resolve(prefix, false);
      if (!ns) return std::unexpected(malformed("malformed_xml"));
      rec.has_namespace = true;
      rec.namespace_name = *ns;
    }
    if (a.needs_normalising) {
      // The pool grows by the raw length, then shrinks to what was written. If "a&amp;b" starts at
      // offset 10, the pool grows to 17, three bytes are written, and it is cut to 13, where the
      // next value starts.
      const std::size_t start = value_pool_.size();
      value_pool_.resize(start + a.value.size());
      std::size_t written = 0;
      if (const char* reason = normalize_attribute_value_into(a.value, value_pool_.data() + start, written)) {
        return std::unexpected(malformed(reason));
      }
      value_pool_.resize(start + written);
      rec.value_in_pool = true;
      rec.value_offset = static_cast<std::uint32_t>(start);
      rec.value_length = static_cast<std::uint32_t>(written);
    } else {
      // Values that skip the normaliser still need their characters checked. They stay views of
      // the raw tag text and take no pool space.
      if (auto s = scan_reason(scan_xml_text(a.value))) return std::unexpected(malformed(s));
      rec.raw_value = a.value;
    }
    attributes_.push_back(rec);
  }

  const auto& recs = attributes_;
  // Attributes without a namespace sort first, then by namespace name, then by local name. The
  // namespace name is compared only when both sides have one.
  auto less = [&](std::size_t x, std::size_t y) {
    const auto& p = recs[x];
    const auto& q = recs[y];
    if (p.has_namespace != q.has_namespace) return !p.has_namespace;
    if (p.has_namespace && p.namespace_name != q.namespace_name) return p.namespace_name < q.namespace_name;
    return p.local_name < q.local_name;
  };
  auto equal = [&](std::size_t x, std::size_t y) {
    const auto& p = recs[x];
    const auto& q = recs[y];
    return p.has_namespace == q.has_namespace && (!p.has_namespace || p.namespace_name == q.namespace_name) &&
           p.local_name == q.local_name;
  };
  // This second check works on resolved names. If p and q are bound to the same namespace, p:a and
  // q:a pass the comparison of written names but are duplicates here; a and p:a remain distinct.
  auto dup = has_duplicate(budget, recs.size(), less, equal);
  if (!dup) return std::unexpected(std::move(dup.error()));
  if (*dup) return std::unexpected(malformed("duplicate_attribute"));
  return {};
}

// Compares the names exactly as written, before any scope or pool is touched. Up to eight names
// fit in a local array and cost no budget; more go through has_duplicate() with a charged list of
// views.
XlsxResult<bool> XmlPartReader::raw_names_repeat(MemoryBudget& budget) {
  XmlTokenizer& tok = *chain_->tokenizer;
  const std::size_t n = tok.attribute_count();
  if (n < 2) return false;
  RawAttributeWalk cur(tok);
  RawAttribute a;
  if (n <= 8) {
    std::array<std::string_view, 8> names;
    std::size_t k = 0;
    while (cur.next(a)) names[k++] = a.name;
    for (std::size_t i = 1; i < k; ++i)
      for (std::size_t j = 0; j < i; ++j)
        if (names[i] == names[j]) return true;
    return false;
  }
  std::vector<std::string_view> names;
  std::uint64_t charged = 0;
  if (auto r = on_part(reserve_budgeted(budget, names, charged, n, sizeof(std::string_view))); !r) {
    return std::unexpected(std::move(r.error()));
  }
  while (cur.next(a)) names.push_back(a.name);
  auto dup = has_duplicate(
      budget, n, [&](std::size_t x, std::size_t y) { return names[x] < names[y]; },
      [&](std::size_t x, std::size_t y) { return names[x] == names[y]; });
  // The list is freed and its charge returned before the result is looked at, so a failed check
  // leaves no charge behind either.
  std::vector<std::string_view>().swap(names);
  release_budget_charge(budget, charged);
  return dup;
}

// The order of the checks decides which reason is reported when a tag breaks several rules. A
// second root element with a repeated attribute, for instance, is reported as duplicate_attribute,
// because the root test comes later. The element is pushed only after every check has passed.
XlsxResult<XmlEvent> XmlPartReader::start_tag(MemoryBudget& budget, bool empty) {
  XmlTokenizer& tok = *chain_->tokenizer;

  // An attribute name written twice (declarations included) is the
  // tokenizer's refusal and comes before anything else of the tag.
  auto repeated = raw_names_repeat(budget);
  if (!repeated) return std::unexpected(std::move(repeated.error()));
  if (*repeated) return std::unexpected(malformed("duplicate_attribute"));

  std::uint64_t declaration_bytes = 0;
  const std::size_t scope_mark = scopes_.open_scope();
  if (auto r = declare_namespaces(budget, empty, declaration_bytes); !r) return std::unexpected(std::move(r.error()));
  // The scope of an empty element has to outlive this call, since the event's namespace names are
  // views that the caller reads before the next pull.
  if (empty) close_scope_at_next_pull_ = scope_mark;

  if (root_closed_) return std::unexpected(malformed("malformed_xml"));
  const std::string_view qname = tok.name();
  // An empty root opens and closes the document in one step. For any other root, root_closed_
  // waits for the end tag that empties the stack.
  if (empty && !root_opened_) root_opened_ = root_closed_ = true;

  if (!empty && stack_.size() == stack_.capacity()) {
    // Amortised growth bounded by the budget's headroom: a deep document must
    // not cost a copy of the whole stack per level.
    const std::uint64_t want =
        budgeted_growth_request(budget, stack_.size(), 1, kOpenElementSize, stack_storage_charged_);
    if (auto r = on_part(reserve_budgeted(budget, stack_, stack_storage_charged_, want, kOpenElementSize)); !r) {
      return std::unexpected(std::move(r.error()));
    }
  }
  if (auto s = scan_reason(scan_xml_text(qname))) return std::unexpected(malformed(s));
  if (!is_qname(qname)) return std::unexpected(malformed("malformed_xml"));

  if (auto r = collect_attributes(budget); !r) return std::unexpected(std::move(r.error()));

  const std::string_view prefix = prefix_part(qname);
  auto ns = scopes_.resolve(prefix, true);
  // An unprefixed element may resolve to no namespace, and the event then carries none. A prefix
  // without a binding is an error.
  if (!prefix.empty() && !ns) return std::unexpected(malformed("malformed_xml"));

  if (!empty) {
    // The charge is taken before the name is copied, and its size is kept in the record so that
    // the end tag returns exactly that amount.
    if (auto r = on_part(charge_budget(budget, qname.size())); !r) return std::unexpected(std::move(r.error()));
    stack_names_charged_ += qname.size();
    OpenElement e;
    e.qualified_name.assign(qname);
    e.name_charge = qname.size();
    e.declaration_bytes = declaration_bytes;
    e.scope_mark = scope_mark;
    stack_.push_back(std::move(e));
    root_opened_ = true;
  }

  XmlEvent ev;
  ev.kind = empty ? XmlEventKind::Empty : XmlEventKind::Start;
  ev.local_name = local_part(qname);
  ev.namespace_name = ns;
  // The iterator points at the reader's own members, so the reader must not be moved while the
  // event's attributes are still being read.
  ev.attributes = XmlAttributeIterator(&attributes_, &value_pool_);
  return ev;
}

// Matches the written name against the copy kept on the stack, prefix included: </q:x> does not
// close <p:x>, even if both prefixes name the same namespace. The End event carries only the local
// name.
XlsxResult<XmlEvent> XmlPartReader::end_tag(MemoryBudget& budget) {
  XmlTokenizer& tok = *chain_->tokenizer;
  if (stack_.empty()) return std::unexpected(malformed("malformed_xml"));
  OpenElement top = std::move(stack_.back());
  stack_.pop_back();
  const std::string_view name = tok.name();
  if (auto s = scan_reason(scan_xml_text(name))) return std::unexpected(malformed(s));
  if (name != top.qualified_name) return std::unexpected(malformed("malformed_xml"));
  // Keeps the unsigned subtraction below from wrapping round to a huge total.
  if (top.declaration_bytes > ns_scope_bytes_) {
    return std::unexpected(XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, at_part()));
  }
  // Only the running total drops; ns_charged_ stays at its high-water mark until the reader is
  // released.
  ns_scope_bytes_ -= top.declaration_bytes;
  release_budget_bytes(budget, top.name_charge);
  stack_names_charged_ -= std::min(stack_names_charged_, top.name_charge);
  close_scope_at_next_pull_ = top.scope_mark;
  if (stack_.empty()) root_closed_ = true;
  XmlEvent ev;
  ev.kind = XmlEventKind::End;
  ev.local_name = local_part(name);
  return ev;
}

// Loops until a token yields an event. The allowance is set once, before the loop, so the bytes of
// skipped comments, processing instructions and white space outside the root count towards the
// event that follows them.
XlsxResult<XmlEvent> XmlPartReader::pull(MemoryBudget& budget) {
  if (!chain_) return XmlEvent{};
  XmlPartInput& input = *chain_->input;
  XmlTokenizer& tok = *chain_->tokenizer;
  // The bytes one event may take: what the budget could still cover, plus
  // the working buffer's capacity already charged.
  std::uint64_t allowance = 0;
  // The working buffer is already part of the used budget, so its charge is added back: with 1000
  // bytes remaining and 200 charged, one event may consume 1200.
  if (__builtin_add_overflow(budget.remaining(), event_buffer_charged_, &allowance)) allowance = UINT64_MAX;
  input.set_allowance(allowance, budget.limit);
  // Closes the scope left open by the previous Empty or End event. The mark is optional because
  // zero can be a real mark.
  if (close_scope_at_next_pull_) {
    scopes_.close_scope(*close_scope_at_next_pull_);
    close_scope_at_next_pull_.reset();
  }
  // This is where the previous event's attribute views end. The capacity and its charge are kept
  // for the next tag.
  attributes_.clear();
  value_pool_.clear();

  for (;;) {
    TokenKind kind = TokenKind::Eof;
    switch (tok.next(kind)) {
      case TokenFault::None:
        break;
      case TokenFault::Malformed:
        return std::unexpected(malformed("malformed_xml"));
      case TokenFault::ReadFailed:
        return std::unexpected(part_io_error(input.last_error(), part_name_));
    }
    const bool inside_root = root_opened_ && !root_closed_;
    switch (kind) {
      case TokenKind::Comment:
      case TokenKind::Pi:
        continue;
      // open_xml_part() has already consumed a leading declaration, so one that turns up here is
      // out of place.
      case TokenKind::XmlDecl:
        return std::unexpected(malformed("malformed_xml"));
      case TokenKind::Doctype:
        return std::unexpected(malformed("doctype"));
      case TokenKind::Text: {
        const std::string_view text = tok.text();
        if (auto s = scan_reason(scan_xml_text(text))) return std::unexpected(malformed(s));
        // Around the root element, white space is dropped without an event and any other text is
        // refused.
        if (!inside_root) {
          if (!is_xml_whitespace_only(text)) return std::unexpected(malformed("malformed_xml"));
          continue;
        }
        XmlEvent ev;
        ev.kind = XmlEventKind::Text;
        ev.text = text;
        return ev;
      }
      case TokenKind::CData: {
        // Unlike text, a CDATA section outside the root is refused even if it holds only white
        // space.
        if (!inside_root) return std::unexpected(malformed("malformed_xml"));
        const std::string_view text = tok.text();
        if (auto s = scan_reason(scan_xml_text(text))) return std::unexpected(malformed(s));
        XmlEvent ev;
        ev.kind = XmlEventKind::CData;
        ev.text = text;
        return ev;
      }
      case TokenKind::Reference: {
        if (!inside_root) return std::unexpected(malformed("malformed_xml"));
        std::uint32_t c = 0;
        // A reference becomes an event of its own: &lt; gives code point 60 and is not merged with
        // the text beside it.
        if (const char* reason = resolve_reference(tok.text(), c)) return std::unexpected(malformed(reason));
        XmlEvent ev;
        ev.kind = XmlEventKind::Char;
        ev.code_point = c;
        return ev;
      }
      case TokenKind::StartTag:
        return start_tag(budget, false);
      case TokenKind::EmptyTag:
        return start_tag(budget, true);
      case TokenKind::EndTag:
        return end_tag(budget);
      case TokenKind::Eof:
        // The end of input is accepted only after a complete root element, so an empty document or
        // an unclosed element fails. Success releases the reader at once, and later pulls return
        // Eof through the missing chain.
        if (root_opened_ && root_closed_ && stack_.empty()) {
          release_xml_reader(*this, budget);
          return XmlEvent{};
        }
        return std::unexpected(malformed("malformed_xml"));
    }
  }
}

// A bare pull: it neither releases the reader on failure nor settles the working buffer's charge.
// next_xml_event() does both.
XlsxResult<XmlEvent> pull_xml_event(XmlPartReader& reader, MemoryBudget& budget) { return reader.pull(budget); }

XlsxResult<XmlEvent> next_xml_event(XmlPartReader& reader, MemoryBudget& budget) {
  if (reader.released()) return XmlEvent{};
  auto ev = reader.pull(budget);
  if (!ev) {
    // A failure ends the reader, so the error is delivered once and later calls return Eof.
    release_xml_reader(reader, budget);
    return ev;
  }
  // The chain is already gone if this pull reached the end of the document. Otherwise the charge
  // follows the capacity the tokenizer's buffer has now, which the next pull counts into its
  // allowance.
  if (reader.chain_) {
    const std::uint64_t capacity = reader.chain_->tokenizer->work_capacity();
    if (capacity != reader.event_buffer_charged_) {
      if (!settle_budget_charge(budget, reader.event_buffer_charged_, capacity)) {
        // The error is built first because releasing the reader clears the part name.
        auto error = XlsxError::limit_reached(budget.limit, LimitKind::MemoryBudget, reader.at_part());
        release_xml_reader(reader, budget);
        return std::unexpected(std::move(error));
      }
    }
  }
  return ev;
}

}  // namespace tovren::xml
