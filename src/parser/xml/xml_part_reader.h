// One open XML part and its strict, budgeted event reader.
//
// open_xml_part builds the reader over the part's byte source (a ZIP entry
// reader, an in-memory copy or a file): it detects the encoding, reads the
// leading XML declaration off the input and tests it, puts the UTF-16
// transcoder under the tokenizer when needed, and charges the reader (512
// bytes and the copy of the part name). next_xml_event then delivers one
// event per call and enforces the document rules: one root element, matched
// end tags, no document type declaration, the five predefined entities only,
// XML characters only, no duplicate attributes, bound prefixes.
//
// Contracts:
// - The byte source is borrowed: it must outlive the reader (or its release);
//   the reader never reads it after its release.
// - One reader and its budget belong to one thread; nothing is locked.
// - Every buffer the reader holds is charged to the budget into its own
//   counter; release_xml_reader gives back exactly their sum. Dropping a
//   reader without releasing it frees the memory but gives nothing back.
// - After a failure the reader is released at once and every later call
//   answers Eof; so does a reader that reached its end.
// - Errors carry the part (its name) as location, except errors raised below
//   the tokenizer that carry their own (the ZIP entry's errors, the per-event
//   allowance, which has none).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "parser/common/byte_source.h"
#include "parser/common/memory_budget.h"
#include "parser/common/xlsx_error.h"
#include "parser/xml/namespace_scopes.h"
#include "parser/xml/xml_event.h"
#include "parser/xml/xml_tokenizer.h"

namespace tovren::xml {

struct PlainElement;
struct PlainWindow;

class XmlPartReader {
 public:
  static constexpr std::uint64_t kFixedCharge = 512;
  static constexpr std::uint64_t kOpenElementSize = 40;
  static constexpr std::uint64_t kAttributeRecordSize = 56;
  static constexpr std::uint64_t kIndexSize = 8;
  static constexpr std::uint64_t kDeclarationOverhead = 32;

  XmlPartReader(XmlPartReader&&) noexcept;
  XmlPartReader& operator=(XmlPartReader&&) noexcept;
  XmlPartReader(const XmlPartReader&) = delete;
  XmlPartReader& operator=(const XmlPartReader&) = delete;
  ~XmlPartReader();

  const std::string& part_name() const { return part_name_; }
  bool released() const { return chain_ == nullptr; }
  // Sum of every counter (what a release gives back).
  std::uint64_t charged_bytes() const;

 private:
  struct Chain;
  struct OpenElement {
    std::string qualified_name;
    std::uint64_t name_charge = 0;
    std::uint64_t declaration_bytes = 0;
    std::size_t scope_mark = 0;
  };

  XmlPartReader();

  friend XlsxResult<XmlPartReader> open_xml_part(ByteSource& source, std::string_view part_name,
                                                 MemoryBudget& budget);
  friend XlsxResult<XmlEvent> pull_xml_event(XmlPartReader& reader, MemoryBudget& budget);
  friend XlsxResult<XmlEvent> next_xml_event(XmlPartReader& reader, MemoryBudget& budget);
  friend void release_xml_reader(XmlPartReader& reader, MemoryBudget& budget);
  friend bool peek_plain_element(const XmlPartReader& reader, const MemoryBudget& budget, PlainElement& out);
  friend void take_plain_element(XmlPartReader& reader, const PlainElement& element, MemoryBudget& budget);
  friend bool open_plain_window(const XmlPartReader& reader, const MemoryBudget& budget, PlainWindow& out);
  friend void take_plain_elements(XmlPartReader& reader, std::size_t bytes, std::uint64_t most_charged_names,
                                  MemoryBudget& budget);
  friend std::optional<std::string_view> plain_element_namespace(const XmlPartReader& reader);
  friend bool take_plain_end_tag(XmlPartReader& reader, MemoryBudget& budget, std::string_view& local_name);

  XlsxLocation at_part() const { return XlsxLocation::at_part(part_name_); }
  // A refused charge as the error at the part; the location is built only
  // for a refusal.
  XlsxResult<void> on_part(BudgetResult charged) const {
    if (!charged) return std::unexpected(XlsxError::limit_reached(charged.error().limit, LimitKind::MemoryBudget, at_part()));
    return {};
  }
  XlsxError malformed(std::string_view reason) const { return XlsxError::malformed(reason, at_part()); }
  XlsxResult<XmlEvent> pull(MemoryBudget& budget);
  XlsxResult<XmlEvent> start_tag(MemoryBudget& budget, bool empty);
  XlsxResult<XmlEvent> end_tag(MemoryBudget& budget);
  XlsxResult<void> declare_namespaces(MemoryBudget& budget, bool empty, std::uint64_t& declaration_bytes);
  XlsxResult<void> collect_attributes(MemoryBudget& budget);
  XlsxResult<bool> raw_names_repeat(MemoryBudget& budget);
  template <class Less, class Equal>
  XlsxResult<bool> has_duplicate(MemoryBudget& budget, std::size_t n, Less less, Equal equal);

  // Part name (the location of the reader's own errors) and its charge.
  std::string part_name_;
  std::uint64_t part_name_charged_ = 0;
  std::uint64_t fixed_charged_ = 0;

  // The byte-source chain, the tokenizer's input and the tokenizer; null once
  // released.
  std::unique_ptr<Chain> chain_;

  std::vector<OpenElement> stack_;
  std::uint64_t stack_storage_charged_ = 0;
  std::uint64_t stack_names_charged_ = 0;

  // The tokenizer's working buffer, settled after every event.
  std::uint64_t event_buffer_charged_ = 0;

  std::vector<char> value_pool_;
  std::uint64_t value_pool_charged_ = 0;
  std::vector<TagAttributeRecord> attributes_;
  std::uint64_t attributes_charged_ = 0;
  std::vector<std::uint64_t> index_list_;  // transient, charged per check

  NamespaceScopes scopes_;
  std::uint64_t ns_charged_ = 0;
  std::uint64_t ns_scope_bytes_ = 0;
  std::optional<std::size_t> close_scope_at_next_pull_;

  bool root_opened_ = false;
  bool root_closed_ = false;
};

// Opens a part over `source`. On failure the source has advanced by the bytes
// read, and the budget's `used` is as before the call (its peak may have
// grown).
XlsxResult<XmlPartReader> open_xml_part(ByteSource& source, std::string_view part_name, MemoryBudget& budget);

// The event pump: one event or the failure, without the event-buffer settle.
XlsxResult<XmlEvent> pull_xml_event(XmlPartReader& reader, MemoryBudget& budget);

// One event; on a failure the reader is released and the failure returned.
// After a successful pull the working buffer's charge is settled to its
// capacity. The event is valid until the next call.
XlsxResult<XmlEvent> next_xml_event(XmlPartReader& reader, MemoryBudget& budget);

// Drops the tokenizer and the byte-source chain (the borrowed source is left
// alone), frees every buffer and gives every counter back. Idempotent.
void release_xml_reader(XmlPartReader& reader, MemoryBudget& budget);

// A read failure on a named part: the carried XlsxError unchanged, else
// MALFORMED_FILE "input_io" at the part.
XlsxError part_io_error(const ReadError& failure, std::string_view part_name);

}  // namespace tovren::xml
