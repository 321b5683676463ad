// The deletion manifest codec and reader (see app_data_manifest.h). Values are
// decoded by field position so the object and the array form share one path;
// every rule is checked here, once, after a strict parse.
#include "infrastructure/durability/app_data_manifest.h"

#include <algorithm>
#include <optional>

#include <nlohmann/json.hpp>

#include "base/hex.h"
#include "base/json.h"
#include "platform/files.h"

namespace tovren::durability {
namespace {

// Shared answer for refused content, a missing entry and a file that cannot be opened. A failed
// read and a manifest that cannot be encoded answer R5DurableIoFailed instead.
constexpr auto kRefused = R5Error::WorkspacePathNotContained;
// The position of a name here is the index that read_field switches on, and also the slot in the
// array form, so this list and the cases of that switch must change together.
constexpr std::array<std::string_view, 7> kKeys = {"version", "id",       "binding", "staging",
                                                   "export",  "restored", "attempts"};

// Needs exactly N elements, each an unsigned number up to 255. A bad element stops the loop with
// the earlier ones already stored in `out`, so the caller has to drop the whole manifest on false,
// as decode_delete_manifest does.
template <std::size_t N>
bool read_bytes(const json::Json& value, std::array<std::uint8_t, N>& out) {
  if (!value.is_array() || value.size() != N) return false;
  for (std::size_t i = 0; i < N; ++i) {
    auto byte = json::as_unsigned(value[i]);
    if (!byte || *byte > 255) return false;
    out[i] = static_cast<std::uint8_t>(*byte);
  }
  return true;
}

// Decodes field `index` (the table's order) into the manifest; false on a wrong type.
bool read_field(std::size_t index, const json::Json& value, Manifest& m) {
  switch (index) {
    case 0: {
      auto v = json::as_unsigned(value);
      // The range is checked before narrowing: 257 cast to a byte would become 1 and pass as the
      // supported version. A value such as 2 gets through here and is refused later by
      // check_rules.
      if (!v || *v > 255) return false;
      m.version = static_cast<std::uint8_t>(*v);
      return true;
    }
    case 1: return read_bytes(value, m.id);
    case 2: return read_bytes(value, m.binding);
    case 3:
    case 4: {
      // Only the JSON type is checked here; length and digits of both texts wait for check_rules.
      auto text = json::as_string(value);
      if (!text) return false;
      (index == 3 ? m.staging : m.export_key) = std::string(*text);
      return true;
    }
    case 5: {
      auto flag = json::as_bool(value);
      if (!flag) return false;
      m.restored = *flag;
      return true;
    }
    case 6: {
      if (!value.is_array()) return false;
      m.attempts.clear();
      for (const auto& item : value) {
        auto text = json::as_string(item);
        if (!text) return false;
        m.attempts.emplace_back(*text);
      }
      return true;
    }
    default: return false;
  }
}

// An empty result means the manifest is accepted, so a caller that tests the result for true is
// testing for a breach. Order and duplicates among the attempts are not looked at here; the
// encoder checks those itself.
std::optional<R5Error> check_rules(const Manifest& m, std::size_t byte_count) {
  if (byte_count > kManifestMaxBytes || m.attempts.size() > kManifestMaxAttempts) return kRefused;
  for (const std::string& attempt : m.attempts) {
    if (!is_lower_hex(attempt, 32)) return kRefused;
  }
  if (m.version != 1 || !is_lower_hex(m.staging, 64) || !is_lower_hex(m.export_key, 16)) return kRefused;
  return std::nullopt;
}

// Writes each byte as a JSON number, the form read_bytes takes back: bytes 0A FF become [10,255].
json::Json bytes_json(std::span<const std::uint8_t> bytes) {
  json::Json array = json::Json::array();
  for (std::uint8_t b : bytes) array.push_back(b);
  return array;
}

}  // namespace

std::expected<std::string, R5Error> encode_delete_manifest(const Manifest& manifest) {
  // The text does not exist yet, so the size is passed as 0, which cannot breach the limit; the
  // real size is tested after the dump. adjacent_find sees only neighbours, which is enough to
  // find every duplicate once is_sorted has held.
  if (check_rules(manifest, 0) ||
      !std::is_sorted(manifest.attempts.begin(), manifest.attempts.end()) ||
      std::adjacent_find(manifest.attempts.begin(), manifest.attempts.end()) != manifest.attempts.end()) {
    return std::unexpected(R5Error::R5DurableIoFailed);
  }
  json::Json object = json::Json::object();
  object["version"] = manifest.version;
  object["id"] = bytes_json(manifest.id);
  object["binding"] = bytes_json(manifest.binding);
  object["staging"] = manifest.staging;
  object["export"] = manifest.export_key;
  object["restored"] = manifest.restored;
  json::Json attempts = json::Json::array();
  for (const std::string& attempt : manifest.attempts) attempts.push_back(attempt);
  object["attempts"] = std::move(attempts);
  std::string text = json::dump(object);
  if (text.size() > kManifestMaxBytes) return std::unexpected(R5Error::R5DurableIoFailed);
  return text;
}

std::expected<Manifest, R5Error> decode_delete_manifest(std::string_view bytes) {
  // One byte over the limit still parses so that the size rule answers it.
  auto parsed = json::parse_strict(bytes, {.max_bytes = kManifestMaxBytes + 1});
  if (!parsed) return std::unexpected(kRefused);
  Manifest manifest;
  if (parsed->is_object()) {
    // Keys in a parsed object are distinct, so seven keys that are all found in kKeys must be the
    // full set. Without this count a missing field would silently keep its default, for example
    // version 1.
    if (parsed->size() != kKeys.size()) return std::unexpected(kRefused);
    for (const auto& [key, value] : parsed->items()) {
      auto found = std::find(kKeys.begin(), kKeys.end(), key);
      if (found == kKeys.end()) return std::unexpected(kRefused);
      // The distance from the start of kKeys is the field index: "staging" gives 3, whatever its
      // place in the file.
      if (!read_field(static_cast<std::size_t>(found - kKeys.begin()), value, manifest)) {
        return std::unexpected(kRefused);
      }
    }
  } else if (parsed->is_array()) {
    if (parsed->size() != kKeys.size()) return std::unexpected(kRefused);
    for (std::size_t i = 0; i < kKeys.size(); ++i) {
      if (!read_field(i, (*parsed)[i], manifest)) return std::unexpected(kRefused);
    }
  } else {
    return std::unexpected(kRefused);
  }
  if (auto breach = check_rules(manifest, bytes.size())) return std::unexpected(*breach);
  return manifest;
}

std::expected<Manifest, R5Error> read_delete_manifest(const std::filesystem::path& root,
                                                      const std::filesystem::path& path,
                                                      const EntryInspector& inspect) {
  // Calling an empty std::function throws, so a missing inspector is turned into a refusal first.
  if (!inspect) return std::unexpected(kRefused);
  // Asks for a plain file that must exist. The inspector's own error code is passed on unchanged,
  // and the file is opened only after this check has succeeded.
  auto present = inspect(root, path, false, false);
  if (!present) return std::unexpected(present.error());
  if (!*present) return std::unexpected(kRefused);
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(kRefused);
  // One byte more than the limit is enough to notice an oversized file without reading all of it:
  // a full buffer holds 1,048,577 bytes, which decoding refuses.
  std::string bytes(kManifestMaxBytes + 1, '\0');
  auto got = file->read_at(0, std::span<std::uint8_t>(reinterpret_cast<std::uint8_t*>(bytes.data()), bytes.size()));
  if (!got) return std::unexpected(R5Error::R5DurableIoFailed);
  // Cuts the buffer to the bytes actually read; otherwise the zero filler would follow the JSON
  // text and reach the strict parser.
  bytes.resize(*got);
  return decode_delete_manifest(bytes);
}

}  // namespace tovren::durability
