// The identical-content groups of a contact file: the staged cards walked in
// dup21 order and split into groups of equal hash and byte-equal content,
// each group compared with the committed contacts whose content hash is the
// group's, IDENTICAL_CONTACT_CONTENT on the New cards of a content that
// occurs at least twice (only on a first import of the file), and the
// identical-content evidence: which valid phone keys the cards (and the
// committed contacts) of such a content hold. Also the workspace totals that
// the contact limits are compared with.
//
// The content of a committed contact is the content of the card that
// introduced it. A contact created by hand has no introducing card: it has no
// content, which equals no card's content (not even an empty card's).
//
// Contract: runs inside the contact classification on the attempt's import
// host thread; memory is bounded by one dup21 group (one copy of each
// distinct content of the group), a card's content being rebuilt from its
// properties whenever it is needed.
#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "application/import/analysis/contacts_failure.h"
#include "base/sqlite_connection.h"
#include "infrastructure/committed/database_failure.h"

namespace tovren::analysis {

// The dup21 content bytes of a staged card, from its properties.
ContactsResult<std::vector<std::uint8_t>> staged_card_content(sqlite::Connection& scratch, std::int64_t card_ordinal);

// The dup21 content bytes of a committed contact; none for a contact without
// an introducing card. A missing contact row is a storage failure.
ContactsResult<std::optional<std::vector<std::uint8_t>>> committed_contact_content(sqlite::Connection& workspace,
                                                                                    std::int64_t contact_id);

// The valid keys of a card, in property order.
ContactsResult<std::vector<std::string>> read_card_valid_keys(sqlite::Connection& scratch, std::int64_t card_ordinal);

// The whole walk. `first_import`: the source file was never committed before
// (only then are findings written).
ContactsResult<void> group_identical_content(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                             const std::function<bool()>& cancelled, bool first_import);

// (effective contacts, their retained phones plus the phone entries of
// transactions, business transactions) of the workspace.
struct WorkspaceTotals {
  std::int64_t contacts = 0;
  std::int64_t phones = 0;
  std::int64_t transactions = 0;
  bool operator==(const WorkspaceTotals&) const = default;
};

std::expected<WorkspaceTotals, committed::DatabaseFailure> count_workspace_totals(sqlite::Connection& workspace);

}  // namespace tovren::analysis
