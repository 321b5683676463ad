// The self-check of an applied contact change: inside the change's write
// transaction, before it commits, it proves that the workspace holds what the
// plan predicted: every member's state (head event and snapshot digest), the
// contacts that stay effective after a bulk removal, and for a change that
// touches matching the batch's transaction audit rows with the transactions'
// new match results (read in one pass and compared, by their number and the
// sum of their change digests, with the plan's expectations, so that its
// memory does not grow with the transactions), and the holders and
// resolution state of every affected key.
//
// Contract: reads only, on the write connection, on the caller's thread; it
// sees the transaction's own uncommitted rows. A mismatch is
// CONTACT_CHANGE_FAILED without detail (the application adds "SelfCheck"); a
// missing audit or match row and database failures are mapped by
// contact_change_sql_error; errors of read_contact_phones pass unchanged.
#pragma once

#include <functional>

#include "base/sqlite_connection.h"
#include "infrastructure/committed/contact_change_plan.h"

namespace tovren::committed {

ContactChangeResult<> verify_applied_contact_change(sqlite::Connection& connection, const ContactChangePlan& plan);

// For tests only: when set, verify_applied_contact_change calls it first with
// the write connection and a copy of the plan's expectations, which the hook
// may change; the check then compares against the changed copy. The program
// never sets it. Set and cleared by a test while no change runs; an empty
// function removes it.
using SelfCheckTestHook = std::function<void(sqlite::Connection&, ContactChangePlan&)>;
void set_contact_change_self_check_hook(SelfCheckTestHook hook);

}  // namespace tovren::committed
