// The full and the incremental workspace digest. Both encode rows through
// encode_row_for_digest so a row gives the same item whichever path reads it.
#include "infrastructure/workspace_files/workspace_digest.h"

#include <algorithm>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/hkdf.h"
#include "base/hmac.h"
#include "infrastructure/database/change_log.h"
#include "infrastructure/durability/digest_row.h"

namespace tovren::r5 {
namespace {

using database::quote_sql_identifier;

// Fixed for the life of the stored anchors; differs from the anchor key label.
constexpr std::string_view kRowDigestLabel = "tovren.rowdigest.v1";
// Stops the build when an edit changes the label's length. An edit of the same length passes here
// and still derives another key, so digests anchored under the old one would no longer match.
static_assert(kRowDigestLabel.size() == 19);

// The leading byte keeps the three kinds of item apart under their one shared key, so a schema row
// cannot give the same bytes as a table row or the identity value.
constexpr std::uint8_t kSchemaItemTag = 0x02;

// The span borrows the text's storage and must not outlive it.
std::span<const std::uint8_t> bytes_of(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

// Most significant byte first: the shift runs from 56 down to 0, so 4 is appended as seven 00
// bytes and then 04.
void put_be64(std::vector<std::uint8_t>& out, std::uint64_t value) {
  for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(value >> (56 - 8 * i)));
}

// count += 1 without wrapping.
bool count_one(std::uint64_t& count) {
  // At the maximum the count is left as it is and the caller reports DigestCountOverflow.
  if (count == UINT64_MAX) return false;
  ++count;
  return true;
}

}  // namespace

std::expected<SecretBuffer<32>, R5Error> derive_row_digest_key(std::span<const std::uint8_t> key_material) {
  SecretBuffer<32> key;
  // Sized before the call because HKDF writes its output straight into key.span().
  key.resize(32);
  if (!hkdf_sha256(key_material, {}, bytes_of(kRowDigestLabel), key.span())) {
    return std::unexpected(R5Error::R5KeyDerivationFailed);
  }
  return key;
}

// Byte 31 is the least significant, so the loop runs from the end and carries to the left: 01 FF
// plus 1 gives 00 with carry 1, then 02. A byte sum is at most 255 + 255 + 1 = 511, so the carry
// is 0 or 1. The carry out of byte 0 is dropped, which is the reduction modulo 2^256.
void digest_add(DigestBytes& digest, const std::array<std::uint8_t, 32>& value) noexcept {
  unsigned carry = 0;
  for (std::size_t i = 32; i-- > 0;) {
    const unsigned sum = static_cast<unsigned>(digest[i]) + value[i] + carry;
    digest[i] = static_cast<std::uint8_t>(sum);
    carry = sum >> 8;
  }
}

// Exact inverse of digest_add. For 00 minus 01 the difference is -1, stored as 255 with a borrow
// of 1 from the next byte; zero minus one thus becomes 32 bytes of FF, and adding one gives zero
// again. Because of this wrap a removal may be folded before the insertion it belongs to.
void digest_subtract(DigestBytes& digest, const std::array<std::uint8_t, 32>& value) noexcept {
  int borrow = 0;
  for (std::size_t i = 32; i-- > 0;) {
    int difference = static_cast<int>(digest[i]) - value[i] - borrow;
    borrow = difference < 0 ? 1 : 0;
    if (difference < 0) difference += 256;
    digest[i] = static_cast<std::uint8_t>(difference);
  }
}

std::expected<DigestState, R5Error> compute_table_digest(sqlite::Connection& connection,
                                                         std::span<const std::uint8_t> row_key,
                                                         const database::DigestTable& table, RowidRange range,
                                                         DigestRowVisitor* visitor) {
  DigestState state;
  HmacSha256 mac(row_key);
  std::vector<std::uint8_t> item;
  const std::string rowid = quote_sql_identifier(table.rowid_name);
  std::string sql = "SELECT ";
  sql += rowid;
  for (const std::string& column : table.columns) sql.append(",").append(quote_sql_identifier(column));
  if (visitor != nullptr) sql += visitor->extra_columns();
  sql += " FROM main." + quote_sql_identifier(table.name);
  // NOT INDEXED rules out the secondary indexes, but SQLite can still seek by rowid, so the range
  // limits what is read. BETWEEN includes both ends: parts of one table must not share an end, as
  // in 1 to 100 and 101 to 200, or the shared row is counted twice. The order has no effect on the
  // sum; it fixes the sequence a visitor sees.
  sql.append(" NOT INDEXED WHERE ").append(rowid).append(" BETWEEN ?1 AND ?2 ORDER BY ").append(rowid);
  auto rows = connection.prepare(sql);
  if (!rows || !rows->bind_int64(1, range.first) || !rows->bind_int64(2, range.last)) {
    return std::unexpected(R5Error::DigestReadFailed);
  }
  for (;;) {
    auto stepped = rows->step();
    if (!stepped) return std::unexpected(R5Error::DigestReadFailed);
    if (*stepped == sqlite::StepResult::Done) break;
    // Column 0 is the rowid, and the count passed is that of the table's own columns, so columns a
    // visitor added never enter the item and the digest is the same with or without one.
    if (!durability::encode_row_for_digest_into(item, table.name, *rows, 0, table.columns.size())) {
      return std::unexpected(R5Error::DigestReadFailed);
    }
    if (!count_one(state.item_count)) return std::unexpected(R5Error::DigestCountOverflow);
    mac.update(item);
    digest_add(state.digest, mac.finish());
    if (visitor != nullptr && !visitor->visit(*rows)) return std::unexpected(R5Error::DigestReadFailed);
  }
  return state;
}

// Adds up partial sums: tables of 3 and 5 rows, 4 schema rows and the identity value give a count
// of 13. To agree with ChangeLogFold, row_key has to be the key from derive_row_digest_key, as
// that is what the fold uses.
std::expected<DigestState, R5Error> compute_full_workspace_digest(sqlite::Connection& connection,
                                                                  std::span<const std::uint8_t> row_key,
                                                                  const KnownTableDigest& known) {
  DigestState state;
  auto tables = database::list_digest_tables(connection);
  if (!tables) return std::unexpected(tables.error());

  for (const database::DigestTable& table : *tables) {
    // An empty function or an empty answer both lead to reading the table here. An answer that is
    // given is added unchecked, so it must have been computed under this same row_key.
    std::optional<DigestState> given = known ? known(table) : std::nullopt;
    if (!given) {
      auto computed = compute_table_digest(connection, row_key, table);
      if (!computed) return std::unexpected(computed.error());
      given = *computed;
    }
    // The items of the tables before it and its own: the count cannot wrap.
    if (given->item_count > UINT64_MAX - state.item_count) return std::unexpected(R5Error::DigestCountOverflow);
    state.item_count += given->item_count;
    digest_add(state.digest, given->digest);
  }

  // One keyed MAC and one item buffer serve every schema row: the MAC starts
  // again under the same key after each tag.
  HmacSha256 mac(row_key);
  std::vector<std::uint8_t> item;
  {
    auto schema = connection.prepare(
        "SELECT type,name,tbl_name,sql FROM main.sqlite_schema ORDER BY type COLLATE BINARY,name COLLATE "
        "BINARY,tbl_name COLLATE BINARY,sql COLLATE BINARY");
    if (!schema) return std::unexpected(R5Error::DigestReadFailed);
    if (schema->column_count() < 4) return std::unexpected(R5Error::DigestReadFailed);
    for (;;) {
      auto stepped = schema->step();
      if (!stepped) return std::unexpected(R5Error::DigestReadFailed);
      if (*stepped == sqlite::StepResult::Done) break;
      // The buffer is reused, so the last row's bytes must go first. The item is 02, the count 4
      // in eight bytes, then the four values. SQLite keeps a NULL sql for the indexes it creates
      // itself, so a NULL can reach the encoder here.
      item.clear();
      item.push_back(kSchemaItemTag);
      put_be64(item, 4);
      for (int column = 0; column < 4; ++column) durability::encode_digest_value(item, *schema, column);
      if (!count_one(state.item_count)) return std::unexpected(R5Error::DigestCountOverflow);
      mac.update(item);
      digest_add(state.digest, mac.finish());
    }
  }

  auto identity = database::read_user_version_and_application_id(connection);
  if (!identity) return std::unexpected(R5Error::DigestReadFailed);
  // The identity value counts as an item too, so the count of a whole database is at least 1.
  // ChangeLogFold::finish relies on this when it refuses a count of zero.
  if (!count_one(state.item_count)) return std::unexpected(R5Error::DigestCountOverflow);
  mac.update(*identity);
  digest_add(state.digest, mac.finish());
  return state;
}

// Members are initialised in the order they are declared, so key_ must stay declared before mac_,
// which reads it.
ChangeLogFold::ChangeLogFold(SecretBuffer<32> key, const DigestBytes& digest, std::uint64_t base_count)
    : key_(std::move(key)), mac_(key_.span()), digest_(digest), base_count_(base_count) {}

// Starts from the committed mark, never the pending one. A write may call this after its first
// changes: whatever the log holds by then is taken by the first fold.
std::expected<ChangeLogFold, R5Error> ChangeLogFold::begin(const durability::WorkspaceConnection& record) {
  auto key = derive_row_digest_key(record.data_key.span());
  if (!key) return std::unexpected(key.error());
  return ChangeLogFold(std::move(*key), record.anchor_state.committed.digest, record.anchor_state.committed.row_count);
}

// Needs an authorizer mode that admits the log tables. After an error midway, digest_ already
// holds some images whose log is not yet emptied, so a second call would count them twice;
// WriteAttempt therefore keeps the first error and refuses later folds.
std::expected<void, R5Error> ChangeLogFold::fold(durability::WorkspaceConnection& record) {
  sqlite::Connection& connection = record.connection;
  for (const durability::ChangeLogTable& log : record.change_log) {
    const std::string quoted = "temp." + quote_sql_identifier(log.log_table);
    {
      auto rows = connection.prepare("SELECT * FROM " + quoted);
      if (!rows) return std::unexpected(R5Error::R5WriteFailed);
      if (rows->parameter_count() != 0 || rows->column_count() < 2) return std::unexpected(R5Error::R5WriteFailed);
      // A log row is op, rowid, then the values, so 5 columns mean 3 values. The check above for
      // at least 2 columns keeps this from turning a negative number into a huge unsigned one.
      const auto column_count = static_cast<std::uint64_t>(rows->column_count() - 2);
      bool any = false;
      for (;;) {
        auto stepped = rows->step();
        if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
        if (*stepped == sqlite::StepResult::Done) break;
        any = true;
        // Checked before the read because SQLite would convert a text '1' to the integer 1 and let
        // it pass as an op.
        if (rows->column_type(0) != sqlite::ColumnType::Integer) return std::unexpected(R5Error::R5WriteFailed);
        const std::int64_t op = rows->column_int64(0);
        if (op != 1 && op != -1) return std::unexpected(R5Error::WorkspaceTampered);
        if (auto folded = fold_image(log.table, *rows, 1, column_count, op); !folded) return folded;
      }
      if (!any) continue;
    }
    // Once the log is emptied this note is the one trace that the table changed; the settle's
    // change test depends on it. A table with an empty log is skipped above and so is not noted.
    note_folded(log.table);
    if (!connection.exec("DELETE FROM " + quoted + ";")) return std::unexpected(R5Error::R5WriteFailed);
  }
  return {};
}

// Takes each row from `first` on as an insertion, so those rows must be new in this write and
// absent from the log. begin_bulk records the bound before the inserts: a highest rowid of 40
// gives 41, an empty table gives 1.
std::expected<void, R5Error> ChangeLogFold::fold_table_rows(durability::WorkspaceConnection& record,
                                                            const durability::ChangeLogTable& log,
                                                            std::int64_t first) {
  std::string sql = "SELECT rowid";
  for (const std::string& column : log.columns) sql.append(",").append(quote_sql_identifier(column));
  sql += " FROM main." + quote_sql_identifier(log.table) + " WHERE rowid>=?1 ORDER BY rowid";
  auto rows = record.connection.prepare(sql);
  if (!rows || !rows->bind_int64(1, first)) return std::unexpected(R5Error::R5WriteFailed);
  bool any = false;
  for (;;) {
    auto stepped = rows->step();
    if (!stepped) return std::unexpected(R5Error::R5WriteFailed);
    if (*stepped == sqlite::StepResult::Done) break;
    any = true;
    // There is no op column here, so the rowid is in column 0 rather than 1, and op is always 1.
    if (auto folded = fold_image(log.table, *rows, 0, log.columns.size(), 1); !folded) return folded;
  }
  if (any) note_folded(log.table);
  return {};
}

// An update arrives as two images: the old one subtracts its tag and the new one adds its own, and
// delta_ ends where it was. The op must already be known to be 1 or -1, since any other value
// would be subtracted and would move delta_ by itself.
std::expected<void, R5Error> ChangeLogFold::fold_image(std::string_view table, const sqlite::Statement& row,
                                                       int rowid_column, std::uint64_t column_count,
                                                       std::int64_t op) {
  if (!durability::encode_row_for_digest_into(item_, table, row, rowid_column, column_count)) {
    return std::unexpected(R5Error::DigestReadFailed);
  }
  mac_.update(item_);
  const HmacSha256Tag h = mac_.finish();
  if (op == 1) {
    digest_add(digest_, h);
  } else {
    digest_subtract(digest_, h);
  }
  // One image per row: the net change stays within the number of rows a
  // database can hold, far from the int64 range.
  delta_ += op;
  return {};
}

// Keeps each name once, however many passes fold the table.
void ChangeLogFold::note_folded(const std::string& table) {
  if (!folded_any(table)) folded_tables_.push_back(table);
}

bool ChangeLogFold::folded_any(std::string_view table) const {
  return std::find(folded_tables_.begin(), folded_tables_.end(), table) != folded_tables_.end();
}

std::expected<DigestState, R5Error> ChangeLogFold::finish(durability::WorkspaceConnection& record,
                                                          const database::IdentityValue& before,
                                                          const database::IdentityValue& after) {
  if (auto folded = fold(record); !folded) return std::unexpected(folded.error());
  DigestState state;
  state.digest = digest_;
  if (delta_ >= 0) {
    const auto up = static_cast<std::uint64_t>(delta_);
    if (up > UINT64_MAX - base_count_) return std::unexpected(R5Error::DigestCountOverflow);
    state.item_count = base_count_ + up;
  } else {
    // Negating in two steps avoids overflow at the lowest int64, whose positive counterpart does
    // not fit. For -3: -(-3 + 1) is 2, plus 1 is 3, so a base count of 10 becomes 7.
    const std::uint64_t down = static_cast<std::uint64_t>(-(delta_ + 1)) + 1;
    if (down > base_count_) return std::unexpected(R5Error::DigestCountOverflow);
    state.item_count = base_count_ - down;
  }
  // The identity item is never removed, only swapped, so a count of zero means the base count and
  // the logged images do not fit together.
  if (state.item_count == 0) return std::unexpected(R5Error::DigestCountOverflow);

  // One item replaces another, so the count stays. `before` must be the value the committed digest
  // includes; when both values are equal the two steps cancel out.
  digest_subtract(state.digest, hmac_sha256(key_.span(), before));
  digest_add(state.digest, hmac_sha256(key_.span(), after));
  return state;
}

// On an error some logs may already be emptied, so the caller has to roll the transaction back
// rather than call again.
std::expected<DigestState, R5Error> compute_workspace_digest(durability::WorkspaceConnection& record,
                                                             const database::IdentityValue& before,
                                                             const database::IdentityValue& after) {
  auto fold = ChangeLogFold::begin(record);
  if (!fold) return std::unexpected(fold.error());
  return fold->finish(record, before, after);
}

}  // namespace tovren::r5
