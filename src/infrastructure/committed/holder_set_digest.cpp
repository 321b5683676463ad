// The live holder set of a key, streamed into the holder-set digest.
#include "infrastructure/committed/holder_set_digest.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "domain/holder_set_fingerprint.h"
#include "infrastructure/committed/column_reads.h"

namespace tovren::committed {
namespace {

// Hashes the contacts that hold one phone key, with their Valid entries, by feeding a single
// HolderSetDigest in sequence. Both public functions drive the same per-contact helper and differ
// only in where the contact ids come from: one steps a query, the other walks a span from its
// caller. The digest is the state they share with the helper: built from the key and the holder
// count, tested with intact(), fed one block per contact, then closed by finish(). The first
// failure ends the run, so no partial digest is returned.
constexpr std::string_view kHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;";
constexpr std::string_view kEntriesSql = kValidHolderRefsSql;

// One failure value serves every refusal by the digest and every unknown entry kind, so a caller
// cannot tell these cases apart by it.
DatabaseFailure broken() { return DatabaseFailure::of(DatabaseFailureKind::Conversion, -1, "holder set broken"); }

}  // namespace

namespace {

// Writes the holder block of `contact`: its Valid entries of the key, read in
// one statement into `entries` (the caller's space) and counted, then the
// count and the entries.
std::expected<void, DatabaseFailure> add_holder(sqlite::Connection& connection, std::string_view key,
                                                std::int64_t contact, domain::HolderSetDigest& digest,
                                                std::vector<std::pair<std::uint8_t, std::int64_t>>& entries) {
  // The vector is reused from contact to contact; without this the previous contact's entries
  // would be counted and hashed again under this one.
  entries.clear();
  auto rows = connection.prepare_cached(kEntriesSql);
  if (!rows) return std::unexpected(DatabaseFailure::sqlite(rows.error()));
  if (auto b = rows->bind_int64(1, contact); !b) return std::unexpected(DatabaseFailure::sqlite(b.error()));
  if (auto b = rows->bind_text(2, key); !b) return std::unexpected(DatabaseFailure::sqlite(b.error()));
  for (;;) {
    auto entry = rows->step();
    if (!entry) return std::unexpected(DatabaseFailure::sqlite(entry.error()));
    if (*entry == sqlite::StepResult::Done) break;
    auto kind = detail::text_column(*rows, 0);
    if (!kind) return std::unexpected(kind.error());
    auto id = detail::integer_column(*rows, 1);
    if (!id) return std::unexpected(id.error());
    if (*kind == "Imported") {
      entries.emplace_back(domain::kHolderEntryImported, *id);
    } else if (*kind == "App") {
      entries.emplace_back(domain::kHolderEntryApp, *id);
    } else {
      // An unknown kind stops the digest instead of being skipped, since skipping it would give a
      // fingerprint that hides the entry.
      return std::unexpected(broken());
    }
  }
  // The entry count goes ahead of the entries, which is why they are collected first. Two Imported
  // rows and one App row give begin_holder(contact, 3) and then three add_entry calls.
  digest.begin_holder(contact, entries.size());
  for (const auto& [kind, id] : entries) digest.add_entry(kind, id);
  if (!digest.intact()) return std::unexpected(broken());
  return {};
}

}  // namespace

std::expected<Sha256Digest, DatabaseFailure> holder_set_digest(sqlite::Connection& connection, std::string_view key,
                                                               std::uint64_t holder_count) {
  domain::HolderSetDigest digest(key, holder_count);
  if (!digest.intact()) return std::unexpected(broken());
  std::vector<std::pair<std::uint8_t, std::int64_t>> entries;
  auto holders = connection.prepare_cached(kHoldersSql);
  if (!holders) return std::unexpected(DatabaseFailure::sqlite(holders.error()));
  if (auto bound = holders->bind_text(1, key); !bound) return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  for (;;) {
    auto step = holders->step();
    if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
    if (*step == sqlite::StepResult::Done) break;
    auto contact = detail::integer_column(*holders, 0);
    if (!contact) return std::unexpected(contact.error());
    // The holder query stays open between its rows while add_holder runs its own statement on the
    // same connection.
    if (auto added = add_holder(connection, key, *contact, digest, entries); !added) {
      return std::unexpected(added.error());
    }
  }
  // A shortfall can only show here, after the last row: with holder_count 3 and two rows found,
  // both blocks are accepted and finish() fails.
  auto done = digest.finish();
  if (!done) return std::unexpected(broken());
  return *done;
}

std::expected<Sha256Digest, DatabaseFailure> holder_set_digest_of(sqlite::Connection& connection,
                                                                  std::string_view key, std::uint64_t holder_count,
                                                                  std::span<const std::int64_t> holders) {
  domain::HolderSetDigest digest(key, holder_count);
  if (!digest.intact()) return std::unexpected(broken());
  std::vector<std::pair<std::uint8_t, std::int64_t>> entries;
  // The span is taken in the order given and is not sorted here, so the caller must pass ascending
  // ids.
  for (const std::int64_t contact : holders) {
    if (auto added = add_holder(connection, key, contact, digest, entries); !added) {
      return std::unexpected(added.error());
    }
  }
  auto done = digest.finish();
  if (!done) return std::unexpected(broken());
  return *done;
}

}  // namespace tovren::committed
