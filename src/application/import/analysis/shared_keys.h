// The phone keys of a contact file that would end up shared: a valid key held
// by two or more cards of the file and by no committed contact (in file), or
// held by at least one card and at least one committed contact (staged vs
// committed). Both are recorded as matching evidence, each with one
// MATCHING_CONFLICT finding (Info, file location) whose item count is the
// number of holders. Phone entries that are not Valid take no part, nor do
// the phones of restoration candidates.
//
// Contract: one merge of two key-ordered streams (the staged cards' valid
// keys, served by ix_contacts_key_ordinal, and the workspace's
// phone_key_holder) on the attempt's import host thread; memory holds the
// current key only. The cancellation check is asked at the head of every
// key. Evidence and findings written before a failure stay.
#pragma once

#include <functional>

#include "application/import/analysis/contacts_failure.h"
#include "base/sqlite_connection.h"

namespace tovren::analysis {

ContactsResult<void> record_shared_keys(sqlite::Connection& scratch, sqlite::Connection& workspace,
                                        const std::function<bool()>& cancelled);

}  // namespace tovren::analysis
