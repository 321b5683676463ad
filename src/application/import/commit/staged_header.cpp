// Reading the staged header and re-verifying the seal.
#include "application/import/commit/staged_header.h"

#include <algorithm>

#include "base/framing.h"
#include "base/hex.h"
#include "domain/staging/snapshot_encoder.h"
#include "infrastructure/staging/seal_snapshot.h"

namespace tovren::import_commit {
namespace {

// Loads the one header row of the scratch database, judges whether its counters allow a commit,
// and confirms that the staged data still matches its seal. The select list is built here and read
// back by position, so header_sql and the assignments in read_scratch_header must change together.
// check_header_consistency works on the loaded struct alone. verify_seal recomputes the digests
// from the scratch contents and holds them against both the seal row and the caller's SealRecord,
// answering with the step that failed.
constexpr std::array<std::string_view, 37> kHeaderLetters = {
    "a",  "b",  "c",  "d",  "e",  "f",  "g",  "h",  "i",  "j",  "k",  "l",  "m",  "n",  "o",  "p",  "q",  "r",  "s",
    "t",  "u",  "v",  "w",  "x",  "y",  "z",  "aa", "ab", "ac", "ad", "ae", "af", "ag", "ah", "ai", "aj", "ak"};

std::string header_sql() {
  std::string columns =
      "source_kind, file_name, byte_size, sha256, source_identity, earliest_import_id, prior_import_count, "
      "running_rule_version, workspace_active_rule_version, running_fingerprint, workspace_fingerprint, "
      "classified_fingerprint, sealed_revision, title";
  // Adds raw_header_a to raw_header_ak in table order, so entry 0 of raw_headers comes from column
  // a and entry 26 from aa.
  for (const std::string_view letter : kHeaderLetters) columns += ", raw_header_" + std::string(letter);
  columns +=
      ", xlsx_application, xlsx_created_raw, xlsx_modified_raw, hidden_data_rows, hidden_columns, "
      "trailing_empty_header_cells, txn_new, txn_duplicate, txn_infile, txn_collision, txn_invalid, empty_rows, "
      "records_read, commit_eligible, card_new, card_duplicate, card_invalid, card_empty, folded_lines, "
      "qp_soft_breaks, backslash_continuations";
  return "SELECT " + columns + " FROM header WHERE singleton = 1;";
}

// Column-by-column reads that stop at the first failure.
class HeaderColumns {
 public:
  // Keeps a reference, so the statement must outlive this object and stay on its row while the
  // columns are read.
  explicit HeaderColumns(const sqlite::Statement& row) : row_(row) {}
  bool ok() const { return ok_; }
  std::int64_t integer() {
    const int c = next();
    // next() has already moved on by the time ok_ is tested, so positions keep advancing after a
    // failure, but the row is no longer read.
    if (!ok_ || row_.column_type(c) != sqlite::ColumnType::Integer) return fail<std::int64_t>();
    return row_.column_int64(c);
  }
  std::optional<std::int64_t> optional_integer() {
    const int c = next();
    if (!ok_) return std::nullopt;
    // NULL is a normal value in an optional column and leaves ok_ set; a wrong type clears it.
    if (row_.column_type(c) == sqlite::ColumnType::Null) return std::nullopt;
    if (row_.column_type(c) != sqlite::ColumnType::Integer) return fail<std::optional<std::int64_t>>();
    return row_.column_int64(c);
  }
  std::string text() {
    const int c = next();
    if (!ok_ || row_.column_type(c) != sqlite::ColumnType::Text) return fail<std::string>();
    return std::string(row_.column_text(c));
  }
  std::optional<std::string> optional_text() {
    const int c = next();
    if (!ok_) return std::nullopt;
    if (row_.column_type(c) == sqlite::ColumnType::Null) return std::nullopt;
    if (row_.column_type(c) != sqlite::ColumnType::Text) return fail<std::optional<std::string>>();
    return std::string(row_.column_text(c));
  }
  Sha256Digest digest() {
    const int c = next();
    Sha256Digest out{};
    if (!ok_ || row_.column_type(c) != sqlite::ColumnType::Blob) return fail<Sha256Digest>();
    const auto bytes = row_.column_blob(c);
    // The length is tested before the copy, which would overrun the fixed array with a longer
    // blob.
    if (bytes.size() != out.size()) return fail<Sha256Digest>();
    std::copy(bytes.begin(), bytes.end(), out.begin());
    return out;
  }

 private:
  int next() { return column_++; }
  // Clears ok_ for good and returns an empty value of the wanted type, so a single ok() after the
  // last read covers them all.
  template <typename T>
  T fail() {
    ok_ = false;
    return T{};
  }
  const sqlite::Statement& row_;
  int column_ = 0;
  bool ok_ = true;
};

bool equal_bytes(std::span<const std::uint8_t> a, std::span<const std::uint8_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

}  // namespace

// Reads all columns without a test in between and asks ok() once at the end, so a header with one
// unfit column is never returned in part. A failed prepare, a missing row and a wrong type all
// give the same HeaderUnreadable.
std::expected<StagedHeader, HeaderUnreadable> read_scratch_header(sqlite::Connection& scratch) {
  auto statement = scratch.prepare(header_sql());
  if (!statement || statement->parameter_count() != 0) return std::unexpected(HeaderUnreadable{});
  auto step = statement->step();
  if (!step || *step != sqlite::StepResult::Row) return std::unexpected(HeaderUnreadable{});
  HeaderColumns c(*statement);
  StagedHeader h;
  h.source_kind = c.integer();
  h.file_name = c.text();
  h.byte_size = c.integer();
  h.sha256 = c.digest();
  h.source_identity = c.integer();
  h.earliest_import_id = c.optional_integer();
  h.prior_import_count = c.integer();
  h.running_rule_version = c.text();
  h.workspace_active_rule_version = c.text();
  h.running_fingerprint = c.digest();
  h.workspace_fingerprint = c.digest();
  h.classified_fingerprint = c.digest();
  h.sealed_revision = c.integer();
  h.title = c.optional_text();
  // Takes one column per entry of raw_headers. Their number must equal that of kHeaderLetters, or
  // every read after this loop would land on the wrong column.
  for (auto& cell : h.raw_headers) cell = c.optional_text();
  h.xlsx_application = c.optional_text();
  h.xlsx_created_raw = c.optional_text();
  h.xlsx_modified_raw = c.optional_text();
  h.hidden_data_rows = c.integer();
  h.hidden_columns = c.integer();
  h.trailing_empty_header_cells = c.integer();
  h.txn_new = c.integer();
  h.txn_duplicate = c.integer();
  h.txn_infile = c.integer();
  h.txn_collision = c.integer();
  h.txn_invalid = c.integer();
  h.empty_rows = c.integer();
  h.records_read = c.integer();
  h.commit_eligible = c.integer() != 0;
  h.card_new = c.integer();
  h.card_duplicate = c.integer();
  h.card_invalid = c.integer();
  h.card_empty = c.integer();
  h.folded_lines = c.integer();
  h.qp_soft_breaks = c.integer();
  h.backslash_continuations = c.integer();
  if (!c.ok()) return std::unexpected(HeaderUnreadable{});
  return h;
}

// Eligibility is judged first, so a header that is not eligible gives NotEligible even when its
// counters disagree as well. Kind 0 is judged by the transaction counters, kind 1 by the card
// counters.
HeaderVerdict check_header_consistency(const StagedHeader& h) {
  if (!h.commit_eligible) return HeaderVerdict::NotEligible;
  if (h.source_kind != 0 && h.source_kind != 1) return HeaderVerdict::Inconsistent;
  if (h.source_identity > 1) return HeaderVerdict::Inconsistent;
  if (h.source_kind == 0) {
    // The sums are taken without wrapping: counters are never negative in a
    // header the schema admitted, and a sum that overflows cannot match.
    const auto sum = static_cast<std::uint64_t>(h.txn_new) + static_cast<std::uint64_t>(h.txn_duplicate) +
                     static_cast<std::uint64_t>(h.txn_infile) + static_cast<std::uint64_t>(h.empty_rows);
    // One collision or invalid row is enough to refuse the header. The other four must make up the
    // records read: 10 new, 3 duplicate, 1 in-file and 2 empty fit 16.
    if (h.txn_collision != 0 || h.txn_invalid != 0 || sum != static_cast<std::uint64_t>(h.records_read)) {
      return HeaderVerdict::Inconsistent;
    }
  } else {
    const auto sum = static_cast<std::uint64_t>(h.card_new) + static_cast<std::uint64_t>(h.card_duplicate) +
                     static_cast<std::uint64_t>(h.card_empty);
    if (h.card_invalid != 0 || sum != static_cast<std::uint64_t>(h.records_read)) return HeaderVerdict::Inconsistent;
  }
  return HeaderVerdict::Ok;
}

// Appends to out without clearing it: the label, both digests, then the three texts, each behind
// its length. The lengths keep neighbours apart, as "ab", "c" and "a", "bc" would otherwise give
// the same bytes. The order of the arguments is part of the result.
void encode_final_snapshot_preimage(std::vector<std::uint8_t>& out, const Sha256Digest& core,
                                    const Sha256Digest& token, std::string_view first, std::string_view second,
                                    std::string_view third) {
  const std::string_view label = domain::staging::kFinalLabel;
  const auto append = [&](std::span<const std::uint8_t> bytes) { out.insert(out.end(), bytes.begin(), bytes.end()); };
  const auto text = [](std::string_view t) {
    return std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(t.data()), t.size());
  };
  // The label's length is written as 32 bits and every later length as 64, so a text of 5 bytes
  // adds 13 and a digest of 32 adds 40.
  append(be_u32(static_cast<std::uint32_t>(label.size())));
  append(text(label));
  for (const Sha256Digest* digest : {&core, &token}) {
    append(be_u64(digest->size()));
    append(*digest);
  }
  for (const std::string_view t : {first, second, third}) {
    append(be_u64(t.size()));
    append(text(t));
  }
}

// The order of the steps decides which SealCheck is reported when several things differ, and later
// steps build on earlier ones: the digests are computed only once the lengths and the attempt are
// known to fit.
std::expected<void, SealCheck> verify_seal(staging::ScratchDb& store, const staging::SealRecord& record) {
  if (!store.available()) return std::unexpected(SealCheck::StoreUnusable);
  sqlite::Connection& scratch = *store.connection();
  if (!staging::check_scratch_user_version(store)) return std::unexpected(SealCheck::UserVersion);

  std::vector<std::uint8_t> row_token;
  std::vector<std::uint8_t> row_core;
  std::vector<std::uint8_t> row_final;
  {
    // The column bytes are copied into the vectors because they belong to the statement, which
    // ends with this block, before the snapshot is encoded over the same connection.
    auto seal =
        scratch.prepare("SELECT confirmation_token, core_digest, final_digest, sealed_at FROM seal WHERE singleton = 1;");
    if (!seal || seal->parameter_count() != 0) return std::unexpected(SealCheck::SealRow);
    auto step = seal->step();
    if (!step || *step != sqlite::StepResult::Row) return std::unexpected(SealCheck::SealRow);
    // sealed_at only has to be text; its value is not compared with anything here.
    if (seal->column_type(0) != sqlite::ColumnType::Blob || seal->column_type(1) != sqlite::ColumnType::Blob ||
        seal->column_type(2) != sqlite::ColumnType::Blob || seal->column_type(3) != sqlite::ColumnType::Text) {
      return std::unexpected(SealCheck::SealRow);
    }
    const auto token = seal->column_blob(0);
    const auto core = seal->column_blob(1);
    const auto final_bytes = seal->column_blob(2);
    row_token.assign(token.begin(), token.end());
    row_core.assign(core.begin(), core.end());
    row_final.assign(final_bytes.begin(), final_bytes.end());
  }
  if (row_token.size() != kSha256Size) return std::unexpected(SealCheck::TokenLength);
  if (row_core.size() != kSha256Size) return std::unexpected(SealCheck::CoreLength);
  const auto final_digest = domain::staging::digest_from_blob(row_final);
  if (!final_digest) return std::unexpected(SealCheck::FinalLength);

  const staging::AttemptDir* attempt = store.attempt();
  if (attempt == nullptr) return std::unexpected(SealCheck::Identity);
  // Ties the open store to the caller's record. The same id text goes into the final digest below,
  // so it must be the store's own.
  const std::string identity = hex_lower(attempt->attempt_id);
  if (identity != record.attempt_id_text) return std::unexpected(SealCheck::Identity);

  domain::staging::SnapshotProgress quiet;  // never cancelled, reports nothing
  auto core = staging::encode_snapshot_core(scratch, quiet);
  if (!core) return std::unexpected(SealCheck::Recompute);
  if (!equal_bytes(*core, row_core)) return std::unexpected(SealCheck::CoreVersusRow);
  // The row and the record are both compared, because contents rewritten together with their seal
  // row would agree with each other but not with the record.
  if (*core != record.core_digest) return std::unexpected(SealCheck::CoreVersusRecord);

  Sha256Digest token{};
  std::copy(row_token.begin(), row_token.end(), token.begin());
  const Sha256Digest computed = domain::staging::final_snapshot_digest(
      *core, token, record.attempt_id_text, record.times.started_at, record.times.previewed_at);
  // The final digest was computed with the token from the row. Comparing the token first reports a
  // different token as such and not as a final digest that does not fit.
  if (token != record.confirmation_token) return std::unexpected(SealCheck::TokenVersusRecord);
  if (computed != *final_digest) return std::unexpected(SealCheck::FinalVersusRow);
  if (computed != record.final_digest) return std::unexpected(SealCheck::FinalVersusRecord);

  std::vector<std::uint8_t> preimage;
  encode_final_snapshot_preimage(preimage, *core, token, record.attempt_id_text, record.times.started_at,
                                 record.times.previewed_at);
  // Hashing the preimage spelled out by encode_final_snapshot_preimage must give the same value as
  // final_snapshot_digest, so a change to one encoding needs the same change in the other.
  if (sha256(preimage) != computed) return std::unexpected(SealCheck::Preimage);
  return {};
}

}  // namespace tovren::import_commit
