// The strict pull tokenizer (see xml_tokenizer.h). Tokens that lie whole in
// the current offer are scanned in place against small stop tables; the rest
// are read by runs into the working buffer across refills, and comments and
// processing instructions byte by byte.
#include "parser/xml/xml_tokenizer.h"

#include <algorithm>
#include <array>
#include <cstring>

#include "parser/xml/xml_chars.h"

namespace tovren::xml {
namespace {

using StopTable = std::array<bool, 256>;

constexpr StopTable make_stops(std::string_view stops) {
  StopTable t{};
  // The cast to unsigned char keeps a byte of 0x80 or more from becoming a negative index where
  // char is signed; each lookup in these tables casts the same way.
  for (char c : stops) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr StopTable kTextStops = make_stops("<&");
constexpr StopTable kRefStops = make_stops(";<&");
// A start tag's name and an attribute's name end at the same set, so "/", "=", "<" or a quote can
// never be part of either.
constexpr StopTable kNameStops = make_stops(" \t\r\n/>=<\"'");
// Narrower than kNameStops: "/", "=" and quotes do not end an end tag's name, so "</a/>" gives the
// name "a/" and not a fault here.
constexpr StopTable kEndNameStops = make_stops(" \t\r\n><");
constexpr StopTable kPiTargetStops = make_stops(" \t\r\n?");
// "<" stops a value as well as its quote, because a raw "<" is not allowed in an attribute value:
// both ways refuse the tag when the stop found is not the quote.
constexpr StopTable kDoubleQuoteStops = make_stops("\"<");
constexpr StopTable kSingleQuoteStops = make_stops("'<");
// The bytes that make a value as written differ from its normalised form: a reference, or white
// space other than a plain space.
constexpr StopTable kNormalisingBytes = make_stops("&\t\n\r");

// The buffer of the copying way's reads: its runs end at the multiples of
// this many bytes of the stream.
constexpr std::size_t kCopyBuffer = 256;

constexpr bool is_xml_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Any mix of letter case counts, so a target "XML" or "Xml" is classed as a declaration and not as
// an ordinary processing instruction.
bool iequals_xml(std::string_view s) {
  return s.size() == 3 && (s[0] == 'x' || s[0] == 'X') && (s[1] == 'm' || s[1] == 'M') &&
         (s[2] == 'l' || s[2] == 'L');
}

bool is_declaration_name(std::string_view name) { return name == "xmlns" || name.starts_with("xmlns:"); }

// Gives e when no stop is found. For the callers working on an offer this means "not known yet",
// since the token may go on in the next offer.
const char* scan_stops(const StopTable& stops, const char* p, const char* e) {
  while (p != e && !stops[static_cast<unsigned char>(*p)]) ++p;
  return p;
}

}  // namespace

// Walks attribute text that scan_tag or read_tag has already accepted, so the "=" and the quotes
// are stepped over without a test; other text must not be given to it. With ` a="1"` the name is
// taken at 1, the quote at 3, the value at 4 up to 5, and pos_ ends at 6, the size, so the
// following call gives false.
bool RawAttributeCursor::next(RawAttribute& out) {
  auto skip_ws = [&] {
    while (pos_ < text_.size() && is_xml_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
  };
  skip_ws();
  if (pos_ >= text_.size()) return false;
  const std::size_t name_start = pos_;
  while (pos_ < text_.size() && !kNameStops[static_cast<unsigned char>(text_[pos_])]) ++pos_;
  out.name = text_.substr(name_start, pos_ - name_start);
  skip_ws();
  ++pos_;  // "="
  skip_ws();
  const char quote = text_[pos_++];
  const std::size_t value_start = pos_;
  const auto value_end = text_.find(quote, value_start);
  out.value = text_.substr(value_start, value_end - value_start);
  out.needs_normalising = false;
  for (char c : out.value) out.needs_normalising = out.needs_normalising || kNormalisingBytes[static_cast<unsigned char>(c)];
  pos_ = value_end + 1;
  return true;
}

// Gives back the whole current offer, not just the part before p_, so it may be called only when
// p_ has reached e_. Views into the old offer must not be used afterwards, which is why tokens
// that span offers are copied into work_. The result is the first byte of the new offer, not yet
// taken, or kEnd or kFailed.
int XmlTokenizer::refill() {
  if (b_ != nullptr) input_->consume(static_cast<std::size_t>(e_ - b_));
  b_ = p_ = e_ = nullptr;
  std::span<const char> offered;
  if (!input_->fill(offered)) return kFailed;
  if (offered.empty()) return kEnd;
  offer_offset_ = input_->stream_offset();
  b_ = p_ = offered.data();
  e_ = b_ + offered.size();
  return static_cast<unsigned char>(*p_);
}

// Consumes only up to p_, so the bytes after the token are offered again on the next fill. A token
// scanned in place still points into the consumed bytes and relies on them staying put until then.
void XmlTokenizer::release_offer() {
  if (b_ != nullptr) input_->consume(static_cast<std::size_t>(p_ - b_));
  b_ = p_ = e_ = nullptr;
}

namespace {

// Appends bytes to `work` until one in `stops`; gives that byte (not taken),
// or kEnd / kFailed.
template <typename Peek>
int take_until(const StopTable& stops, const char*& p, const char*& e, std::vector<char>& work,
               Peek&& peek) {
  // p and e are references to the tokenizer's own pointers, so the refill behind peek moves them
  // to the new offer and the loop scans on from there. The byte peek returns is not appended here;
  // the next scan meets it again, as it may itself be a stop.
  for (;;) {
    const char* q = scan_stops(stops, p, e);
    work.insert(work.end(), p, q);
    p = q;
    if (q != e) return static_cast<unsigned char>(*q);
    const int c = peek();
    if (c < 0) return c;
  }
}

}  // namespace

// Each token is first tried in place, then by copying. A scan that gives false is no verdict: the
// token may cross the end of the offer or be malformed, and only the read_ methods tell which. All
// results of the previous token are dropped first, and work_ keeps its capacity through clear().
TokenFault XmlTokenizer::next(TokenKind& kind) {
  work_.clear();
  text_ = name_ = attribute_text_ = tag_content_ = {};
  attribute_count_ = 0;
  pi_target_ = 0;
  list_.clear();
  listed_ = true;
  declares_ = false;
  TokenFault fault;
  const int c = peek();
  if (c == kFailed) {
    fault = TokenFault::ReadFailed;
  } else if (c == kEnd) {
    kind = TokenKind::Eof;
    fault = TokenFault::None;
  } else {
    // The token's place in the whole stream, taken before p_ moves; account_token derives from it
    // where the copied runs would be split.
    token_offset_ = offer_offset_ + static_cast<std::uint64_t>(p_ - b_);
    if (c == '<') {
      const char* start = p_;
      ++p_;
      bool done = false;
      if (p_ != e_ && *p_ == '/') {
        ++p_;
        done = scan_end_tag();
        if (done) kind = TokenKind::EndTag;
      } else if (p_ != e_ && *p_ != '?' && *p_ != '!') {
        done = scan_tag(kind);
      }
      if (done) {
        fault = TokenFault::None;
      } else {
        // The failed scan may have stepped over "/" or counted some attributes. Going back to the
        // byte after "<" and clearing the attribute state keeps read_markup from losing a byte or
        // counting attributes twice.
        p_ = start + 1;
        attribute_count_ = 0;
        list_.clear();
        listed_ = true;
        declares_ = false;
        fault = read_markup(kind);
      }
    } else if (c == '&') {
      ++p_;
      kind = TokenKind::Reference;
      fault = scan_reference() ? TokenFault::None : read_reference();
    } else {
      kind = TokenKind::Text;
      fault = scan_text() ? TokenFault::None : read_text();
    }
    if (fault == TokenFault::None) account_token(kind);
  }
  // Done on every path, failures included, so that no offer is held between calls and the input
  // can be consumed directly by others, as the plain-element readers do.
  release_offer();
  return fault;
}

// --- In place ----------------------------------------------------------------

void XmlTokenizer::add_attribute(const RawAttribute& a) {
  // The count and declares_ cover every attribute, even once the list is given up, so both must be
  // updated before the early return.
  ++attribute_count_;
  declares_ = declares_ || is_declaration_name(a.name);
  if (!listed_) return;
  // The list is all or nothing: one attribute more than kListedAttributes empties it and clears
  // listed_, and the attributes must then be walked from attribute_text_ with a
  // RawAttributeCursor.
  if (list_.size() == kListedAttributes) {
    listed_ = false;
    list_.clear();
    return;
  }
  list_.push_back(a);
}

// Expects p_ just after "<". For `c r="A1"/>` it sets tag_content_ to `c r="A1"`, name_ to "c" and
// attribute_text_ to ` r="A1"`, with the kind EmptyTag. On false p_ has not moved, but attributes
// may already have been added, which next() undoes.
bool XmlTokenizer::scan_tag(TokenKind& kind) {
  const char* const content = p_;
  const char* q = scan_stops(kNameStops, p_, e_);
  if (q == e_ || q == content) return false;
  const char* const name_end = q;
  for (;;) {
    bool had_space = false;
    while (q != e_ && is_xml_space(static_cast<unsigned char>(*q))) {
      had_space = true;
      ++q;
    }
    if (q == e_) return false;
    const char c = *q;
    if (c == '>' || c == '/') {
      const char* const content_end = q;
      if (c == '/') {
        if (q + 1 == e_ || q[1] != '>') return false;
        q += 2;
        kind = TokenKind::EmptyTag;
      } else {
        ++q;
        kind = TokenKind::StartTag;
      }
      tag_content_ = std::string_view(content, static_cast<std::size_t>(content_end - content));
      name_ = std::string_view(content, static_cast<std::size_t>(name_end - content));
      attribute_text_ = tag_content_.substr(name_.size());
      p_ = q;
      return true;
    }
    // White space must come before each attribute, so `a="1"b="2"` is refused, and a stop byte
    // here would mean an empty name.
    if (!had_space || kNameStops[static_cast<unsigned char>(c)]) return false;
    RawAttribute a;
    const char* const attribute_name = q;
    q = scan_stops(kNameStops, q, e_);
    if (q == e_) return false;
    a.name = std::string_view(attribute_name, static_cast<std::size_t>(q - attribute_name));
    while (q != e_ && is_xml_space(static_cast<unsigned char>(*q))) ++q;
    if (q == e_ || *q != '=') return false;
    ++q;
    while (q != e_ && is_xml_space(static_cast<unsigned char>(*q))) ++q;
    if (q == e_ || (*q != '"' && *q != '\'')) return false;
    const char quote = *q++;
    const char* const value = q;
    const StopTable& stops = quote == '"' ? kDoubleQuoteStops : kSingleQuoteStops;
    bool normalising = false;
    while (q != e_ && !stops[static_cast<unsigned char>(*q)]) {
      normalising = normalising || kNormalisingBytes[static_cast<unsigned char>(*q)];
      ++q;
    }
    if (q == e_ || *q != quote) return false;
    a.value = std::string_view(value, static_cast<std::size_t>(q - value));
    a.needs_normalising = normalising;
    ++q;
    add_attribute(a);
  }
}

bool XmlTokenizer::scan_end_tag() {
  const char* const name = p_;
  const char* q = scan_stops(kEndNameStops, p_, e_);
  if (q == e_ || q == name) return false;
  const char* const name_end = q;
  while (q != e_ && is_xml_space(static_cast<unsigned char>(*q))) ++q;
  if (q == e_ || *q != '>') return false;
  name_ = std::string_view(name, static_cast<std::size_t>(name_end - name));
  p_ = q + 1;
  return true;
}

bool XmlTokenizer::scan_text() {
  const char* const start = p_;
  const char* const q = scan_stops(kTextStops, p_, e_);
  // Text that runs to the end of the offer may continue in the next one, so it is left to
  // read_text even when the input ends there.
  if (q == e_) return false;
  const std::string_view t(start, static_cast<std::size_t>(q - start));
  // "]]>" may not appear in character data: the copying way refuses it.
  if (t.find("]]>") != std::string_view::npos) return false;
  text_ = t;
  p_ = q;
  return true;
}

// text_ becomes what lies between "&" and ";", so "&amp;" gives "amp". The name is not looked up
// here, and "&;" gives an empty text_.
bool XmlTokenizer::scan_reference() {
  const char* const start = p_;
  const char* const q = scan_stops(kRefStops, p_, e_);
  if (q == e_ || *q != ';') {
    p_ = start;
    return false;
  }
  text_ = std::string_view(start, static_cast<std::size_t>(q - start));
  p_ = q + 1;
  return true;
}

// --- Copying -------------------------------------------------------------------

void XmlTokenizer::list_attributes(std::string_view attribute_text) {
  // read_tag has already counted the attributes and add_attribute counts them again, so the count
  // is set aside and put back. The list can be built only once the tag is complete: its views
  // point into work_, which may move while it grows.
  const std::size_t counted = attribute_count_;
  attribute_count_ = 0;
  RawAttributeCursor cursor(attribute_text);
  RawAttribute a;
  while (cursor.next(a)) add_attribute(a);
  attribute_count_ = counted;
}

// The end of the input is a normal end of text here, unlike in the other read_ methods; the stop
// byte is left for the next token. The search for "]]>" runs over the whole copy, so one split
// between two offers is found too.
TokenFault XmlTokenizer::read_text() {
  const int c = take_until(kTextStops, p_, e_, work_, [this] { return refill(); });
  if (c == kFailed) return TokenFault::ReadFailed;
  // "]]>" may not appear in character data.
  const std::string_view t(work_.data(), work_.size());
  if (t.find("]]>") != std::string_view::npos) return TokenFault::Malformed;
  text_ = t;
  return TokenFault::None;
}

TokenFault XmlTokenizer::read_reference() {
  const int c = take_until(kRefStops, p_, e_, work_, [this] { return refill(); });
  if (c == kFailed) return TokenFault::ReadFailed;
  // Covers "<", a second "&" and the end of the input, each of which means that the reference was
  // never closed.
  if (c != ';') return TokenFault::Malformed;
  ++p_;
  text_ = std::string_view(work_.data(), work_.size());
  return TokenFault::None;
}

TokenFault XmlTokenizer::expect_literal(std::string_view word) {
  for (char w : word) {
    const int c = peek();
    if (c == kFailed) return TokenFault::ReadFailed;
    // kEnd is negative and equals no byte value, so input ending inside the word is malformed. A
    // byte that does not match is not taken.
    if (c != static_cast<unsigned char>(w)) return TokenFault::Malformed;
    ++p_;
  }
  return TokenFault::None;
}

TokenFault XmlTokenizer::skip_until(std::string_view terminator, bool keep) {
  // The last bytes read, to find the terminator across buffer refills.
  char window[4] = {0, 0, 0, 0};
  // The terminator must fit the four bytes of window; the callers pass two or three.
  const std::size_t n = terminator.size();
  std::size_t seen = 0;
  for (;;) {
    const int c = peek();
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c == kEnd) return TokenFault::Malformed;
    ++p_;
    if (keep) work_.push_back(static_cast<char>(c));
    // Sliding by one byte finds a terminator that overlaps a false start: in "--->" the window
    // holds "---" and then "-->". Matching that restarted after a mismatch could miss it.
    for (std::size_t i = 0; i + 1 < n; ++i) window[i] = window[i + 1];
    window[n - 1] = static_cast<char>(c);
    // Only bytes read by this call count towards a match, so the dashes that open a comment cannot
    // also close it: "<!-->" is still open.
    if (seen < n) ++seen;
    if (seen == n && std::string_view(window, n) == terminator) break;
  }
  // With keep set the terminator was appended too, and is cut off here; account_token adds 3 to a
  // CDATA section's size for it.
  if (keep) work_.resize(work_.size() - n);
  return TokenFault::None;
}

TokenFault XmlTokenizer::read_markup(TokenKind& kind) {
  const int c = peek();
  if (c == kFailed) return TokenFault::ReadFailed;
  if (c == '/') {
    ++p_;
    kind = TokenKind::EndTag;
    return read_end_tag();
  }
  if (c == '?') {
    ++p_;
    return read_pi(kind);
  }
  if (c == '!') {
    ++p_;
    const int d = peek();
    if (d == kFailed) return TokenFault::ReadFailed;
    if (d == '-') {
      // The "-" was only peeked, so both dashes are still to be matched; "[CDATA[" below includes
      // its first bracket for the same reason.
      if (auto f = expect_literal("--"); f != TokenFault::None) return f;
      kind = TokenKind::Comment;
      return skip_until("-->", false);
    }
    if (d == '[') {
      if (auto f = expect_literal("[CDATA["); f != TokenFault::None) return f;
      kind = TokenKind::CData;
      if (auto f = skip_until("]]>", true); f != TokenFault::None) return f;
      text_ = std::string_view(work_.data(), work_.size());
      return TokenFault::None;
    }
    if (auto f = expect_literal("DOCTYPE"); f != TokenFault::None) return f;
    // The token ends right after the word and the rest of the declaration stays unread, so the
    // caller has to stop at this token.
    kind = TokenKind::Doctype;
    return TokenFault::None;
  }
  return read_tag(kind);
}

TokenFault XmlTokenizer::read_end_tag() {
  const auto refill_fn = [this] { return refill(); };
  int c = take_until(kEndNameStops, p_, e_, work_, refill_fn);
  if (c == kFailed) return TokenFault::ReadFailed;
  if (work_.empty()) return TokenFault::Malformed;
  // The view can be taken before the tag is finished because the white space that follows is
  // skipped and not appended, so work_ does not grow again.
  name_ = std::string_view(work_.data(), work_.size());
  while (is_xml_space(c)) {
    ++p_;
    c = peek();
  }
  if (c == kFailed) return TokenFault::ReadFailed;
  if (c != '>') return TokenFault::Malformed;
  ++p_;
  return TokenFault::None;
}

// Only the target's length is kept, for account_token; the content is checked for its end and
// dropped. As the target must be an NCName, one with a colon is malformed.
TokenFault XmlTokenizer::read_pi(TokenKind& kind) {
  const auto refill_fn = [this] { return refill(); };
  const int c = take_until(kPiTargetStops, p_, e_, work_, refill_fn);
  if (c == kFailed) return TokenFault::ReadFailed;
  if (c == kEnd) return TokenFault::Malformed;
  const std::string_view target(work_.data(), work_.size());
  if (!is_ncname(target)) return TokenFault::Malformed;
  kind = iequals_xml(target) ? TokenKind::XmlDecl : TokenKind::Pi;
  pi_target_ = target.size();
  // A "?" directly after the target must be followed by ">"; otherwise white space ended the
  // target and the content runs up to "?>".
  if (c == '?') {
    ++p_;
    if (auto f = expect_literal(">"); f != TokenFault::None) return f;
  } else if (auto f = skip_until("?>", false); f != TokenFault::None) {
    return f;
  }
  work_.clear();
  return TokenFault::None;
}

// Copies the bytes between "<" and ">" or "/>" unchanged, so the views it sets have the same
// content as those of scan_tag. Until the tag is complete the parts are remembered as sizes, not
// views, because an append may move work_. Throughout, c is the next byte, peeked but not taken.
TokenFault XmlTokenizer::read_tag(TokenKind& kind) {
  const auto refill_fn = [this] { return refill(); };
  int c = take_until(kNameStops, p_, e_, work_, refill_fn);
  if (c == kFailed) return TokenFault::ReadFailed;
  if (work_.empty() || c == kEnd) return TokenFault::Malformed;
  const std::size_t name_end = work_.size();
  for (;;) {
    // White space between the parts of the tag is kept for the attribute
    // cursor, which walks the same bytes again.
    bool had_space = false;
    while (is_xml_space(c)) {
      had_space = true;
      work_.push_back(static_cast<char>(c));
      ++p_;
      c = peek();
    }
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c == '>' || c == '/') {
      ++p_;
      if (c == '/') {
        if (auto f = expect_literal(">"); f != TokenFault::None) return f;
        kind = TokenKind::EmptyTag;
      } else {
        kind = TokenKind::StartTag;
      }
      tag_content_ = std::string_view(work_.data(), work_.size());
      name_ = tag_content_.substr(0, name_end);
      attribute_text_ = tag_content_.substr(name_end);
      list_attributes(attribute_text_);
      return TokenFault::None;
    }
    // kEnd has to be tested before the table lookup, since the cast would turn it into the index
    // of an unrelated byte.
    if (c == kEnd || !had_space || kNameStops[static_cast<unsigned char>(c)]) return TokenFault::Malformed;
    // Attribute name.
    const std::size_t name_start = work_.size();
    c = take_until(kNameStops, p_, e_, work_, refill_fn);
    if (c == kFailed) return TokenFault::ReadFailed;
    if (work_.size() == name_start) return TokenFault::Malformed;
    while (is_xml_space(c)) {
      work_.push_back(static_cast<char>(c));
      ++p_;
      c = peek();
    }
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c != '=') return TokenFault::Malformed;
    work_.push_back('=');
    ++p_;
    c = peek();
    while (is_xml_space(c)) {
      work_.push_back(static_cast<char>(c));
      ++p_;
      c = peek();
    }
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c != '"' && c != '\'') return TokenFault::Malformed;
    const char quote = static_cast<char>(c);
    work_.push_back(quote);
    ++p_;
    c = take_until(quote == '"' ? kDoubleQuoteStops : kSingleQuoteStops, p_, e_, work_, refill_fn);
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c != quote) return TokenFault::Malformed;
    work_.push_back(quote);
    ++p_;
    ++attribute_count_;
    c = peek();
  }
}

// --- The charged capacity of the working buffer -------------------------------

// One append of n bytes to a vector of model_size_ bytes: the vector grows
// to size + max(size, n) when n does not fit (the standard library's rule
// for both a range insert and a push_back).
void XmlTokenizer::model_append(std::size_t n) {
  if (n == 0) return;
  // From an empty model, a run of 10 bytes sets the capacity to 10; one byte more gives 10 +
  // max(10, 1) = 20, and nothing changes until the size passes 20.
  if (model_size_ + n > model_capacity_) model_capacity_ = model_size_ + std::max(model_size_, n);
  model_size_ += n;
}

// A run of n bytes from stream offset `offset`, appended piece by piece up
// to each boundary of the 256-byte buffer.
void XmlTokenizer::model_run(std::uint64_t offset, std::size_t n) {
  // The split can change the result: 100 bytes at offset 200 are appended as 56 and 44, so an
  // empty model grows to 56 and then 112, where a single append would give 100.
  while (n > 0) {
    const std::size_t room = kCopyBuffer - static_cast<std::size_t>(offset % kCopyBuffer);
    const std::size_t piece = std::min(room, n);
    model_append(piece);
    offset += piece;
    n -= piece;
  }
}

// A tag's content from stream offset `offset`: names and values as runs,
// every other byte (white space, "=", quotes) pushed alone.
void XmlTokenizer::model_tag(std::uint64_t offset, std::string_view content) {
  // content must be a tag already accepted, with no byte left out, so that index i lies at stream
  // offset `offset` + i. From an empty model and away from a buffer boundary, `c r="A1"` is
  // appended as 1, 1, 1, 1, 1, 2 and 1 bytes, and the capacity goes 1, 2, 4, 8.
  std::size_t i = static_cast<std::size_t>(scan_stops(kNameStops, content.data(), content.data() + content.size()) -
                                           content.data());
  model_run(offset, i);
  const std::size_t n = content.size();
  while (i < n) {
    while (i < n && is_xml_space(static_cast<unsigned char>(content[i]))) {
      model_append(1);
      ++i;
    }
    if (i >= n) break;
    const std::size_t name = i;
    while (i < n && !kNameStops[static_cast<unsigned char>(content[i])]) ++i;
    model_run(offset + name, i - name);
    while (i < n && content[i] != '=') {  // white space, then "="
      model_append(1);
      ++i;
    }
    model_append(1);  // "="
    ++i;
    while (i < n && is_xml_space(static_cast<unsigned char>(content[i]))) {
      model_append(1);
      ++i;
    }
    const char quote = content[i];
    model_append(1);
    ++i;
    const std::size_t value = i;
    while (i < n && content[i] != quote) ++i;
    model_run(offset + value, i - value);
    model_append(1);
    ++i;
  }
}

// Works out the capacity that copying the token would have needed, from its bytes and stream
// offset alone, so the figure is the same whether the token was scanned in place or copied, and
// however the input was cut into offers.
void XmlTokenizer::account_token(TokenKind kind) {
  // The largest size the copy reaches; the capacity moves only beyond it.
  std::size_t largest = 0;
  switch (kind) {
    case TokenKind::Text:
    case TokenKind::Reference:
      largest = text_.size();
      break;
    case TokenKind::CData:
      largest = text_.size() + 3;
      break;
    case TokenKind::StartTag:
    case TokenKind::EmptyTag:
      largest = tag_content_.size();
      break;
    case TokenKind::EndTag:
      largest = name_.size();
      break;
    case TokenKind::Pi:
    case TokenKind::XmlDecl:
      largest = pi_target_;
      break;
    case TokenKind::Comment:
    case TokenKind::Doctype:
    case TokenKind::Eof:
      return;
  }
  // The capacity never shrinks and a copy that fits cannot raise it, so for most short tokens the
  // walk below is skipped.
  if (largest <= model_capacity_) return;
  // Each token starts with an emptied buffer that keeps its capacity, as work_.clear() leaves it.
  model_size_ = 0;
  switch (kind) {
    case TokenKind::Text:
      model_run(token_offset_, text_.size());
      break;
    case TokenKind::Reference:
      model_run(token_offset_ + 1, text_.size());
      break;
    case TokenKind::CData:
      // skip_until pushes CDATA bytes singly, so the growth is by doubling and the offset plays no
      // part: 5 bytes of text make 8 pushes, and an empty model ends at 8.
      for (std::size_t i = 0; i < text_.size() + 3; ++i) model_append(1);
      break;
    case TokenKind::StartTag:
    case TokenKind::EmptyTag:
      model_tag(token_offset_ + 1, tag_content_);
      break;
    case TokenKind::EndTag:
      // The offset skips the two bytes "</", as it skips "<?" below and the single "<" or "&"
      // above.
      model_run(token_offset_ + 2, name_.size());
      break;
    case TokenKind::Pi:
    case TokenKind::XmlDecl:
      model_run(token_offset_ + 2, pi_target_);
      break;
    default:
      break;
  }
  model_size_ = 0;
}

}  // namespace tovren::xml
