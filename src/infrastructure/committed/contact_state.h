// The effective state of one committed contact (its names after the latest
// contact change, whether it is removed, and its provenance) and the
// contact's last-state witness: a SHA-256 over the names, the removed flag
// and every phone the contact retains, which changes whenever any of them
// changes. A contact import stores the witness of each removed contact it
// offers to restore; the commit recomputes it in its write transaction and
// refuses a preview whose witness no longer holds.
//
// Contract: both readers run on the caller's read connection (a read
// snapshot, or the commit's write connection) and write nothing; nothing
// partial is returned. A contact without a contact_effective_state row fails
// with NoRow, every other failure with its own kind.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "base/sha256.h"
#include "base/sqlite_connection.h"
#include "infrastructure/committed/key_matching_state.h"

namespace tovren::committed {

struct ContactEffectiveState {
  std::int64_t contact_id = 0;
  std::string display_name;
  std::string search_name;
  std::string origin;  // "VcfImport" or "Manual"
  bool removed = false;
  std::optional<std::int64_t> head_event_id;
  std::optional<std::int64_t> introduced_import_id;
  std::optional<std::int64_t> introducing_card_id;
  std::optional<std::int64_t> creation_batch_id;
  bool operator==(const ContactEffectiveState&) const = default;
};

DatabaseResult<ContactEffectiveState> read_contact_effective_state(sqlite::Connection& connection,
                                                                   std::int64_t contact_id);

// SHA-256, without a label, over (integers as 8-byte big-endian two's
// complement, texts framed by their u64 length): the display name, the
// search name, the removed byte (1 or 0), the number of retained phones, and
// for each retained phone (Imported before App, then by entry id): the entry
// byte (0 for "Imported", else 2), entry id, ordinal, raw value, parameters,
// state and reason texts ("Unclassified" without an evaluation), the key (00,
// or 01 and the framed key), the revision (0 without an evaluation) and the
// framed matching fingerprint (empty without one). Provenance fields and the
// head event are not part of it.
DatabaseResult<Sha256Digest> read_contact_phone_snapshot(sqlite::Connection& connection, std::int64_t contact_id);

}  // namespace tovren::committed
