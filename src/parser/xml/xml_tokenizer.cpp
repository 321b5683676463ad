// The strict pull tokenizer (see xml_tokenizer.h). Bytes are scanned in runs
// against small stop tables and appended to the working buffer a run at a
// time; only comments and processing instructions are walked byte by byte.
#include "parser/xml/xml_tokenizer.h"

#include <array>

#include "parser/xml/xml_chars.h"

namespace tovren::xml {
namespace {

using StopTable = std::array<bool, 256>;

constexpr StopTable make_stops(std::string_view stops) {
  StopTable t{};
  for (char c : stops) t[static_cast<unsigned char>(c)] = true;
  return t;
}

constexpr StopTable kTextStops = make_stops("<&");
constexpr StopTable kRefStops = make_stops(";<&");
constexpr StopTable kNameStops = make_stops(" \t\r\n/>=<\"'");
constexpr StopTable kEndNameStops = make_stops(" \t\r\n><");
constexpr StopTable kPiTargetStops = make_stops(" \t\r\n?");
constexpr StopTable kDoubleQuoteStops = make_stops("\"<");
constexpr StopTable kSingleQuoteStops = make_stops("'<");

constexpr bool is_space(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

bool iequals_xml(std::string_view s) {
  return s.size() == 3 && (s[0] == 'x' || s[0] == 'X') && (s[1] == 'm' || s[1] == 'M') &&
         (s[2] == 'l' || s[2] == 'L');
}

}  // namespace

bool RawAttributeCursor::next(RawAttribute& out) {
  auto skip_ws = [&] {
    while (pos_ < text_.size() && is_space(static_cast<unsigned char>(text_[pos_]))) ++pos_;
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
  pos_ = value_end + 1;
  return true;
}

int XmlTokenizer::refill() {
  if (b_ != nullptr) input_->consume(static_cast<std::size_t>(e_ - b_));
  b_ = p_ = e_ = nullptr;
  std::span<const char> offered;
  if (!input_->fill(offered)) return kFailed;
  if (offered.empty()) return kEnd;
  b_ = p_ = offered.data();
  e_ = b_ + offered.size();
  return static_cast<unsigned char>(*p_);
}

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
  for (;;) {
    const char* q = p;
    while (q != e && !stops[static_cast<unsigned char>(*q)]) ++q;
    work.insert(work.end(), p, q);
    p = q;
    if (q != e) return static_cast<unsigned char>(*q);
    const int c = peek();
    if (c < 0) return c;
  }
}

}  // namespace

TokenFault XmlTokenizer::next(TokenKind& kind) {
  work_.clear();
  name_end_ = 0;
  attribute_count_ = 0;
  TokenFault fault;
  const int c = peek();
  if (c == kFailed) {
    fault = TokenFault::ReadFailed;
  } else if (c == kEnd) {
    kind = TokenKind::Eof;
    fault = TokenFault::None;
  } else if (c == '<') {
    ++p_;
    fault = read_markup(kind);
  } else if (c == '&') {
    ++p_;
    kind = TokenKind::Reference;
    fault = read_reference();
  } else {
    kind = TokenKind::Text;
    fault = read_text();
  }
  release_offer();
  return fault;
}

TokenFault XmlTokenizer::read_text() {
  const int c = take_until(kTextStops, p_, e_, work_, [this] { return refill(); });
  if (c == kFailed) return TokenFault::ReadFailed;
  // "]]>" may not appear in character data.
  const std::string_view t = text();
  if (t.find("]]>") != std::string_view::npos) return TokenFault::Malformed;
  return TokenFault::None;
}

TokenFault XmlTokenizer::read_reference() {
  const int c = take_until(kRefStops, p_, e_, work_, [this] { return refill(); });
  if (c == kFailed) return TokenFault::ReadFailed;
  if (c != ';') return TokenFault::Malformed;
  ++p_;
  return TokenFault::None;
}

TokenFault XmlTokenizer::expect_literal(std::string_view word) {
  for (char w : word) {
    const int c = peek();
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c != static_cast<unsigned char>(w)) return TokenFault::Malformed;
    ++p_;
  }
  return TokenFault::None;
}

TokenFault XmlTokenizer::skip_until(std::string_view terminator, bool keep) {
  // The last bytes read, to find the terminator across buffer refills.
  char window[4] = {0, 0, 0, 0};
  const std::size_t n = terminator.size();
  std::size_t seen = 0;
  for (;;) {
    const int c = peek();
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c == kEnd) return TokenFault::Malformed;
    ++p_;
    if (keep) work_.push_back(static_cast<char>(c));
    for (std::size_t i = 0; i + 1 < n; ++i) window[i] = window[i + 1];
    window[n - 1] = static_cast<char>(c);
    if (seen < n) ++seen;
    if (seen == n && std::string_view(window, n) == terminator) break;
  }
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
      if (auto f = expect_literal("--"); f != TokenFault::None) return f;
      kind = TokenKind::Comment;
      return skip_until("-->", false);
    }
    if (d == '[') {
      if (auto f = expect_literal("[CDATA["); f != TokenFault::None) return f;
      kind = TokenKind::CData;
      return skip_until("]]>", true);
    }
    if (auto f = expect_literal("DOCTYPE"); f != TokenFault::None) return f;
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
  name_end_ = work_.size();
  while (is_space(c)) {
    ++p_;
    c = peek();
  }
  if (c == kFailed) return TokenFault::ReadFailed;
  if (c != '>') return TokenFault::Malformed;
  ++p_;
  return TokenFault::None;
}

TokenFault XmlTokenizer::read_pi(TokenKind& kind) {
  const auto refill_fn = [this] { return refill(); };
  const int c = take_until(kPiTargetStops, p_, e_, work_, refill_fn);
  if (c == kFailed) return TokenFault::ReadFailed;
  if (c == kEnd) return TokenFault::Malformed;
  const std::string_view target = text();
  if (!is_ncname(target)) return TokenFault::Malformed;
  kind = iequals_xml(target) ? TokenKind::XmlDecl : TokenKind::Pi;
  if (c == '?') {
    ++p_;
    if (auto f = expect_literal(">"); f != TokenFault::None) return f;
  } else if (auto f = skip_until("?>", false); f != TokenFault::None) {
    return f;
  }
  work_.clear();
  return TokenFault::None;
}

TokenFault XmlTokenizer::read_tag(TokenKind& kind) {
  const auto refill_fn = [this] { return refill(); };
  int c = take_until(kNameStops, p_, e_, work_, refill_fn);
  if (c == kFailed) return TokenFault::ReadFailed;
  if (work_.empty() || c == kEnd) return TokenFault::Malformed;
  name_end_ = work_.size();
  for (;;) {
    // White space between the parts of the tag is kept for the attribute
    // cursor, which walks the same bytes again.
    bool had_space = false;
    while (is_space(c)) {
      had_space = true;
      work_.push_back(static_cast<char>(c));
      ++p_;
      c = peek();
    }
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c == '>') {
      ++p_;
      kind = TokenKind::StartTag;
      return TokenFault::None;
    }
    if (c == '/') {
      ++p_;
      if (auto f = expect_literal(">"); f != TokenFault::None) return f;
      kind = TokenKind::EmptyTag;
      return TokenFault::None;
    }
    if (c == kEnd || !had_space || kNameStops[static_cast<unsigned char>(c)]) return TokenFault::Malformed;
    // Attribute name.
    const std::size_t name_start = work_.size();
    c = take_until(kNameStops, p_, e_, work_, refill_fn);
    if (c == kFailed) return TokenFault::ReadFailed;
    if (work_.size() == name_start) return TokenFault::Malformed;
    while (is_space(c)) {
      work_.push_back(static_cast<char>(c));
      ++p_;
      c = peek();
    }
    if (c == kFailed) return TokenFault::ReadFailed;
    if (c != '=') return TokenFault::Malformed;
    work_.push_back('=');
    ++p_;
    c = peek();
    while (is_space(c)) {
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

}  // namespace tovren::xml
