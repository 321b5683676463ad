// The live holder set of a key, streamed into the holder-set digest.
#include "infrastructure/committed/holder_set_digest.h"

#include "domain/holder_set_fingerprint.h"
#include "infrastructure/committed/column_reads.h"

namespace tovren::committed {
namespace {

constexpr std::string_view kHoldersSql =
    "SELECT contact_id FROM phone_key_holder WHERE normalized_key=?1 ORDER BY contact_id;";
constexpr std::string_view kEntryCountSql = kValidHolderRefCountSql;
constexpr std::string_view kEntriesSql = kValidHolderRefsSql;

DatabaseFailure broken() { return DatabaseFailure::of(DatabaseFailureKind::Conversion, -1, "holder set broken"); }

}  // namespace

std::expected<Sha256Digest, DatabaseFailure> holder_set_digest(sqlite::Connection& connection, std::string_view key,
                                                               std::uint64_t holder_count) {
  domain::HolderSetDigest digest(key, holder_count);
  if (!digest.intact()) return std::unexpected(broken());
  auto holders = connection.prepare_cached(kHoldersSql);
  if (!holders) return std::unexpected(DatabaseFailure::sqlite(holders.error()));
  if (auto bound = holders->bind_text(1, key); !bound) return std::unexpected(DatabaseFailure::sqlite(bound.error()));
  for (;;) {
    auto step = holders->step();
    if (!step) return std::unexpected(DatabaseFailure::sqlite(step.error()));
    if (*step == sqlite::StepResult::Done) break;
    auto contact = detail::integer_column(*holders, 0);
    if (!contact) return std::unexpected(contact.error());

    auto count = connection.prepare_cached(kEntryCountSql);
    if (!count) return std::unexpected(DatabaseFailure::sqlite(count.error()));
    if (auto b = count->bind_int64(1, *contact); !b) return std::unexpected(DatabaseFailure::sqlite(b.error()));
    if (auto b = count->bind_text(2, key); !b) return std::unexpected(DatabaseFailure::sqlite(b.error()));
    auto counted = count->step();
    if (!counted) return std::unexpected(DatabaseFailure::sqlite(counted.error()));
    if (*counted != sqlite::StepResult::Row) return std::unexpected(DatabaseFailure::of(DatabaseFailureKind::NoRow));
    auto entry_count = detail::integer_column(*count, 0);
    if (!entry_count) return std::unexpected(entry_count.error());
    digest.begin_holder(*contact, static_cast<std::uint64_t>(*entry_count));

    auto entries = connection.prepare_cached(kEntriesSql);
    if (!entries) return std::unexpected(DatabaseFailure::sqlite(entries.error()));
    if (auto b = entries->bind_int64(1, *contact); !b) return std::unexpected(DatabaseFailure::sqlite(b.error()));
    if (auto b = entries->bind_text(2, key); !b) return std::unexpected(DatabaseFailure::sqlite(b.error()));
    for (;;) {
      auto entry = entries->step();
      if (!entry) return std::unexpected(DatabaseFailure::sqlite(entry.error()));
      if (*entry == sqlite::StepResult::Done) break;
      auto kind = detail::text_column(*entries, 0);
      if (!kind) return std::unexpected(kind.error());
      auto id = detail::integer_column(*entries, 1);
      if (!id) return std::unexpected(id.error());
      if (*kind == "Imported") {
        digest.add_entry(domain::kHolderEntryImported, *id);
      } else if (*kind == "App") {
        digest.add_entry(domain::kHolderEntryApp, *id);
      } else {
        return std::unexpected(broken());
      }
    }
    if (!digest.intact()) return std::unexpected(broken());
  }
  auto done = digest.finish();
  if (!done) return std::unexpected(broken());
  return *done;
}

}  // namespace tovren::committed
