// Writes the seed inputs of the fuzz targets of the binary formats and the
// export journal with the project's own writers, so that every seed is a
// real file of its format: key metadata, anchor record bodies (sealed under
// the anchor fuzz key, then opened), export journals, a backup package and
// staging markers.
//
//   tovren_write_fuzz_seeds TESTS_DIR          writes them into the tree
//   tovren_write_fuzz_seeds --check TESTS_DIR  exits 1 when a committed seed
//                                              differs from what the writers
//                                              make now (run by ctest)
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/anchor_fuzz_key.h"
#include "infrastructure/durability/export_journal.h"
#include "infrastructure/durability/keymeta.h"
#include "infrastructure/keys/backup_package.h"
#include "infrastructure/staging/staging_marker.h"
#include "platform/file_system.h"
#include "temp_dir.h"

namespace {

using namespace tovren;
using namespace tovren::durability;
namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

Bytes bytes_of(std::string_view text) { return Bytes(text.begin(), text.end()); }

template <std::size_t N>
std::array<std::uint8_t, N> counting(std::uint8_t first) {
  std::array<std::uint8_t, N> out{};
  for (std::size_t i = 0; i < N; ++i) out[i] = static_cast<std::uint8_t>(first + i);
  return out;
}

KeyMeta sample_keymeta(std::uint32_t memory_kib, std::uint32_t iterations, std::uint32_t parallelism) {
  const AnchorKey key = fuzzing::anchor_fuzz_key();
  KeyMeta meta;
  meta.workspace_id = key.workspace_id;
  meta.cipher_salt = key.cipher_salt;
  meta.keymeta_generation = 3;
  meta.dek_generation = 2;
  KeySlot& p = meta.password_slot;
  p.kind = kSlotKindPassword;
  p.algorithm = kSlotAlgorithmArgon2id;
  p.memory_kib = memory_kib;
  p.iterations = iterations;
  p.parallelism = parallelism;
  p.salt = counting<16>(0x50);
  p.nonce = counting<12>(0x90);
  p.sealed_key = counting<kSealedKeySize>(0xb0);
  KeySlot& r = meta.recovery_slot;
  r.kind = kSlotKindRecovery;
  r.algorithm = kSlotAlgorithmRecoveryHkdf;
  r.salt = counting<16>(0x70);
  r.nonce = counting<12>(0xa0);
  r.sealed_key = counting<kSealedKeySize>(0x00);
  return meta;
}

Bytes keymeta_bytes(const KeyMeta& meta) {
  const KeymetaImage image = write_keymeta_image(meta);
  return Bytes(image.begin(), image.end());
}

AnchorMark mark(std::uint64_t seq) {
  AnchorMark m;
  m.seq = seq;
  m.nonce = counting<16>(static_cast<std::uint8_t>(seq));
  m.digest = counting<32>(static_cast<std::uint8_t>(0x40 + seq));
  m.row_count = 1000 + seq;
  return m;
}

Bytes anchor_body(const AnchorState& state) {
  auto record = seal_anchor(fuzzing::anchor_fuzz_key(), state);
  if (!record) std::abort();
  return fuzzing::open_fuzz_anchor_body(*record);
}

AnchorState base_anchor() {
  AnchorState s;
  s.committed = mark(7);
  s.keymeta_generation = 3;
  s.keymeta_digest = counting<32>(0x80);
  return s;
}

std::vector<std::pair<std::string, Bytes>> anchor_seeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("committed.body", anchor_body(base_anchor()));

  AnchorState pending = base_anchor();
  pending.pending = mark(8);
  pending.next_keymeta_generation = 4;
  pending.next_keymeta_digest = counting<32>(0xa0);
  pending.password_change_intent = counting<16>(0xc0);
  out.emplace_back("pending_intent.body", anchor_body(pending));

  AnchorState rotated = base_anchor();
  AnchorPredecessor& p = rotated.predecessor.emplace();
  p.mark = mark(6);
  p.keymeta_generation = 2;
  p.keymeta_digest = counting<32>(0x60);
  p.data_key.assign(counting<32>(0xe0));
  p.cipher_salt = counting<16>(0x20);
  rotated.recovery1 = AnchorRecoveryRecord{counting<16>(1), counting<32>(2), counting<32>(3), counting<32>(4), 1};
  out.emplace_back("predecessor_recovery1.body", anchor_body(rotated));

  AnchorState recovery = base_anchor();
  recovery.recovery2 = AnchorRecoveryRecord{counting<16>(5), counting<32>(6), counting<32>(7), counting<32>(8), 0};
  out.emplace_back("recovery2.body", anchor_body(recovery));
  return out;
}

ExportReceipt filtered_receipt() {
  ExportReceipt r;
  r.export_token = "0123456789abcdef0123456789abcdef";
  r.destination = "/home/auditor/exports/results.xlsx";
  r.scope_kind = "FilteredResults";
  r.layout = "ReviewedResults";
  r.account_id = 12;
  r.row_count = 250;
  r.filter_json = "{\"accounts\":[12],\"statuses\":[\"Matched\"],\"sort\":\"amount_descending\"}";
  r.snapshot_revision = 41;
  r.rule_version = "rules-2024.1";
  r.file_name = "results.xlsx";
  r.file_sha256 = Bytes(32, 0xab);
  r.file_size = 18'432;
  r.overwrote_existing = true;
  r.exported_at = "2024-05-01T10:00:00.000+03:00";
  r.binding = AccountBinding{"966501234567"};
  return r;
}

ExportReceipt import_receipt() {
  ExportReceipt r;
  r.export_token = "fedcba9876543210fedcba9876543210";
  r.destination = "/home/auditor/\xd8\xaa\xd8\xb5\xd8\xaf\xd9\x8a\xd8\xb1.xlsx";
  r.scope_kind = "ImportOccurrences";
  r.layout = "ImportOccurrences";
  r.import_id = 3;
  r.row_count = 0;
  r.snapshot_revision = 0;
  r.rule_version = "rules-2024.1";
  r.file_name = "\xd8\xaa\xd8\xb5\xd8\xaf\xd9\x8a\xd8\xb1.xlsx";
  r.file_sha256 = Bytes(32, 0x01);
  r.file_size = 5'120;
  r.exported_at = "2024-12-31T23:59:59.999-01:30";
  r.binding = ImportBinding{Bytes(32, 0x7f)};
  return r;
}

Bytes journal(const DurableMarker& marker) {
  auto text = encode_durable_marker(marker);
  if (!text) std::abort();
  return bytes_of(*text);
}

std::vector<std::pair<std::string, Bytes>> journal_seeds() {
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("generating.json",
                   journal(GeneratingMarker{"/home/auditor/exports/.results.xlsx.tmp", FileIdentity{2049, 1234567}}));
  out.emplace_back("finalized_filtered.json", journal(FinalizedMarker{filtered_receipt()}));
  out.emplace_back("finalized_import.json", journal(FinalizedMarker{import_receipt()}));
  // The bare form of earlier writers.
  out.emplace_back("bare.json", bytes_of("{\"temp_path\":\"/tmp/x.xlsx.tmp\",\"identity\":{\"volume\":1,\"index\":2}}"));
  return out;
}

Bytes read_all(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void write_all(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  if (!out) std::abort();
}

std::vector<std::pair<std::string, Bytes>> backup_seeds() {
  testing::TempDir temp;
  Bytes page(4096, 0);
  const std::string_view sqlite_magic("SQLite format 3\0", 16);
  std::copy(sqlite_magic.begin(), sqlite_magic.end(), page.begin());
  for (std::size_t i = 16; i < page.size(); ++i) page[i] = static_cast<std::uint8_t>(i * 7);
  write_all(temp / "copy.db", page);

  keys::BackupHeader header;
  header.workspace_id = fuzzing::anchor_fuzz_key().workspace_id;
  header.created_at = "2024-05-01T10:00:00";
  header.app_version = "1.0.0";
  header.schema_version = 11;
  header.counts = {120, 35, 4};
  auto written = keys::write_package_file(platform::real_file_system(), temp / "package.tovrenbak", header,
                                          sample_keymeta(19456, 2, 1), temp / "copy.db",
                                          fuzzing::kAnchorFuzzDataKey);
  if (!written) std::abort();
  std::vector<std::pair<std::string, Bytes>> out;
  out.emplace_back("one_page.tovrenbak", read_all(temp / "package.tovrenbak"));
  out.emplace_back("header.json", bytes_of(keys::encode_backup_header(written->header)));
  return out;
}

Bytes marker_bytes(const std::array<std::uint8_t, staging::kStagingMarkerSize>& marker) {
  return Bytes(marker.begin(), marker.end());
}

std::vector<std::pair<std::string, Bytes>> marker_seeds() {
  const auto current = staging::encode_staging_marker(counting<16>(0x01), counting<32>(0x40));
  auto wrong_version = current;
  wrong_version[9] = 0x03;
  Bytes old = bytes_of("TSTG_MK1");
  old.resize(32, 0);
  return {{"current.marker", marker_bytes(current)},
          {"wrong_version.marker", marker_bytes(wrong_version)},
          {"old.marker", old}};
}

struct SeedFolder {
  const char* folder;
  std::vector<std::pair<std::string, Bytes>> files;
};

}  // namespace

int main(int argc, char** argv) {
  const bool check = argc == 3 && std::string_view(argv[1]) == "--check";
  if (argc != 2 && !check) {
    std::fprintf(stderr, "usage: %s [--check] TESTS_DIR\n", argv[0]);
    return 2;
  }
  const fs::path tests(argv[argc - 1]);
  const std::vector<SeedFolder> folders = {
      {"infrastructure/durability/fuzz/keymeta_seeds",
       {{"default.keymeta", keymeta_bytes(sample_keymeta(19456, 2, 1))},
        {"largest.keymeta", keymeta_bytes(sample_keymeta(262144, 4, 4))}}},
      {"infrastructure/durability/fuzz/anchor_seeds", anchor_seeds()},
      {"infrastructure/durability/fuzz/export_journal_seeds", journal_seeds()},
      {"infrastructure/keys/fuzz/backup_package_seeds", backup_seeds()},
      {"infrastructure/staging/fuzz/staging_marker_seeds", marker_seeds()},
  };
  int differing = 0;
  for (const SeedFolder& folder : folders) {
    const fs::path dir = tests / folder.folder;
    if (!check) fs::create_directories(dir);
    for (const auto& [name, bytes] : folder.files) {
      if (!check) {
        write_all(dir / name, bytes);
      } else if (read_all(dir / name) != bytes) {
        std::fprintf(stderr, "%s differs from what the writers make now\n", (dir / name).c_str());
        ++differing;
      }
    }
  }
  if (differing > 0) {
    std::fprintf(stderr, "rewrite the seeds with %s %s\n", argv[0], tests.c_str());
    return 1;
  }
  return 0;
}
