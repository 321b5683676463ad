// The holder-set fingerprint's byte sequence and the rules it enforces.
#include "domain/holder_set_fingerprint.h"

namespace tovren::domain {
namespace {

// Hashes a phone key with its holders while checking the order and counts of what is fed. The
// constructor writes the key and holder count, each begin_holder is followed by its add_entry
// calls, and finish gives the digest. The first broken rule sets broken_ for good: later calls
// write nothing and finish fails.
bool is_normalized_key(std::string_view key) {
  if (key.size() != 10 || key[0] != '0' || key[1] < '1' || key[1] > '9') return false;
  for (const char c : key) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

HolderSetDigest::HolderSetDigest(std::string_view key, std::uint64_t holder_count)
    : digest_(kHolderSetLabel), holders_expected_(holder_count) {
  if (!is_normalized_key(key)) {
    broken_ = true;
    return;
  }
  digest_.put_framed(key);
  digest_.put_u64(holder_count);
}

void HolderSetDigest::begin_holder(std::int64_t contact_id, std::uint64_t entry_count) {
  if (broken_) return;
  // The first holder passes because the previous id and both entry counts start at 0.
  if (contact_id < 1 || contact_id <= previous_holder_ || !holder_complete() ||
      holders_written_ >= holders_expected_) {
    broken_ = true;
    return;
  }
  ++holders_written_;
  previous_holder_ = contact_id;
  entries_expected_ = entry_count;
  entries_written_ = 0;
  // Entry order is judged within one holder, so ids may start low again for the next.
  previous_kind_.reset();
  previous_entry_ = 0;
  digest_.put_i64(contact_id);
  digest_.put_u64(entry_count);
}

void HolderSetDigest::add_entry(std::uint8_t entry_kind, std::int64_t entry_id) {
  if (broken_) return;
  const bool kind_ok = entry_kind == kHolderEntryImported || entry_kind == kHolderEntryApp;
  // After kind 0 with id 9, kind 2 with id 4 passes because the kind rises; repeating that entry
  // fails.
  const bool order_ok = !previous_kind_ || entry_kind > *previous_kind_ ||
                        (entry_kind == *previous_kind_ && entry_id > previous_entry_);
  if (holders_written_ == 0 || !kind_ok || entry_id < 1 || !order_ok || entries_written_ >= entries_expected_) {
    broken_ = true;
    return;
  }
  ++entries_written_;
  previous_kind_ = entry_kind;
  previous_entry_ = entry_id;
  digest_.put_byte(entry_kind);
  digest_.put_i64(entry_id);
}

std::expected<Sha256Digest, HolderSetBroken> HolderSetDigest::finish() {
  // The last holder has no later begin_holder to check its entries, so completeness is tested here
  // too.
  if (broken_ || !holder_complete() || holders_written_ != holders_expected_) {
    return std::unexpected(HolderSetBroken{});
  }
  return digest_.finish();
}

std::expected<Sha256Digest, HolderSetBroken> holder_set_fingerprint(std::string_view key) {
  HolderSetDigest digest(key, 0);
  return digest.finish();
}

}  // namespace tovren::domain
