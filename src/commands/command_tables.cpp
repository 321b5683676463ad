// The command tables handed to the gateway at start-up: the sixteen secure
// commands, the hundred commands of the main dispatcher (six of them inline)
// and the two update bodies.
#include "commands/command_tables.h"

#include <array>

#include "app/health_status.h"
#include "commands/import.h"
#include "commands/import_attempt.h"
#include "commands/import_cleanup.h"
#include "commands/import_notices.h"
#include "commands/import_preview_summary.h"
#include "commands/import_lifecycle.h"
#include "commands/import_txn_preview.h"
#include "commands/import_contacts.h"
#include "commands/import_contacts_actions.h"
#include "commands/views.h"
#include "commands/committed.h"
#include "commands/committed_export.h"
#include "commands/activity.h"
#include "commands/account_choice.h"
#include "commands/account_label.h"
#include "commands/resolution.h"
#include "commands/instant_sale.h"
#include "commands/contact_changes.h"
#include "commands/reevaluation.h"
#include "commands/security.h"
#include "commands/backup.h"
#include "commands/workspace_deletion.h"
#include "commands/update.h"

namespace tovren::commands {
namespace {

using app::CommandEntry;
using app::DispatchStyle;

// Each row ties a command name to its dispatch style and to the body of the same name, and the
// compiler checks only the body: a misspelled function fails to build, while a misspelled text
// still compiles and names a command that nobody meant. The size is part of the rule. A
// seventeenth row without a larger size does not compile, but a removed row with the size left at
// 16 is filled from an empty initializer instead of being reported, so change the rows and the
// size together.
constexpr std::array<CommandEntry, 16> kSecure = {{
    {"security_status", DispatchStyle::Async, &security_status},
    {"security_create_workspace", DispatchStyle::Async, &security_create_workspace},
    {"security_unlock", DispatchStyle::Async, &security_unlock},
    {"security_unlock_with_recovery_key", DispatchStyle::Async, &security_unlock_with_recovery_key},
    {"security_lock", DispatchStyle::Async, &security_lock},
    {"security_change_password", DispatchStyle::Async, &security_change_password},
    {"security_reissue_recovery_kit", DispatchStyle::Async, &security_reissue_recovery_kit},
    {"security_save_recovery_kit", DispatchStyle::Async, &security_save_recovery_kit},
    {"security_confirm_recovery_kit", DispatchStyle::Async, &security_confirm_recovery_kit},
    {"workspace_delete_preview", DispatchStyle::Async, &workspace_delete_preview},
    {"workspace_delete", DispatchStyle::Async, &workspace_delete},
    {"workspace_delete_forgotten", DispatchStyle::Async, &workspace_delete_forgotten},
    {"backup_create", DispatchStyle::Async, &backup_create},
    {"backup_choose", DispatchStyle::Async, &backup_choose},
    {"backup_verify", DispatchStyle::Async, &backup_verify},
    {"backup_restore_current", DispatchStyle::Async, &backup_restore_current},
}};

// The style belongs to the single row and can't be read from the name: reevaluation_start is
// Inline while its neighbour reevaluation_state is Async, and the four operation_ commands are
// Inline among Async rows. Copying a neighbouring row for a new command therefore copies its style
// too, which has to be chosen on purpose. A new command needs its declaration in an included
// header, its row here and the size raised, for example from 100 to 101. The health command is the
// one row whose body lives in the app namespace, hence its qualified name.
constexpr std::array<CommandEntry, 100> kMain = {{
    {"get_health_status", DispatchStyle::Inline, &app::get_health_status},
    {"import_start", DispatchStyle::Async, &import_start},
    {"import_status", DispatchStyle::Async, &import_status},
    {"import_preview", DispatchStyle::Async, &import_preview},
    {"import_findings_page", DispatchStyle::Async, &import_findings_page},
    {"import_findings_summary", DispatchStyle::Async, &import_findings_summary},
    {"import_acknowledge", DispatchStyle::Async, &import_acknowledge},
    {"import_ack_state", DispatchStyle::Async, &import_ack_state},
    {"import_confirm", DispatchStyle::Async, &import_confirm},
    {"import_continue_duplicate", DispatchStyle::Async, &import_continue_duplicate},
    {"notices_read", DispatchStyle::Async, &notices_read},
    {"notices_dismiss", DispatchStyle::Async, &notices_dismiss},
    {"import_cancel", DispatchStyle::Async, &import_cancel},
    {"import_close_attempt", DispatchStyle::Async, &import_close_attempt},
    {"import_resolve_outcome", DispatchStyle::Async, &import_resolve_outcome},
    {"import_retry_cleanup", DispatchStyle::Async, &import_retry_cleanup},
    {"acknowledge_preserved_leftovers", DispatchStyle::Async, &acknowledge_preserved_leftovers},
    {"import_txn_accounts_page", DispatchStyle::Async, &import_txn_accounts_page},
    {"import_txn_confirmation", DispatchStyle::Async, &import_txn_confirmation},
    {"import_txn_group_page", DispatchStyle::Async, &import_txn_group_page},
    {"import_txn_records_page", DispatchStyle::Async, &import_txn_records_page},
    {"import_txn_side_by_side_page", DispatchStyle::Async, &import_txn_side_by_side_page},
    {"import_txn_summary", DispatchStyle::Async, &import_txn_summary},
    {"import_contacts_card", DispatchStyle::Async, &import_contacts_card},
    {"import_contacts_card_phones", DispatchStyle::Async, &import_contacts_card_phones},
    {"import_contacts_card_properties", DispatchStyle::Async, &import_contacts_card_properties},
    {"import_contacts_cards", DispatchStyle::Async, &import_contacts_cards},
    {"import_contacts_cf20", DispatchStyle::Async, &import_contacts_cf20},
    {"import_contacts_choose_restoration", DispatchStyle::Async, &import_contacts_choose_restoration},
    {"import_contacts_confirm", DispatchStyle::Async, &import_contacts_confirm},
    {"import_contacts_key_holders", DispatchStyle::Async, &import_contacts_key_holders},
    {"import_contacts_mat20", DispatchStyle::Async, &import_contacts_mat20},
    {"import_contacts_restoration_options", DispatchStyle::Async, &import_contacts_restoration_options},
    {"import_contacts_search", DispatchStyle::Async, &import_contacts_search},
    {"import_contacts_shared_keys", DispatchStyle::Async, &import_contacts_shared_keys},
    {"import_contacts_summary", DispatchStyle::Async, &import_contacts_summary},
    {"account_activation_periods_page", DispatchStyle::Async, &account_activation_periods_page},
    {"accounts_catalog_page", DispatchStyle::Async, &accounts_catalog_page},
    {"accounts_chain_page", DispatchStyle::Async, &accounts_chain_page},
    {"accounts_page", DispatchStyle::Async, &accounts_page},
    {"current_account", DispatchStyle::Async, &current_account},
    {"history_import_detail", DispatchStyle::Async, &history_import_detail},
    {"history_import_findings_page", DispatchStyle::Async, &history_import_findings_page},
    {"history_import_occurrences_page", DispatchStyle::Async, &history_import_occurrences_page},
    {"history_imports_page", DispatchStyle::Async, &history_imports_page},
    {"history_reevaluation_detail", DispatchStyle::Async, &history_reevaluation_detail},
    {"history_reevaluations_page", DispatchStyle::Async, &history_reevaluations_page},
    {"committed_contact_detail", DispatchStyle::Async, &committed_contact_detail},
    {"committed_contact_properties_page", DispatchStyle::Async, &committed_contact_properties_page},
    {"committed_contacts_page", DispatchStyle::Async, &committed_contacts_page},
    {"committed_results_page", DispatchStyle::Async, &committed_results_page},
    {"committed_status_counts", DispatchStyle::Async, &committed_status_counts},
    {"committed_transaction_detail", DispatchStyle::Async, &committed_transaction_detail},
    {"committed_transaction_occurrences_page", DispatchStyle::Async, &committed_transaction_occurrences_page},
    {"import_void", DispatchStyle::Async, &import_void},
    {"import_void_preview", DispatchStyle::Async, &import_void_preview},
    {"statement_financial_summary", DispatchStyle::Async, &statement_financial_summary},
    {"export_cancel", DispatchStyle::Async, &export_cancel},
    {"export_choose_destination", DispatchStyle::Async, &export_choose_destination},
    {"export_import_scope", DispatchStyle::Async, &export_import_scope},
    {"export_outcome", DispatchStyle::Async, &export_outcome},
    {"export_start", DispatchStyle::Async, &export_start},
    {"export_start_arabic", DispatchStyle::Async, &export_start_arabic},
    {"export_start_import", DispatchStyle::Async, &export_start_import},
    {"export_status", DispatchStyle::Async, &export_status},
    {"activity_export_detail", DispatchStyle::Async, &activity_export_detail},
    {"activity_instant_sale_batch_members_page", DispatchStyle::Async, &activity_instant_sale_batch_members_page},
    {"activity_page", DispatchStyle::Async, &activity_page},
    {"account_choose_current", DispatchStyle::Async, &account_choose_current},
    {"account_label_set", DispatchStyle::Async, &account_label_set},
    {"conflicts_key_holders_page", DispatchStyle::Async, &conflicts_key_holders_page},
    {"conflicts_key_review", DispatchStyle::Async, &conflicts_key_review},
    {"conflicts_key_transactions_page", DispatchStyle::Async, &conflicts_key_transactions_page},
    {"conflicts_keys_page", DispatchStyle::Async, &conflicts_keys_page},
    {"resolution_apply", DispatchStyle::Async, &resolution_apply},
    {"resolutions_ledger_page", DispatchStyle::Async, &resolutions_ledger_page},
    {"frequent_notice_candidates", DispatchStyle::Async, &frequent_notice_candidates},
    {"frequent_notice_ignore", DispatchStyle::Async, &frequent_notice_ignore},
    {"instant_sale_approve", DispatchStyle::Async, &instant_sale_approve},
    {"instant_sale_bulk_confirm", DispatchStyle::Async, &instant_sale_bulk_confirm},
    {"instant_sale_bulk_summary", DispatchStyle::Async, &instant_sale_bulk_summary},
    {"instant_sale_history", DispatchStyle::Async, &instant_sale_history},
    {"instant_sale_operational_counts", DispatchStyle::Async, &instant_sale_operational_counts},
    {"instant_sale_revoke", DispatchStyle::Async, &instant_sale_revoke},
    {"committed_contact_changes_page", DispatchStyle::Async, &committed_contact_changes_page},
    {"contact_change_cancel", DispatchStyle::Async, &contact_change_cancel},
    {"contact_change_close", DispatchStyle::Async, &contact_change_close},
    {"contact_change_confirm", DispatchStyle::Async, &contact_change_confirm},
    {"contact_change_discard_preview", DispatchStyle::Async, &contact_change_discard_preview},
    {"contact_change_impact_page", DispatchStyle::Async, &contact_change_impact_page},
    {"contact_change_preview", DispatchStyle::Async, &contact_change_preview},
    {"contact_change_resolve_outcome", DispatchStyle::Async, &contact_change_resolve_outcome},
    {"contact_change_status", DispatchStyle::Async, &contact_change_status},
    {"contact_phone_validate", DispatchStyle::Async, &contact_phone_validate},
    {"operation_cancel", DispatchStyle::Inline, &operation_cancel},
    {"operation_list", DispatchStyle::Inline, &operation_list},
    {"operation_status", DispatchStyle::Inline, &operation_status},
    {"operation_take_outcome", DispatchStyle::Inline, &operation_take_outcome},
    {"reevaluation_start", DispatchStyle::Inline, &reevaluation_start},
    {"reevaluation_state", DispatchStyle::Async, &reevaluation_state},
}};

}  // namespace

// Gathers the two constant arrays and the update pair into one value for the caller. Nothing here
// reads settings or keeps state, so a second call gives the same tables as the first. The arrays
// sit in an unnamed namespace, which makes this function the way for other source files to reach
// them; a body that is declared in its header but left out of the arrays is still callable from
// C++ yet absent from the tables returned here.
app::CommandTables command_tables() {
  // Starts as a default value and is then filled group by group. The three assignments don't
  // depend on one another, so their order is free, but each is needed: a group that is left out
  // stays at its default and its commands are missing from the result without an error at this
  // point.
  app::CommandTables tables;
  // The member chosen here is what makes these commands secure. A row has no field that says so,
  // because both arrays use the same entry type. Moving a command between the groups therefore
  // means moving its row and changing both sizes, for example to 15 and 101, and its body must
  // then suit the frame of the new group.
  tables.secure = kSecure;
  // Takes the Inline and the Async rows together, since the style travels inside each entry and
  // needs no separate table. The array is constexpr at namespace scope, so it exists for the whole
  // run of the program and the returned tables can't outlast the rows they were made from. An
  // array local to this function would not give that guarantee.
  tables.main = kMain;
  // The update commands come as bare function addresses, with no name and no style next to them as
  // the rows above have, so neither can be set or changed from here. The braces fill the members
  // by position: the check body goes first and the download body second. Keep that order when
  // editing, because two bodies of the same signature could be exchanged without a compile error,
  // and a request to check would then run the download.
  tables.update = app::UpdateCommandBodies{&update_check, &update_download};
  return tables;
}

}  // namespace tovren::commands
