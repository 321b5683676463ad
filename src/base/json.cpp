// Strict JSON parsing through nlohmann's SAX interface, and compact writing.
//
// The bytes pass three gates in order: the size limit on the exact input, a
// scan that refuses non-UTF-8 bytes and unpaired surrogate escapes, then the
// SAX parse, whose handler refuses repeated keys and excess depth while it
// builds the ordered value. Objects are built by appending to the ordered
// map's storage (its own insert searches linearly); repeated keys are caught
// by a linear search for small objects and a hash set for large ones, so a
// parse stays linear in the input.
#include "base/json.h"

#include <iterator>
#include <memory>
#include <unordered_set>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

namespace tovren::json {
namespace {

// Objects up to this many members are checked for repeated keys by scanning.
constexpr std::size_t kLinearKeyCheck = 16;

bool is_hex(std::uint8_t c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

int hex_value(std::uint8_t c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return c - 'A' + 10;
}

// The code unit of the \uXXXX escape at bytes[i], or -1 when there is none.
long escape_unit(std::string_view bytes, std::size_t i) {
  if (i + 6 > bytes.size() || bytes[i] != '\\' || bytes[i + 1] != 'u') return -1;
  long unit = 0;
  for (std::size_t k = i + 2; k < i + 6; ++k) {
    const auto c = static_cast<std::uint8_t>(bytes[k]);
    if (!is_hex(c)) return -1;
    unit = unit * 16 + hex_value(c);
  }
  return unit;
}

// Length of the well-formed UTF-8 sequence (RFC 3629) that starts at
// bytes[i] with a byte >= 0x80, or 0 when it is malformed.
std::size_t utf8_sequence(std::string_view bytes, std::size_t i) {
  const auto at = [&](std::size_t k) -> int {
    return k < bytes.size() ? static_cast<std::uint8_t>(bytes[k]) : -1;
  };
  const auto cont = [&](std::size_t k, int lo, int hi) {
    const int c = at(k);
    return c >= lo && c <= hi;
  };
  const int b0 = at(i);
  if (b0 >= 0xC2 && b0 <= 0xDF) return cont(i + 1, 0x80, 0xBF) ? 2 : 0;
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    const int lo = b0 == 0xE0 ? 0xA0 : 0x80;
    const int hi = b0 == 0xED ? 0x9F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) ? 3 : 0;
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    const int lo = b0 == 0xF0 ? 0x90 : 0x80;
    const int hi = b0 == 0xF4 ? 0x8F : 0xBF;
    return cont(i + 1, lo, hi) && cont(i + 2, 0x80, 0xBF) && cont(i + 3, 0x80, 0xBF) ? 4 : 0;
  }
  return 0;
}

// Offset of the first malformed UTF-8 sequence or unpaired surrogate escape
// inside a string. Structure is not checked here: text outside strings that is
// not JSON is left for the parser to refuse.
std::optional<std::size_t> find_invalid_text(std::string_view bytes) {
  bool in_string = false;
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto c = static_cast<std::uint8_t>(bytes[i]);
    if (c >= 0x80) {
      const std::size_t n = utf8_sequence(bytes, i);
      if (n == 0) return i;
      i += n;
      continue;
    }
    if (!in_string) {
      in_string = c == '"';
      ++i;
      continue;
    }
    if (c == '"') {
      in_string = false;
      ++i;
      continue;
    }
    if (c != '\\') {
      ++i;
      continue;
    }
    const long unit = escape_unit(bytes, i);
    if (unit < 0) {
      // Another escape (or a malformed one, which the parser refuses): skip
      // the backslash and an ASCII escaped character.
      const bool ascii_next = i + 1 < bytes.size() && static_cast<std::uint8_t>(bytes[i + 1]) < 0x80;
      i += ascii_next ? 2 : 1;
      continue;
    }
    if (unit >= 0xDC00 && unit <= 0xDFFF) return i;
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      const long low = escape_unit(bytes, i + 6);
      if (low < 0xDC00 || low > 0xDFFF) return i;
      i += 12;
      continue;
    }
    i += 6;
  }
  return std::nullopt;
}

// An input iterator over the bytes that publishes how many have been read, so
// the SAX handler knows where the parser stands.
class CountingIterator {
 public:
  using iterator_category = std::input_iterator_tag;
  using value_type = char;
  using difference_type = std::ptrdiff_t;
  using pointer = const char*;
  using reference = const char&;

  CountingIterator(const char* base, const char* p, std::size_t* consumed)
      : base_(base), p_(p), consumed_(consumed) {}
  reference operator*() const { return *p_; }
  CountingIterator& operator++() {
    ++p_;
    *consumed_ = static_cast<std::size_t>(p_ - base_);
    return *this;
  }
  CountingIterator operator++(int) {
    CountingIterator old = *this;
    ++*this;
    return old;
  }
  friend bool operator==(const CountingIterator& a, const CountingIterator& b) {
    return a.p_ == b.p_;
  }

 private:
  const char* base_;
  const char* p_;
  std::size_t* consumed_;
};

class StrictBuilder {
 public:
  using number_integer_t = Json::number_integer_t;
  using number_unsigned_t = Json::number_unsigned_t;
  using number_float_t = Json::number_float_t;
  using string_t = Json::string_t;
  using binary_t = Json::binary_t;

  StrictBuilder(std::size_t size, std::size_t max_depth, const std::size_t* consumed)
      : size_(size), max_depth_(max_depth), consumed_(consumed) {}

  bool null() { return put(nullptr); }
  bool boolean(bool value) { return put(value); }
  bool number_integer(number_integer_t value) { return put(value); }
  bool number_unsigned(number_unsigned_t value) { return put(value); }
  bool number_float(number_float_t value, const string_t& /*raw*/) { return put(value); }
  bool string(string_t& value) { return put(std::move(value)); }
  bool binary(binary_t& /*value*/) { return fail(JsonErrorKind::Syntax, *consumed_); }

  bool start_object(std::size_t /*elements*/) { return open(Json::object()); }
  bool start_array(std::size_t /*elements*/) { return open(Json::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    Frame& frame = frames_.back();
    auto& members = static_cast<Json::object_t::Container&>(
        frame.value->get_ref<Json::object_t&>());
    if (is_repeated(frame, members, name)) return fail(JsonErrorKind::DuplicateKey, *consumed_);
    if (frame.keys) frame.keys->insert(name);
    members.emplace_back(std::move(name), nullptr);
    pending_ = &members.back().second;
    return true;
  }

  bool parse_error(std::size_t position, const std::string& /*last_token*/,
                   const nlohmann::detail::exception& /*ex*/) {
    // `position` counts characters read, including the one that failed (and
    // the end of input when the text stopped short).
    const std::size_t at = position == 0 ? 0 : position - 1;
    return fail(JsonErrorKind::Syntax, at < size_ ? at : size_);
  }

  std::optional<JsonError> error() const { return error_; }
  Json take() { return std::move(root_); }

 private:
  struct Frame {
    Json* value;
    std::unique_ptr<std::unordered_set<std::string>> keys;  // once the object is large
  };

  bool fail(JsonErrorKind kind, std::size_t offset) {
    if (!error_) error_ = JsonError{kind, offset};
    return false;
  }

  bool is_repeated(Frame& frame, const Json::object_t::Container& members,
                   const std::string& name) {
    if (frame.keys) return frame.keys->contains(name);
    for (const auto& member : members) {
      if (member.first == name) return true;
    }
    if (members.size() >= kLinearKeyCheck) {
      frame.keys = std::make_unique<std::unordered_set<std::string>>();
      for (const auto& member : members) frame.keys->insert(member.first);
    }
    return false;
  }

  // Stores a value at the current position and answers where it went.
  template <typename V>
  Json* place(V&& value) {
    if (frames_.empty()) {
      root_ = Json(std::forward<V>(value));
      return &root_;
    }
    Json& top = *frames_.back().value;
    if (top.is_array()) {
      auto& items = top.get_ref<Json::array_t&>();
      items.emplace_back(std::forward<V>(value));
      return &items.back();
    }
    *pending_ = Json(std::forward<V>(value));
    return pending_;
  }

  template <typename V>
  bool put(V&& value) {
    place(std::forward<V>(value));
    return true;
  }

  bool open(Json container) {
    // The opening bracket is the last byte read.
    if (frames_.size() >= max_depth_) {
      return fail(JsonErrorKind::TooDeep, *consumed_ == 0 ? 0 : *consumed_ - 1);
    }
    Json* slot = place(std::move(container));
    frames_.push_back(Frame{slot, nullptr});
    return true;
  }

  bool close() {
    frames_.pop_back();
    return true;
  }

  std::size_t size_;
  std::size_t max_depth_;
  const std::size_t* consumed_;
  Json root_;
  std::vector<Frame> frames_;
  Json* pending_ = nullptr;
  std::optional<JsonError> error_;
};

}  // namespace

std::expected<Json, JsonError> parse_strict(std::string_view bytes, const ParseLimits& limits) {
  if (bytes.size() > limits.max_bytes) {
    return std::unexpected(JsonError{JsonErrorKind::TooLarge, limits.max_bytes});
  }
  if (const auto bad = find_invalid_text(bytes)) {
    return std::unexpected(JsonError{JsonErrorKind::InvalidUtf8, *bad});
  }
  // The parser would skip a leading byte-order mark; a JSON text has none.
  if (bytes.starts_with("\xEF\xBB\xBF")) {
    return std::unexpected(JsonError{JsonErrorKind::Syntax, 0});
  }
  std::size_t consumed = 0;
  StrictBuilder builder(bytes.size(), limits.max_depth, &consumed);
  const char* base = bytes.data();
  const bool ok = Json::sax_parse(CountingIterator(base, base, &consumed),
                                  CountingIterator(base, base + bytes.size(), &consumed), &builder,
                                  nlohmann::json::input_format_t::json, /*strict=*/true,
                                  /*ignore_comments=*/false);
  if (!ok) {
    return std::unexpected(builder.error().value_or(JsonError{JsonErrorKind::Syntax, consumed}));
  }
  return builder.take();
}

std::string dump(const Json& value) {
  return value.dump(-1, ' ', /*ensure_ascii=*/false, Json::error_handler_t::replace);
}

std::string_view json_error_kind_name(JsonErrorKind kind) noexcept {
  switch (kind) {
    case JsonErrorKind::TooLarge: return "TOO_LARGE";
    case JsonErrorKind::Syntax: return "SYNTAX";
    case JsonErrorKind::DuplicateKey: return "DUPLICATE_KEY";
    case JsonErrorKind::TooDeep: return "TOO_DEEP";
    case JsonErrorKind::InvalidUtf8: return "INVALID_UTF8";
  }
  return "SYNTAX";
}

std::optional<std::uint64_t> as_unsigned(const Json& value) noexcept {
  if (value.is_number_unsigned()) return value.get_ref<const Json::number_unsigned_t&>();
  if (value.is_number_integer()) {
    const auto n = value.get_ref<const Json::number_integer_t&>();
    if (n >= 0) return static_cast<std::uint64_t>(n);
  }
  return std::nullopt;
}

std::optional<std::int64_t> as_signed(const Json& value) noexcept {
  if (value.is_number_unsigned()) {
    const auto n = value.get_ref<const Json::number_unsigned_t&>();
    if (n <= static_cast<std::uint64_t>(INT64_MAX)) return static_cast<std::int64_t>(n);
    return std::nullopt;
  }
  if (value.is_number_integer()) return value.get_ref<const Json::number_integer_t&>();
  return std::nullopt;
}

std::optional<std::string_view> as_string(const Json& value) noexcept {
  if (!value.is_string()) return std::nullopt;
  return std::string_view(value.get_ref<const Json::string_t&>());
}

std::optional<bool> as_bool(const Json& value) noexcept {
  if (!value.is_boolean()) return std::nullopt;
  return value.get_ref<const Json::boolean_t&>();
}

}  // namespace tovren::json
