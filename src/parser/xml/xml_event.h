// The events the XML event reader delivers, and the attribute iterator of a
// start or empty element. Every view borrows the reader's buffers and is
// valid until the reader's next pull (or its release).
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>
#include <vector>

namespace tovren::xml {

// Numbered 0 to 6 in this order.
enum class XmlEventKind : std::uint8_t { Start, Empty, End, Text, Char, CData, Eof };

// One collected attribute: its local name, its namespace name (absent for an
// attribute written without a prefix) and its normalised value.
struct XmlAttribute {
  std::string_view local_name;
  std::optional<std::string_view> namespace_name;
  std::string_view value;
};

// One attribute record of the current tag. The namespace name and the local
// name are views into storage that is stable for the event; the value is a
// view too, either of the raw tag text (when normalising changes nothing) or
// of the reader's value pool, stored as an offset because the pool may move
// while the tag's attributes are collected.
struct TagAttributeRecord {
  std::string_view local_name;
  std::string_view namespace_name;
  bool has_namespace = false;
  bool value_in_pool = false;
  std::string_view raw_value;        // when !value_in_pool
  std::uint32_t value_offset = 0;    // when value_in_pool
  std::uint32_t value_length = 0;
};

// Walks the attributes of the current start or empty element in document
// order. A copy taken before walking starts again at the first attribute.
class XmlAttributeIterator {
 public:
  XmlAttributeIterator() = default;
  XmlAttributeIterator(const std::vector<TagAttributeRecord>* records, const std::vector<char>* pool)
      : records_(records), pool_(pool) {}

  std::optional<XmlAttribute> next();
  std::size_t size() const { return records_ == nullptr ? 0 : records_->size(); }

 private:
  const std::vector<TagAttributeRecord>* records_ = nullptr;
  const std::vector<char>* pool_ = nullptr;
  std::size_t index_ = 0;
};

struct XmlEvent {
  XmlEventKind kind = XmlEventKind::Eof;
  // Start, Empty, End: the local name (after the first colon).
  std::string_view local_name;
  // Start, Empty: the namespace name, absent when the name resolves to none.
  std::optional<std::string_view> namespace_name;
  // Start, Empty.
  XmlAttributeIterator attributes;
  // Text, CData: the text (UTF-8, XML characters only).
  std::string_view text;
  // Char: one code point from a character reference or a predefined entity.
  std::uint32_t code_point = 0;
};

// The next attribute of a start or empty element, or none after the last.
inline std::optional<XmlAttribute> next_attribute(XmlAttributeIterator& it) { return it.next(); }

}  // namespace tovren::xml
