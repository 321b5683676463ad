// The last evidence step of a contact file: every New card gets the contact
// id the commit will give it (the largest committed contact id plus the
// card's position among the New cards, in card order), every valid phone key
// of the cards and of the restoration candidates is evaluated once in
// ascending order (contact_matching.h), and the per-account totals of the
// transaction state changes those evaluations found are written.
//
// Contract: runs inside the contact classification on the attempt's import
// host thread; one pass over the New cards (ix_contacts_class_ordinal), one
// ordered key stream; the account map holds one entry per account touched.
// The cancellation check is asked per New card and per key.
#pragma once

#include <functional>
#include <string_view>

#include "application/import/analysis/contacts_failure.h"
#include "base/sha256.h"
#include "base/sqlite_connection.h"

namespace tovren::analysis {

ContactsResult<void> assign_prospective_contacts(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                                 std::string_view rule_set_name, const Sha256Digest& fingerprint,
                                                 const std::function<bool()>& cancelled);

}  // namespace tovren::analysis
