// The match row digest, streamed item by item.
#include "domain/match_row_digest.h"

#include "domain/match_outcome.h"

namespace tovren::domain {
namespace {

// Streams one match row into a labelled digest in three stages: the constructor checks the row and
// writes the items up to the holder count, add_holder appends the ids, and finish appends the
// resolution and the fingerprint. The first failure is kept in failure_, which stops further
// writing and is what finish then returns. The free functions run these stages in that order.
bool row_is_consistent(const MatchRow& row, std::uint64_t holder_count) {
  if (row.matching_field && row.matching_field->code != kMatchingFieldColumnO) return false;
  if (row.resolution && row.resolution->state == static_cast<std::uint8_t>(ResolutionState::Superseded)) return false;
  if (!row.matching_field && (holder_count > 0 || row.phone || row.resolution)) return false;
  return true;
}

}  // namespace

// The resolution and the fingerprint are copied into members because their bytes come after the
// holder ids and so can be written only in finish.
MatchRowDigest::MatchRowDigest(const MatchRow& row, std::uint64_t holder_count)
    : digest_(kMatchRowDigestLabel),
      expected_(holder_count),
      resolution_(row.resolution),
      fingerprint_(row.matching_fingerprint) {
  if (!row_is_consistent(row, holder_count)) {
    failure_ = MatchDigestFailure::InconsistentRow;
    return;
  }
  digest_.put_framed(row.type_text);
  if (row.matching_field) {
    digest_.put_byte(1);
    digest_.put_byte(row.matching_field->code);
    digest_.put_byte(1);
    digest_.put_framed(row.matching_field->raw_value);
  } else {
    digest_.put_byte(0);
    digest_.put_byte(0);
  }
  if (row.phone) {
    digest_.put_byte(1);
    digest_.put_byte(row.phone->state);
    digest_.put_byte(row.phone->reason);
    const std::optional<std::string_view> key =
        row.phone->key ? std::optional<std::string_view>(*row.phone->key) : std::nullopt;
    // A refused key leaves the byte stream incomplete; failure_ makes sure that finish returns the
    // failure and not a digest of it.
    if (!digest_.put_optional_phone_key(key)) {
      failure_ = MatchDigestFailure::InvalidKey;
      return;
    }
  } else {
    digest_.put_byte(0);
  }
  digest_.put_u64(holder_count);
}

void MatchRowDigest::add_holder(std::int64_t contact_id) {
  if (failure_) return;
  // The comparison is signed and strict, so -5 followed by 3 passes and a repeated id fails. The
  // ids 7, 7 with a count of 2 give HoldersOutOfOrder: the second 7 is not counted, but finish
  // looks at failure_ before the count.
  if (previous_ && contact_id <= *previous_) {
    failure_ = MatchDigestFailure::HoldersOutOfOrder;
    return;
  }
  previous_ = contact_id;
  digest_.put_i64(contact_id);
  ++added_;
}

std::expected<Sha256Digest, MatchDigestFailure> MatchRowDigest::finish() {
  if (failure_) return std::unexpected(*failure_);
  if (added_ != expected_) return std::unexpected(MatchDigestFailure::HolderCountMismatch);
  if (resolution_) {
    digest_.put_byte(1);
    digest_.put_u64(resolution_->decision_id);
    digest_.put_byte(resolution_->state);
  } else {
    digest_.put_byte(0);
  }
  digest_.put_digest(fingerprint_);
  return digest_.finish();
}

std::expected<Sha256Digest, MatchDigestFailure> match_set_row_digest(const MatchRow& row, std::uint64_t holder_count,
                                                                     const std::set<std::int64_t>& holders) {
  MatchRowDigest digest(row, holder_count);
  // A std::set yields its ids in strictly ascending order, so the order check cannot fail here;
  // the count check still can when holder_count differs from the set's size.
  for (const std::int64_t id : holders) digest.add_holder(id);
  return digest.finish();
}

std::expected<Sha256Digest, MatchDigestFailure> match_input_fingerprint(const MatchInput& input) {
  MatchRowDigest digest(input.row, input.holder_count);
  // The ids are passed on unsorted, so a vector holding 5, 3 fails.
  for (const std::int64_t id : input.holders) digest.add_holder(id);
  return digest.finish();
}

std::expected<Sha256Digest, MatchDigestFailure> match_txn_row_digest(const MatchRow& row, std::uint64_t holder_count) {
  // No ids follow: H > 0 fails the count check, after the row and key checks.
  MatchRowDigest digest(row, holder_count);
  return digest.finish();
}

}  // namespace tovren::domain
