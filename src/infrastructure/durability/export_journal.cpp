// The export journal codec and its durable replacement. Both directions live
// here so the byte layout is defined once: the encoder writes the keys in the
// order the decoder documents, and the decoder refuses everything the encoder
// could not have produced (apart from the bare recovery form of old writers
// and unknown keys inside an identity).
#include "infrastructure/durability/export_journal.h"

#include <array>
#include <cerrno>
#include <initializer_list>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/json.h"
#include "base/sha256.h"
#include "base/timestamp.h"
#include "domain/latin_fold.h"
#include "domain/utf8.h"
#include "platform/durable_files.h"
#include "platform/file_status.h"

namespace tovren::durability {
namespace {

using json::Json;

// ---------------------------------------------------------------- decoding

const Json* member(const Json& object, const char* key) {
  // The returned pointer borrows from `object`, so it is good only while that JSON value lives
  // unchanged. A null pointer means the key is absent; a key holding JSON null still gives a
  // pointer, and optional_of is where the two cases are made equal.
  auto it = object.find(key);
  return it == object.end() ? nullptr : &*it;
}

// True when every key of `object` is one of `allowed`.
bool has_only_keys(const Json& object, std::initializer_list<std::string_view> allowed) {
  // Only surplus keys are caught here. A missing key passes this test and is refused later, when
  // the reader of that field receives a null pointer.
  for (auto it = object.begin(); it != object.end(); ++it) {
    bool known = false;
    for (std::string_view key : allowed) known = known || it.key() == key;
    if (!known) return false;
  }
  return true;
}

std::optional<std::string> string_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  auto text = json::as_string(*value);
  if (!text) return std::nullopt;
  // The text is copied into its own string, so the decoded marker does not depend on the parsed
  // document, which is gone once decoding returns.
  return std::string(*text);
}

std::optional<std::int64_t> signed_of(const Json* value) {
  if (value == nullptr) return std::nullopt;
  return json::as_signed(*value);
}

std::optional<std::vector<std::uint8_t>> journal_bytes_of(const Json* value) {
  // No length is enforced at this level: an empty array decodes to an empty vector. The 32-byte
  // rules are applied in receipt_is_well_formed.
  if (value == nullptr || !value->is_array()) return std::nullopt;
  std::vector<std::uint8_t> out;
  out.reserve(value->size());
  for (const Json& item : *value) {
    auto number = json::as_unsigned(item);
    // One bad element refuses the whole array. Without the bound the cast below would wrap, and
    // 256 would be read as byte 0.
    if (!number || *number > 255) return std::nullopt;
    out.push_back(static_cast<std::uint8_t>(*number));
  }
  return out;
}

// An optional field: missing or null reads as absent; anything else must be
// of the field's type. The outer optional is empty when the type is wrong.
template <typename Read>
auto optional_of(const Json* value, Read read) -> std::optional<decltype(read(value))> {
  using Inner = decltype(read(value));
  // Inner{} is an empty inner optional inside a set outer one. For account_id, null gives "read,
  // no value", the number 7 gives "read, 7", and the string "7" gives an empty outer optional,
  // which refuses the receipt.
  if (value == nullptr || value->is_null()) return Inner{};
  auto inner = read(value);
  if (!inner) return std::nullopt;
  return inner;
}

// Unknown keys are ignored here, and only here.
std::optional<FileIdentity> identity_of(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  const Json* volume = member(*value, "volume");
  const Json* index = member(*value, "index");
  if (volume == nullptr || index == nullptr) return std::nullopt;
  auto v = json::as_unsigned(*volume);
  auto i = json::as_unsigned(*index);
  // Zero is accepted for both numbers, because kIdentityBeforeCreation is journalled as volume 0
  // and index 0 and has to be readable again.
  if (!v || !i) return std::nullopt;
  return FileIdentity{*v, *i};
}

std::optional<WorkspaceBinding> binding_of(const Json* value) {
  if (value == nullptr || !value->is_object()) return std::nullopt;
  auto kind = string_of(member(*value, "kind"));
  if (!kind) return std::nullopt;
  if (*kind == "Account") {
    // The allowed keys depend on the kind, so an Account binding that also carries a
    // confirmation_token is refused instead of having the extra key dropped.
    if (!has_only_keys(*value, {"kind", "raw_d"})) return std::nullopt;
    auto raw_d = string_of(member(*value, "raw_d"));
    if (!raw_d) return std::nullopt;
    return AccountBinding{std::move(*raw_d)};
  }
  if (*kind == "Import") {
    if (!has_only_keys(*value, {"kind", "confirmation_token"})) return std::nullopt;
    auto token = journal_bytes_of(member(*value, "confirmation_token"));
    if (!token) return std::nullopt;
    return ImportBinding{std::move(*token)};
  }
  return std::nullopt;
}

std::optional<ExportReceipt> receipt_of(const Json* value) {
  // Turns a JSON object into a receipt by type alone. Whether the values fit together, such as
  // scope with layout, is left to receipt_is_well_formed, so a decoded receipt may still be
  // unusable.
  if (value == nullptr || !value->is_object()) return std::nullopt;
  if (!has_only_keys(*value, {"export_token", "destination", "scope_kind", "layout", "account_id",
                              "import_id", "row_count", "filter_json", "snapshot_revision",
                              "rule_version", "file_name", "file_sha256", "file_size",
                              "overwrote_existing", "exported_at", "binding"}))
    return std::nullopt;
  const Json& o = *value;
  auto export_token = string_of(member(o, "export_token"));
  auto destination = string_of(member(o, "destination"));
  auto scope_kind = string_of(member(o, "scope_kind"));
  auto layout = string_of(member(o, "layout"));
  auto account_id = optional_of(member(o, "account_id"), signed_of);
  auto import_id = optional_of(member(o, "import_id"), signed_of);
  auto row_count = signed_of(member(o, "row_count"));
  auto filter_json = optional_of(member(o, "filter_json"), string_of);
  auto snapshot_revision = signed_of(member(o, "snapshot_revision"));
  auto rule_version = string_of(member(o, "rule_version"));
  auto file_name = string_of(member(o, "file_name"));
  auto file_sha256 = journal_bytes_of(member(o, "file_sha256"));
  auto file_size = signed_of(member(o, "file_size"));
  const Json* overwrote = member(o, "overwrote_existing");
  // A missing key becomes an empty optional here and is then refused by the same test as a value
  // of the wrong type; there is no default for this flag.
  auto overwrote_existing = overwrote ? json::as_bool(*overwrote) : std::nullopt;
  auto exported_at = string_of(member(o, "exported_at"));
  auto binding = binding_of(member(o, "binding"));
  // For account_id, import_id and filter_json this tests the outer optional only, so an absent or
  // null value passes and only a wrong type fails. Every other field has to be present.
  if (!export_token || !destination || !scope_kind || !layout || !account_id || !import_id ||
      !row_count || !filter_json || !snapshot_revision || !rule_version || !file_name ||
      !file_sha256 || !file_size || !overwrote_existing || !exported_at || !binding)
    return std::nullopt;
  // This is positional initialisation, so the order has to follow the field order of
  // ExportReceipt. Swapping two neighbours of the same type, such as account_id and import_id,
  // would still compile. Dereferencing those two yields the inner optional, not a number.
  return ExportReceipt{std::move(*export_token), std::move(*destination), std::move(*scope_kind),
                       std::move(*layout),       *account_id,              *import_id,
                       *row_count,               std::move(*filter_json),  *snapshot_revision,
                       std::move(*rule_version), std::move(*file_name),    std::move(*file_sha256),
                       *file_size,               *overwrote_existing,      std::move(*exported_at),
                       std::move(*binding)};
}

// Both tagged states and the bare recovery form read their path and identity through this
// function. It does not look at other keys, so each caller checks the key set first, and it does
// not test the path against is_export_temp_path.
std::optional<GeneratingMarker> generating_of(const Json& object) {
  auto temp_path = string_of(member(object, "temp_path"));
  auto identity = identity_of(member(object, "identity"));
  if (!temp_path || !identity) return std::nullopt;
  return GeneratingMarker{std::filesystem::path(std::move(*temp_path)), *identity};
}

std::optional<DurableMarker> tagged_marker_of(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  auto state = string_of(member(value, "state"));
  if (!state) return std::nullopt;
  if (*state == "Generating") {
    if (!has_only_keys(value, {"state", "temp_path", "identity"})) return std::nullopt;
    auto marker = generating_of(value);
    if (!marker) return std::nullopt;
    return DurableMarker{std::move(*marker)};
  }
  if (*state == "Finalized") {
    // Written before the move onto the destination, the record also names
    // the temporary workbook (both keys or neither).
    const bool unpublished = member(value, "temp_path") != nullptr || member(value, "identity") != nullptr;
    // One of the two keys is enough to select the longer list. A record with temp_path but no
    // identity therefore passes this check and is refused by generating_of below, which is how
    // "both or neither" is enforced. A key set to null counts as present too.
    if (!has_only_keys(value, unpublished ? std::initializer_list<std::string_view>{"state", "receipt", "temp_path",
                                                                                       "identity"}
                                          : std::initializer_list<std::string_view>{"state", "receipt"}))
      return std::nullopt;
    auto receipt = receipt_of(member(value, "receipt"));
    if (!receipt) return std::nullopt;
    FinalizedMarker finalized{std::move(*receipt), std::nullopt};
    if (unpublished) {
      auto temp = generating_of(value);
      if (!temp) return std::nullopt;
      finalized.unpublished = std::move(*temp);
    }
    return DurableMarker{std::move(finalized)};
  }
  return std::nullopt;
}

std::optional<DurableMarker> recovery_marker_of(const Json& value) {
  // "state" is not an allowed key here, so a tagged record that tagged_marker_of refused cannot
  // get through as a bare one. Adding it to the list would let malformed Generating records back
  // in.
  if (!value.is_object() || !has_only_keys(value, {"temp_path", "identity"})) return std::nullopt;
  auto marker = generating_of(value);
  if (!marker) return std::nullopt;
  return DurableMarker{std::move(*marker)};
}

// ---------------------------------------------------------------- encoding

bool utf8(std::string_view text) { return domain::is_valid_utf8(text); }

Json journal_bytes_json(const std::vector<std::uint8_t>& bytes) {
  // Starting from an explicit array matters for empty input: it is written as [], whereas a
  // default-constructed Json would be null, which journal_bytes_of refuses.
  Json array = Json::array();
  for (std::uint8_t b : bytes) array.push_back(static_cast<unsigned>(b));
  return array;
}

Json identity_json(const FileIdentity& identity) {
  Json object = Json::object();
  object["volume"] = identity.volume;
  object["index"] = identity.index;
  return object;
}

template <typename T>
Json optional_json(const std::optional<T>& value) {
  // An absent value is written as an explicit null, so the encoder's receipt objects have the same
  // keys whatever is set. The decoder takes a missing key as equal to null.
  return value ? Json(*value) : Json(nullptr);
}

std::optional<Json> receipt_json(const ExportReceipt& r) {
  // A single text that is not valid UTF-8 refuses the whole receipt, before any JSON is built. A
  // new string field of the receipt has to be added to this list as well as to the assignments
  // below.
  for (std::string_view text : {std::string_view(r.export_token), std::string_view(r.destination),
                                std::string_view(r.scope_kind), std::string_view(r.layout),
                                std::string_view(r.rule_version), std::string_view(r.file_name),
                                std::string_view(r.exported_at)})
    if (!utf8(text)) return std::nullopt;
  if (r.filter_json && !utf8(*r.filter_json)) return std::nullopt;

  Json binding = Json::object();
  if (const auto* account = std::get_if<AccountBinding>(&r.binding)) {
    if (!utf8(account->raw_d)) return std::nullopt;
    binding["kind"] = "Account";
    binding["raw_d"] = account->raw_d;
  } else {
    binding["kind"] = "Import";
    // std::get relies on WorkspaceBinding having just two alternatives. With a third one added,
    // this branch would throw std::bad_variant_access for it.
    binding["confirmation_token"] = journal_bytes_json(std::get<ImportBinding>(r.binding).confirmation_token);
  }

  Json o = Json::object();
  o["export_token"] = r.export_token;
  o["destination"] = r.destination;
  o["scope_kind"] = r.scope_kind;
  o["layout"] = r.layout;
  o["account_id"] = optional_json(r.account_id);
  o["import_id"] = optional_json(r.import_id);
  o["row_count"] = r.row_count;
  o["filter_json"] = optional_json(r.filter_json);
  o["snapshot_revision"] = r.snapshot_revision;
  o["rule_version"] = r.rule_version;
  o["file_name"] = r.file_name;
  o["file_sha256"] = journal_bytes_json(r.file_sha256);
  o["file_size"] = r.file_size;
  o["overwrote_existing"] = r.overwrote_existing;
  o["exported_at"] = r.exported_at;
  o["binding"] = std::move(binding);
  return o;
}

// ---------------------------------------------------------------- receipt rules

bool is_lower_hex_token(std::string_view text) {
  if (text.size() != 32) return false;
  for (char c : text)
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  return true;
}

bool id_in_range(const std::optional<std::int64_t>& id) {
  // An absent id passes, since which of the two ids must be there depends on the scope. A present
  // one must lie in 1 to 2^53 - 1, so 0 and negative ids are refused.
  return !id || (*id >= 1 && *id <= kReceiptMaxId);
}

bool filter_is_object(const std::optional<std::string>& filter) {
  // Unlike id_in_range, this refuses an absent value, so it suits only the scope that requires a
  // filter. The text "{}" passes, while "[]" or a bare number is valid JSON but not an object.
  if (!filter || filter->size() > kReceiptFilterJsonMaxBytes) return false;
  auto parsed = json::parse_strict(*filter, json::ParseLimits{kReceiptFilterJsonMaxBytes});
  return parsed && parsed->is_object();
}

bool is_bare_file_name(std::string_view name) {
  // The explicit length 3 keeps the NUL character in the search set. Built from the literal alone,
  // the view would end before it, and a name with an embedded NUL would pass.
  return !name.empty() && name.find_first_of(std::string_view("/\\\0", 3)) == std::string_view::npos;
}

platform::PlatformError invalid_argument() { return platform::error_from_errno(EINVAL); }

}  // namespace

platform::Status create_folders(platform::FileSystem& fs, const std::filesystem::path& folder) {
  // Walks upwards until a name exists, noting the missing ones, then creates them in reverse. For
  // /a/b/c with only /a present, the list is /a/b/c, /a/b, and /a/b is created first.
  std::vector<std::filesystem::path> missing;
  for (std::filesystem::path p = folder; !p.empty(); p = p.parent_path()) {
    auto status = platform::status_no_follow(p);
    if (status) break;
    // Only "not found" means the folder has to be made. Any other failure, such as denied access,
    // stops the walk before anything has been created.
    if (status.error().kind != platform::PlatformErrorKind::kNotFound)
      return std::unexpected(status.error());
    missing.push_back(p);
    // The parent of a root path is the root itself, so without this break the loop would not end.
    // A relative path ends through the empty-path test instead.
    if (p == p.parent_path()) break;
  }
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    auto created = fs.create_directory(*it);
    // A folder that another process created between the walk and this call is as good as one made
    // here, so kExists is not a failure.
    if (!created && created.error().kind != platform::PlatformErrorKind::kExists)
      return std::unexpected(created.error());
  }
  return {};
}

bool is_export_temp_path(const std::filesystem::path& path) {
  if (!path.is_absolute() || !path.has_filename()) return false;
  const std::string name = path.filename().string();
  constexpr std::string_view kInfix = ".tovren-incomplete-";
  constexpr std::string_view kSuffix = ".xlsx";
  constexpr std::size_t kTokenDigits = 32;
  // The fixed parts take 19 + 32 + 5 = 56 characters, so a name needs at least 57, which leaves
  // one for the stem. This test also has to come before the subtractions below, which are unsigned
  // and would wrap on a shorter name.
  if (name.size() <= kInfix.size() + kTokenDigits + kSuffix.size() || !name.ends_with(kSuffix)) return false;
  const std::size_t token_at = name.size() - kSuffix.size() - kTokenDigits;
  const std::size_t infix_at = token_at - kInfix.size();
  // For a name of 57 characters, token_at is 57 - 5 - 32 = 20 and infix_at is 20 - 19 = 1, which
  // leaves a stem of one character in front of the infix.
  if (infix_at == 0 || name.compare(infix_at, kInfix.size(), kInfix) != 0) return false;
  for (std::size_t i = token_at; i < token_at + kTokenDigits; ++i) {
    const char c = name[i];
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::optional<std::filesystem::path> export_staging_folder(const std::filesystem::path& temp_path) {
  if (!is_export_temp_path(temp_path)) return std::nullopt;
  const std::filesystem::path folder = temp_path.parent_path();
  // stem() drops only the last extension, so for r.tovren-incomplete-<token>.xlsx the folder must
  // be called r.tovren-incomplete-<token>. A workbook lying directly beside its destination fails
  // this and has no staging folder to report.
  if (folder.filename() != temp_path.stem()) return std::nullopt;
  return folder;
}

std::optional<std::string> encode_durable_marker(const DurableMarker& marker) {
  Json o = Json::object();
  if (const auto* generating = std::get_if<GeneratingMarker>(&marker)) {
    const std::string& path = generating->temp_path.native();
    // The path is journalled as its native bytes. A path that is not UTF-8 is refused, because a
    // changed spelling would make recovery look for a different file.
    if (!utf8(path)) return std::nullopt;
    o["state"] = "Generating";
    o["temp_path"] = path;
    o["identity"] = identity_json(generating->identity);
  } else {
    const FinalizedMarker& finalized = std::get<FinalizedMarker>(marker);
    auto receipt = receipt_json(finalized.receipt);
    if (!receipt) return std::nullopt;
    o["state"] = "Finalized";
    o["receipt"] = std::move(*receipt);
    // Both keys are written together or not at all, matching what tagged_marker_of accepts for a
    // Finalized record.
    if (finalized.unpublished) {
      const std::string& path = finalized.unpublished->temp_path.native();
      if (!utf8(path)) return std::nullopt;
      o["temp_path"] = path;
      o["identity"] = identity_json(finalized.unpublished->identity);
    }
  }
  return json::dump(o);
}

std::optional<DurableMarker> decode_durable_marker(std::string_view bytes) {
  auto parsed = json::parse_strict(bytes, json::ParseLimits{kExportJournalMaxBytes});
  if (!parsed) return std::nullopt;
  // The tagged form is tried first, and the bare form only when that fails. The two cannot both
  // match, as one requires "state" and the other forbids it.
  if (auto tagged = tagged_marker_of(*parsed)) return tagged;
  return recovery_marker_of(*parsed);
}

bool receipt_is_well_formed(const ExportReceipt& r) {
  if (!is_lower_hex_token(r.export_token)) return false;
  if (!id_in_range(r.account_id) || !id_in_range(r.import_id)) return false;
  // The scope decides the rest. FilteredResults needs an account id, an account binding and a
  // filter, and no import id; ImportOccurrences needs an import id and an import binding and no
  // filter. An account id is optional in the second case.
  if (r.scope_kind == "FilteredResults") {
    if (!r.account_id || r.import_id) return false;
    if (r.layout != "FilteredResults" && r.layout != "ReviewedResults") return false;
    if (!std::holds_alternative<AccountBinding>(r.binding)) return false;
    if (!filter_is_object(r.filter_json)) return false;
  } else if (r.scope_kind == "ImportOccurrences") {
    if (r.layout != "ImportOccurrences" || !r.import_id || r.filter_json) return false;
    const auto* binding = std::get_if<ImportBinding>(&r.binding);
    if (binding == nullptr || binding->confirmation_token.size() != 32) return false;
  } else {
    return false;
  }
  // Zero rows and revision 0 are valid, so an export without rows can be recorded. A file size of
  // 0 is not, since a published workbook has content.
  return r.row_count >= 0 && r.snapshot_revision >= 0 && !r.rule_version.empty() &&
         r.file_size > 0 && r.file_sha256.size() == kSha256Size && is_bare_file_name(r.file_name) &&
         has_timestamp_shape(r.exported_at);
}

std::string workspace_path_key(const std::filesystem::path& workspace_path) {
  auto canonical = platform::canonical_path(workspace_path);
  // `text` refers to one of two strings that both outlive it, so nothing is copied. When the path
  // cannot be resolved the key comes from the spelling given, so two spellings of one workspace
  // may then get different keys.
  const std::string& text = canonical ? canonical->native() : workspace_path.native();
  std::string lowered;
  lowered.reserve(text.size());
  // The loop has no step of its own: next_code_point moves `pos` forward. Folding before hashing
  // gives paths that differ only in Latin letter case the same key, and so the same journal.
  for (std::size_t pos = 0; pos < text.size();)
    domain::append_utf8(lowered, domain::fold_latin(domain::next_code_point(text, pos)));
  const Sha256Digest digest = sha256(lowered);
  return hex_lower(std::span<const std::uint8_t>(digest.data(), 8));
}

std::filesystem::path export_marker_path(const std::filesystem::path& folder,
                                         const std::optional<std::string>& workspace_key) {
  if (!workspace_key) return folder / kUnkeyedExportJournalName;
  return folder / ("export-recovery-" + *workspace_key + ".json");
}

std::filesystem::path marker_companion_path(const std::filesystem::path& marker_path) {
  std::filesystem::path companion = marker_path;
  // "export-recovery.json" becomes "export-recovery.json.tmp". The companion stays in the
  // journal's own folder, so the rename that publishes it does not cross file systems.
  companion.replace_extension("json.tmp");
  return companion;
}

ExportMarkerRead read_export_marker(platform::FileSystem& fs, const std::filesystem::path& marker_path) {
  auto bytes = fs.read_file(marker_path, kExportJournalMaxBytes);
  if (!bytes) {
    // The kinds are kept apart so that a caller can tell "no journal" from "a journal that could
    // not be read". Folding the default case into Absent would hide a pending export behind a
    // passing I/O error.
    switch (bytes.error().kind) {
      case platform::PlatformErrorKind::kNotFound:
        return {ExportMarkerReadKind::Absent, std::nullopt};
      case platform::PlatformErrorKind::kTooLarge:
        return {ExportMarkerReadKind::Malformed, std::nullopt};
      default:
        return {ExportMarkerReadKind::Unreadable, std::nullopt};
    }
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  auto marker = decode_durable_marker(text);
  if (!marker) return {ExportMarkerReadKind::Malformed, std::nullopt};
  // Receipt rules apply to Finalized markers only. A Generating marker is returned as Found
  // whatever its path looks like, so whoever deletes by it has to apply is_export_temp_path first.
  if (const auto* finalized = std::get_if<FinalizedMarker>(&*marker);
      finalized != nullptr && !receipt_is_well_formed(finalized->receipt))
    return {ExportMarkerReadKind::Malformed, std::nullopt};
  return {ExportMarkerReadKind::Found, std::move(marker)};
}

std::expected<void, JournalWriteError> write_export_journal_file(platform::FileSystem& fs,
                                                                 const std::filesystem::path& marker_path,
                                                                 const DurableMarker& marker) {
  // Encoding comes before every file system call, so a marker that cannot be written leaves the
  // folders, the companion and the current journal untouched.
  auto text = encode_durable_marker(marker);
  if (!text) return std::unexpected(JournalWriteError{JournalWriteErrorKind::Unencodable, {}});
  auto fs_failure = [](platform::PlatformError error) {
    return std::unexpected(JournalWriteError{JournalWriteErrorKind::FileSystem, error});
  };
  // A bare name such as "x.json" has no parent path and is refused with EINVAL: the steps below
  // need a folder to create and to flush.
  if (!marker_path.has_filename() || !marker_path.has_parent_path()) return fs_failure(invalid_argument());

  if (auto ok = create_folders(fs, marker_path.parent_path()); !ok) return fs_failure(ok.error());

  // A companion left by an earlier failed write is replaced; the file is then
  // created anew, so a link planted under its name is never written through.
  const std::filesystem::path companion = marker_companion_path(marker_path);
  (void)fs.remove_file(companion);
  // This view borrows from `text`, which must stay alive and unchanged until the companion has
  // been written.
  const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(text->data()),
                                            text->size());
  // Removes the companion itself when any step fails.
  if (auto ok = platform::write_new_file_durably(fs, companion, bytes); !ok) return fs_failure(ok.error());
  if (auto moved = platform::rename_replace_synced(fs, companion, marker_path); !moved) {
    // Either the rename failed (the companion is still there) or a folder
    // flush after it did (the name is already gone).
    (void)fs.remove_file(companion);
    // The reported error is that of the move; the result of the clean-up above is dropped so that
    // it cannot mask the cause.
    return fs_failure(moved.error());
  }
  return {};
}

}  // namespace tovren::durability
