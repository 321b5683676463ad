// tovren-inspect keymeta PATH: the key-metadata file at PATH parsed by the
// strict reader, as one JSON object: the header fields, the key-metadata
// digest and each slot's kind, algorithm and parameters; or the refusal code.
// Nothing secret or key-derived is printed: no sealed key, slot salt or nonce.
// Exits 1 when the file is refused.
#include <cstdio>
#include <nlohmann/json.hpp>
#include <string>

#include "base/hex.h"
#include "base/json.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/durability/r5_error.h"
#include "inspect.h"
#include "platform/files.h"

namespace tovren::inspect {
namespace {

using durability::KeyMeta;
using durability::KeySlot;
using durability::R5Error;

const char* slot_kind_name(std::uint8_t kind) {
  switch (kind) {
    case durability::kSlotKindPassword:
      return "password";
    case durability::kSlotKindRecovery:
      return "recovery";
    default:
      return "unknown";
  }
}

const char* algorithm_name(std::uint8_t algorithm) {
  switch (algorithm) {
    case durability::kSlotAlgorithmArgon2id:
      return "argon2id";
    case durability::kSlotAlgorithmRecoveryHkdf:
      return "recovery-hkdf-sha256";
    default:
      return "unknown";
  }
}

json::Json slot_json(const KeySlot& slot) {
  json::Json out = json::Json::object();
  out["kind"] = slot_kind_name(slot.kind);
  out["version"] = slot.version;
  out["algorithm"] = algorithm_name(slot.algorithm);
  out["memory_kib"] = slot.memory_kib;
  out["iterations"] = slot.iterations;
  out["parallelism"] = slot.parallelism;
  out["sealed_key_bytes"] = slot.sealed_key.size();
  return out;
}

// The file's bytes, at most one more than the reader accepts; a refusal code
// when it cannot be opened or read.
std::expected<std::vector<std::uint8_t>, R5Error> read_capped(const std::string& path) {
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(R5Error::WorkspacePathNotContained);
  std::vector<std::uint8_t> bytes(durability::kKeymetaMaxFileSize + 1);
  auto read = file->read_at(0, bytes);
  if (!read) return std::unexpected(R5Error::KeyDbReadFailed);
  bytes.resize(*read);
  return bytes;
}

int inspect_keymeta(std::span<const std::string_view> args) {
  if (args.size() != 1) {
    std::fputs("usage: tovren-inspect keymeta PATH\n", stderr);
    return 2;
  }
  const std::string path(args[0]);
  json::Json out = json::Json::object();
  out["path"] = path;
  auto bytes = read_capped(path);
  std::expected<KeyMeta, R5Error> meta =
      bytes ? durability::parse_keymeta(*bytes) : std::expected<KeyMeta, R5Error>(std::unexpected(bytes.error()));
  if (!meta) {
    out["error"] = std::string(durability::r5_error_code(meta.error()));
    std::printf("%s\n", json::dump(out).c_str());
    return 1;
  }
  out["version"] = meta->version;
  out["workspace_id"] = hex_lower(meta->workspace_id);
  out["cipher_salt"] = hex_lower(meta->cipher_salt);
  out["dek_generation"] = meta->dek_generation;
  out["keymeta_generation"] = meta->keymeta_generation;
  out["keymeta_digest"] = hex_lower(durability::encode_keymeta(*meta));
  out["slots"] = json::Json::array({slot_json(meta->password_slot), slot_json(meta->recovery_slot)});
  std::printf("%s\n", json::dump(out).c_str());
  return 0;
}

}  // namespace

TOVREN_INSPECT_COMMAND("keymeta", "PATH", inspect_keymeta);

}  // namespace tovren::inspect
