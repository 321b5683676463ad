// The strict pull tokenizer under the XML event reader: one raw token per
// pull, read through a small buffered input (never the whole part). It only
// splits the byte stream: tags into names and raw attribute text, text runs,
// references, CDATA sections, comments, processing instructions, the document
// type declaration. Every document rule (one root, matched tags, entities,
// characters, namespaces) is the event reader's; the tokenizer refuses only
// what it cannot split.
//
// Invariants: the bytes of the current token sit in the working buffer, which
// is emptied (not freed) at every pull; a token's bytes are consumed from the
// input as they are read, and unread offered bytes are never consumed, so the
// input's per-token byte count is exact. The working buffer's capacity is
// uncharged while a token is read; its owner settles the charge after each
// pull (the input's per-pull allowance bounds how far it can grow first).
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

namespace tovren::xml {

// The buffered input the tokenizer reads from.
class TokenInput {
 public:
  virtual ~TokenInput() = default;
  // Offers the next unread bytes (an empty span at the end of the input), or
  // false on a read failure, which the input keeps for its owner.
  virtual bool fill(std::span<const char>& offered) = 0;
  // Marks n bytes of the last offer as used.
  virtual void consume(std::size_t n) = 0;
};

enum class TokenKind : std::uint8_t {
  Text,        // text(): raw character data up to "<" or "&"
  CData,       // text(): the section's content
  Reference,   // text(): the name between "&" and ";"
  StartTag,    // name(), attributes()
  EmptyTag,    // name(), attributes()
  EndTag,      // name(), trailing white space trimmed
  Comment,     // nothing kept
  Pi,          // nothing kept; target other than xml
  XmlDecl,     // a processing instruction whose target is "xml" in any case
  Doctype,     // "<!DOCTYPE" was seen; nothing more is read
  Eof,
};

enum class TokenFault : std::uint8_t {
  None,
  Malformed,    // a structure the tokenizer cannot split
  ReadFailed,   // the input failed; the input holds the error
};

// One attribute as written: its qualified name and its raw value (between
// the quotes, references and white space untouched).
struct RawAttribute {
  std::string_view name;
  std::string_view value;
};

// Walks the raw attribute text of the current tag (already checked by the
// tokenizer); valid until the next pull.
class RawAttributeCursor {
 public:
  RawAttributeCursor() = default;
  explicit RawAttributeCursor(std::string_view text) : text_(text) {}
  bool next(RawAttribute& out);

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

class XmlTokenizer {
 public:
  // `input` must outlive the tokenizer.
  explicit XmlTokenizer(TokenInput& input) : input_(&input) {}
  XmlTokenizer(const XmlTokenizer&) = delete;
  XmlTokenizer& operator=(const XmlTokenizer&) = delete;

  // Reads one token. On a fault nothing of the token is valid.
  TokenFault next(TokenKind& kind);

  std::string_view text() const { return {work_.data(), work_.size()}; }
  std::string_view name() const { return {work_.data(), name_end_}; }
  RawAttributeCursor attributes() const {
    return RawAttributeCursor(std::string_view(work_.data(), work_.size()).substr(name_end_));
  }
  // Number of attributes of the current tag.
  std::size_t attribute_count() const { return attribute_count_; }

  // The working buffer's capacity in bytes (for its owner's charge).
  std::size_t work_capacity() const { return work_.capacity(); }
  // Frees the working buffer.
  void free_work() {
    work_.clear();
    work_.shrink_to_fit();
  }

 private:
  // Input access: -1 at the end of the input, -2 on a read failure.
  static constexpr int kEnd = -1;
  static constexpr int kFailed = -2;
  int peek() {
    if (p_ != e_) return static_cast<unsigned char>(*p_);
    return refill();
  }
  int refill();
  void release_offer();

  TokenFault read_text();
  TokenFault read_reference();
  TokenFault read_markup(TokenKind& kind);
  TokenFault read_tag(TokenKind& kind);
  TokenFault read_end_tag();
  TokenFault read_pi(TokenKind& kind);
  TokenFault skip_until(std::string_view terminator, bool keep);
  TokenFault expect_literal(std::string_view word);

  TokenInput* input_;
  const char* b_ = nullptr;  // start of the current offer
  const char* p_ = nullptr;  // next unread byte of the offer
  const char* e_ = nullptr;  // end of the offer
  std::vector<char> work_;
  std::size_t name_end_ = 0;
  std::size_t attribute_count_ = 0;
};

}  // namespace tovren::xml
