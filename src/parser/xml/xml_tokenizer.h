// The strict pull tokenizer under the XML event reader: one raw token per
// pull, read through a buffered input (never the whole part). It only splits
// the byte stream: tags into names and raw attribute text, text runs,
// references, CDATA sections, comments, processing instructions, the document
// type declaration. Every document rule (one root, matched tags, entities,
// characters, namespaces) is the event reader's; the tokenizer refuses only
// what it cannot split.
//
// Two ways through a token, with one result:
// - a token that lies whole inside the input's current offer (the usual case
//   for tags, text and references) is scanned in place and handed out as
//   views into the input's buffer, valid until the next pull;
// - any other token (one that runs past the offer, and every comment, CDATA
//   section, processing instruction and document type) is read byte run by
//   byte run into the working buffer, across refills, as a copy.
// The in-place scan gives up, without consuming anything, as soon as it
// meets anything but a complete, well-formed tag, text run or reference; the
// copying way then reads the same token from its first byte and decides.
//
// Memory: the working buffer is charged by its owner as if every token were
// copied into it the way the copying way copies it from a buffer of 256
// bytes (runs of bytes appended up to each 256-byte boundary of the stream,
// single bytes pushed one by one, the vector's own growth), whichever way
// the token took: work_capacity() answers that capacity, which depends only
// on the tokens read, so the charge and where a limit is met do not depend
// on the input's buffer size. The input's per-pull allowance bounds how far
// a token may run before its owner settles the charge.
//
// Invariants: a token's bytes are consumed from the input only once the
// token is done (in place) or as they are read (copying), and unread offered
// bytes are never consumed, so the input's per-token byte count is exact.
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
  // The stream offset of the next unread byte: every byte consumed so far.
  virtual std::uint64_t stream_offset() const = 0;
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
// the quotes, references and white space untouched), and whether the value
// holds "&", TAB, LF or CR (so that normalising it may change it).
struct RawAttribute {
  std::string_view name;
  std::string_view value;
  bool needs_normalising = false;
};

// Walks the raw attribute text of a tag (already checked by the tokenizer).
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
  // The attributes of a tag are listed up to this many; a tag with more is
  // walked from its raw text instead (attribute_list() is then empty).
  static constexpr std::size_t kListedAttributes = 32;

  // `input` must outlive the tokenizer.
  explicit XmlTokenizer(TokenInput& input) : input_(&input) {}
  XmlTokenizer(const XmlTokenizer&) = delete;
  XmlTokenizer& operator=(const XmlTokenizer&) = delete;

  // Reads one token. On a fault nothing of the token is valid.
  TokenFault next(TokenKind& kind);

  std::string_view text() const { return text_; }
  std::string_view name() const { return name_; }
  // The raw attribute text of the current tag (after its name).
  RawAttributeCursor attributes() const { return RawAttributeCursor(attribute_text_); }
  // Number of attributes of the current tag.
  std::size_t attribute_count() const { return attribute_count_; }
  // The attributes of the current tag in order when there are at most
  // kListedAttributes of them; otherwise empty (walk attributes()).
  std::span<const RawAttribute> attribute_list() const {
    return listed_ ? std::span<const RawAttribute>(list_) : std::span<const RawAttribute>();
  }
  bool attributes_listed() const { return listed_; }
  // Whether an attribute of the current tag is named "xmlns" or begins with
  // "xmlns:" (true when unknown, for a tag whose attributes are not listed).
  bool may_declare_namespaces() const { return !listed_ || declares_; }

  // The working buffer's capacity in bytes as its owner charges it (see
  // the file comment).
  std::size_t work_capacity() const { return model_capacity_; }
  // Frees the working buffer.
  void free_work() {
    work_.clear();
    work_.shrink_to_fit();
    model_capacity_ = 0;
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

  // In place; false when the token must be read by copying.
  bool scan_tag(TokenKind& kind);
  bool scan_end_tag();
  bool scan_text();
  bool scan_reference();

  // Copying.
  TokenFault read_text();
  TokenFault read_reference();
  TokenFault read_markup(TokenKind& kind);
  TokenFault read_tag(TokenKind& kind);
  TokenFault read_end_tag();
  TokenFault read_pi(TokenKind& kind);
  TokenFault skip_until(std::string_view terminator, bool keep);
  TokenFault expect_literal(std::string_view word);

  void list_attributes(std::string_view attribute_text);
  void add_attribute(const RawAttribute& a);

  // The charged capacity: appends as the copying way makes them from a
  // 256-byte buffer.
  void account_token(TokenKind kind);
  void model_append(std::size_t n);
  void model_run(std::uint64_t offset, std::size_t n);
  void model_tag(std::uint64_t offset, std::string_view content);

  TokenInput* input_;
  const char* b_ = nullptr;  // start of the current offer
  const char* p_ = nullptr;  // next unread byte of the offer
  const char* e_ = nullptr;  // end of the offer
  std::uint64_t offer_offset_ = 0;  // stream offset of b_
  std::vector<char> work_;
  // The current token.
  std::uint64_t token_offset_ = 0;  // stream offset of its first byte
  std::string_view text_;
  std::string_view name_;
  std::string_view attribute_text_;
  std::string_view tag_content_;  // between "<" and ">" or "/>"
  std::size_t pi_target_ = 0;     // bytes of a processing instruction's target
  std::size_t attribute_count_ = 0;
  std::vector<RawAttribute> list_;
  bool listed_ = true;
  bool declares_ = false;
  // The charged working-buffer model.
  std::size_t model_size_ = 0;
  std::size_t model_capacity_ = 0;
};

}  // namespace tovren::xml
