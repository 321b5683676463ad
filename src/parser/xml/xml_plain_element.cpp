// Plain elements read in one step (see xml_plain_element.h). The scan below
// accepts a strict subset of what the tokenizer and the event reader accept
// without a finding; take_plain_element then makes the changes that the
// events' pulls would have made: the element names charged and given back
// (so the budget's peak is raised by their sum, its use is unchanged), the
// bytes consumed from the input, the scope of the outermost element marked
// to close at the next pull. Nothing else moves: the attribute records and
// the value pool are empty after an end event, the working buffer's charge
// and the open-element stack end as they began.
#include "parser/xml/xml_plain_element.h"

#include <array>

#include "parser/xml/xml_chars.h"
#include "parser/xml/xml_part_chain.h"
#include "parser/xml/xml_part_input.h"

namespace tovren::xml {
namespace {

// Text bytes: 0 printable ASCII other than "]"; 1 anything that needs the
// full character test ("]" for "]]>", controls, bytes of longer
// characters); 2 the stops "<" and "&".
constexpr std::array<std::uint8_t, 256> kTextByte = [] {
  std::array<std::uint8_t, 256> t{};
  for (int c = 0; c < 256; ++c) t[static_cast<std::size_t>(c)] = (c >= 0x20 && c <= 0x7E) ? 0 : 1;
  t[']'] = 1;
  t['<'] = 2;
  t['&'] = 2;
  return t;
}();

constexpr bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

constexpr std::size_t kMaxName = 64;

// A plain name at p (before e): its end, or nullptr.
[[gnu::always_inline]] inline const char* plain_name(const char* p, const char* e) {
  if (p == e || kAsciiNameBytes[static_cast<unsigned char>(*p)] != 1) return nullptr;
  const char* q = p + 1;
  while (q != e && kAsciiNameBytes[static_cast<unsigned char>(*q)] != 0) ++q;
  if (static_cast<std::size_t>(q - p) > kMaxName) return nullptr;
  return q;
}

// A start or empty tag at p (just after "<"): fills `tag`, gives the byte
// after the tag and whether it was empty, or nullptr. `content` is the
// number of bytes between "<" and ">" (or "/>").
[[gnu::always_inline]] inline const char* plain_tag(const char* p, const char* e, PlainTag& tag, bool& empty, std::size_t& content) {
  const char* const start = p;
  const char* q = plain_name(p, e);
  if (q == nullptr) return nullptr;
  tag.name = std::string_view(p, static_cast<std::size_t>(q - p));
  tag.attribute_count = 0;
  for (;;) {
    bool space = false;
    while (q != e && is_space(*q)) {
      space = true;
      ++q;
    }
    if (q == e) return nullptr;
    if (*q == '>') {
      content = static_cast<std::size_t>(q - start);
      empty = false;
      return q + 1;
    }
    if (*q == '/') {
      if (q + 1 == e || q[1] != '>') return nullptr;
      content = static_cast<std::size_t>(q - start);
      empty = true;
      return q + 2;
    }
    if (!space || tag.attribute_count == PlainTag::kMaxAttributes) return nullptr;
    RawAttribute& a = tag.attributes[tag.attribute_count];
    const char* const name = q;
    q = plain_name(q, e);
    if (q == nullptr) return nullptr;
    // The one prefix allowed is "xml", which is always bound.
    if (q != e && *q == ':') {
      if (!PlainTag::plain_equal(std::string_view(name, static_cast<std::size_t>(q - name)), "xml")) return nullptr;
      q = plain_name(q + 1, e);
      if (q == nullptr) return nullptr;
    }
    a.name = std::string_view(name, static_cast<std::size_t>(q - name));
    if (PlainTag::plain_equal(a.name, "xmlns")) return nullptr;
    if (q == e || *q != '=') return nullptr;
    ++q;
    if (q == e || (*q != '"' && *q != '\'')) return nullptr;
    const char quote = *q++;
    const char* const value = q;
    while (q != e && kPlainValueBytes[static_cast<unsigned char>(*q)]) ++q;
    if (q == e || *q != quote) return nullptr;
    a.value = std::string_view(value, static_cast<std::size_t>(q - value));
    a.needs_normalising = false;
    ++q;
    for (std::size_t i = 0; i < tag.attribute_count; ++i) {
      if (PlainTag::plain_equal(tag.attributes[i].name, a.name)) return nullptr;
    }
    ++tag.attribute_count;
  }
}

// An end tag at p (just after "</") naming `name`: the byte after it, or
// nullptr.
[[gnu::always_inline]] inline const char* plain_end(const char* p, const char* e, std::string_view name) {
  if (static_cast<std::size_t>(e - p) < name.size() + 1) return nullptr;
  for (std::size_t i = 0; i < name.size(); ++i) {
    if (p[i] != name[i]) return nullptr;
  }
  const char* q = p + name.size();
  while (q != e && is_space(*q)) ++q;
  if (q == e || *q != '>') return nullptr;
  return q + 1;
}

}  // namespace

bool peek_plain_element(const XmlPartReader& reader, const MemoryBudget& budget, PlainElement& out) {
  if (!reader.chain_ || !reader.root_opened_ || reader.root_closed_ || reader.stack_.empty()) return false;
  if (reader.close_scope_at_next_pull_ && *reader.close_scope_at_next_pull_ < reader.scopes_.open_scope()) return false;
  const XmlTokenizer& tok = *reader.chain_->tokenizer;
  if (reader.event_buffer_charged_ != tok.work_capacity()) return false;
  const std::size_t capacity = tok.work_capacity();
  const std::string_view unread = reader.chain_->input->unread();
  const char* const begin = unread.data();
  const char* const e = begin + unread.size();
  const char* p = begin;

  // The start tags.
  out.depth = 0;
  out.empty = false;
  out.charged_names = 0;
  std::size_t most_attributes = 0;
  for (;;) {
    if (p == e || *p != '<') return false;
    PlainTag& tag = out.tags[out.depth];
    bool empty = false;
    std::size_t content = 0;
    const char* q = plain_tag(p + 1, e, tag, empty, content);
    if (q == nullptr || content > capacity) return false;
    most_attributes = std::max<std::size_t>(most_attributes, tag.attribute_count);
    ++out.depth;
    p = q;
    if (empty) {
      if (out.depth != 1) return false;
      out.empty = true;
      break;
    }
    out.charged_names += tag.name.size();
    // A child start tag follows directly, or the innermost element's text.
    if (p + 1 < e && p[0] == '<' && p[1] != '/') {
      if (out.depth == PlainElement::kMaxDepth) return false;
      continue;
    }
    break;
  }

  if (!out.empty) {
    // The text up to the innermost end tag: no reference, no "]]>", valid
    // UTF-8 of XML characters. Printable ASCII needs no further test.
    const char* const text = p;
    bool plain_ascii = true;
    while (p != e && kTextByte[static_cast<unsigned char>(*p)] == 0) ++p;
    while (p != e && *p != '<') {
      const std::uint8_t kind = kTextByte[static_cast<unsigned char>(*p)];
      if (kind == 2) return false;  // "&"
      if (kind == 1) plain_ascii = false;
      ++p;
    }
    if (p == e) return false;
    out.text = std::string_view(text, static_cast<std::size_t>(p - text));
    if (out.text.size() > capacity) return false;
    if (!plain_ascii &&
        (out.text.find("]]>") != std::string_view::npos || scan_xml_text(out.text) != TextScan::Ok)) {
      return false;
    }
    // The end tags, innermost first, one right after the other.
    for (std::size_t level = out.depth; level-- > 0;) {
      if (e - p < 2 || p[0] != '<' || p[1] != '/') return false;
      if (out.tags[level].name.size() > capacity) return false;
      p = plain_end(p + 2, e, out.tags[level].name);
      if (p == nullptr) return false;
    }
  } else {
    out.text = {};
  }
  out.bytes = static_cast<std::size_t>(p - begin);

  // Nothing may reach a limit: the names and every byte within the budget's
  // room (so within every event's allowance), no growth of the stack or of
  // the attribute records.
  if (budget.poisoned) return false;
  const std::uint64_t room = budget.remaining();
  if (out.charged_names > room || out.bytes + 1 > room - out.charged_names) return false;
  if (reader.stack_.capacity() - reader.stack_.size() < (out.empty ? 0u : out.depth)) return false;
  if (reader.attributes_.capacity() < most_attributes) return false;
  out.namespace_generation = reader.scopes_.generation();
  return true;
}

std::optional<std::string_view> plain_element_namespace(const XmlPartReader& reader) {
  return reader.scopes_.resolve("", true);
}

void take_plain_element(XmlPartReader& reader, const PlainElement& element, MemoryBudget& budget) {
  take_plain_elements(reader, element.bytes, element.charged_names, budget);
}

bool open_plain_window(const XmlPartReader& reader, const MemoryBudget& budget, PlainWindow& out) {
  if (!reader.chain_ || !reader.root_opened_ || reader.root_closed_ || reader.stack_.empty()) return false;
  if (reader.close_scope_at_next_pull_ && *reader.close_scope_at_next_pull_ < reader.scopes_.open_scope()) return false;
  const XmlTokenizer& tok = *reader.chain_->tokenizer;
  if (reader.event_buffer_charged_ != tok.work_capacity() || budget.poisoned) return false;
  out.unread = reader.chain_->input->unread();
  out.token_capacity = tok.work_capacity();
  out.room = budget.remaining();
  out.free_open_slots = reader.stack_.capacity() - reader.stack_.size();
  out.attribute_slots = reader.attributes_.capacity();
  out.namespace_generation = reader.scopes_.generation();
  return true;
}

// The effects of the elements' events, all at once: their names charged and
// given back raise the peak by the largest sum open at a time; the last end
// event leaves the attribute records and the value pool empty and the scope
// of the last element due to close at the next pull (a scope that declares
// nothing: closing it changes no binding, so one mark stands for them all).
void take_plain_elements(XmlPartReader& reader, std::size_t bytes, std::uint64_t most_charged_names,
                         MemoryBudget& budget) {
  if (reader.close_scope_at_next_pull_) {
    reader.scopes_.close_scope(*reader.close_scope_at_next_pull_);
    reader.close_scope_at_next_pull_.reset();
  }
  if (most_charged_names > 0) {
    budget.peak = std::max(budget.peak, budget.used + most_charged_names);
  }
  reader.attributes_.clear();
  reader.value_pool_.clear();
  reader.chain_->input->consume(bytes);
  reader.close_scope_at_next_pull_ = reader.scopes_.open_scope();
}

// The pull of the end event as next_xml_event makes it: the allowance set,
// a scope due to close closed, the attribute records and value pool
// cleared, the tag's bytes consumed (the tokenizer holds no offer between
// pulls, and the tag needs no growth of its working buffer), then the end
// of the element: its name's charge given back and its scope due to close.
bool take_plain_end_tag(XmlPartReader& reader, MemoryBudget& budget, std::string_view& local_name) {
  if (!reader.chain_ || !reader.root_opened_ || reader.root_closed_ || reader.stack_.size() < 2) return false;
  const XmlTokenizer& tok = *reader.chain_->tokenizer;
  if (reader.event_buffer_charged_ != tok.work_capacity() || budget.poisoned) return false;
  const XmlPartReader::OpenElement& top = reader.stack_.back();
  if (top.declaration_bytes != 0) return false;
  const std::string_view name = top.qualified_name;
  const std::string_view unread = reader.chain_->input->unread();
  const std::size_t bytes = name.size() + 3;
  if (unread.size() < bytes || unread[0] != '<' || unread[1] != '/' || unread[bytes - 1] != '>' ||
      !PlainTag::plain_equal(unread.substr(2, name.size()), name) || name.size() > tok.work_capacity() ||
      bytes + 1 > budget.remaining()) {
    return false;
  }
  std::uint64_t allowance = 0;
  if (__builtin_add_overflow(budget.remaining(), reader.event_buffer_charged_, &allowance)) allowance = UINT64_MAX;
  XmlPartInput& input = *reader.chain_->input;
  input.set_allowance(allowance, budget.limit);
  if (reader.close_scope_at_next_pull_) {
    reader.scopes_.close_scope(*reader.close_scope_at_next_pull_);
    reader.close_scope_at_next_pull_.reset();
  }
  reader.attributes_.clear();
  reader.value_pool_.clear();
  input.consume(bytes);
  const std::size_t colon = name.find(':');
  const std::uint64_t charge = top.name_charge;
  const std::size_t scope_mark = top.scope_mark;
  // The local name stays valid past the pop: the event's name is the tag's
  // bytes in the input buffer, as the tokenizer's would be.
  local_name = colon == std::string_view::npos ? unread.substr(2, name.size())
                                               : unread.substr(2 + colon + 1, name.size() - colon - 1);
  reader.stack_.pop_back();
  release_budget_bytes(budget, charge);
  reader.stack_names_charged_ -= std::min(reader.stack_names_charged_, charge);
  reader.close_scope_at_next_pull_ = scope_mark;
  return true;
}

}  // namespace tovren::xml
