// Contact changes on a real database: a manual contact created and renamed by
// sealed batches written in the order the contact-change service writes them,
// and the refusals of the event chain, the batch seal and the scope.
#include <gtest/gtest.h>

#include <string>

#include "contact_rows.h"
#include "schema_fixture.h"

namespace tovren::database {
namespace {

using testing::count_of;
using testing::exec_ok;
using testing::failure_text;
using namespace testing::contact_rows;

// GoogleTest constructs a new fixture object for each test, so each one starts with its own
// database and may number contacts, events and batches from 1.
class ContactChanges : public ::testing::Test {
 protected:
  sqlite::Connection db = testing::fresh_workspace();
};

TEST_F(ContactChanges, ManualContactIsCreatedAndRenamed) {
  exec_ok(db, "BEGIN;" + create_bob() + "COMMIT;");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective WHERE display_name='Bob' AND head_event_id=1"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective_phone WHERE entry_kind='App' AND state='Valid'"), 1);
  // The rename is event 2 with event 1 as its predecessor. It lists the phone again although only
  // the name changes, since an event carries its full phone list. The batch starts from revision
  // 1, where create_bob() left it, is marked not relevant (0), and therefore comes without an
  // evaluation record.
  exec_ok(db, "BEGIN;" + event(2, 1, 2, "1", "Rename", "Robert", 0, 1) +
                  "INSERT INTO contact_event_phone VALUES(2,1,'App',NULL,1);"
                  "UPDATE contact_change_head SET event_id=2 WHERE contact_id=1;" +
                  batch(2, "Single", 1, 0, "1") + "COMMIT;");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective WHERE display_name='Robert'"), 1);
  // These run after the commit. Heads and events refuse to be altered, while a further phone row
  // for event 2 is refused because batch 2, to which it belongs, is already sealed.
  EXPECT_EQ(failure_text(db, "DELETE FROM contact_change_head;"), "IMMUTABLE_AUDIT_FACT");
  EXPECT_EQ(failure_text(db, "UPDATE contact_change_event SET phone_count=0;"), "IMMUTABLE_AUDIT_FACT");
  EXPECT_EQ(failure_text(db, "INSERT INTO contact_event_phone VALUES(2,2,'App',NULL,1);"), "CONTACT_BATCH_SEALED");
}

TEST_F(ContactChanges, EventChainAndSealRefusals) {
  exec_ok(db, "BEGIN;" + create_bob() + "COMMIT;");
  struct Case {
    const char* name;
    std::string sql;
    // An empty string means that the SQL has to succeed, as in the last case.
    const char* failure;
  };
  // All cases build on the committed contact 1 and use batch 2. The first three are a lone event
  // row, refused without any batch. The next three write a whole batch in which only the named
  // defect is left: the gap case declares two phones and inserts two rows, so the count agrees,
  // but their positions are 1 and 3.
  const Case cases[] = {
      {"a second root event", event(2, 1, 2, "NULL", "Rename", "Robert", 0, 1), "CONTACT_PREDECESSOR_INVALID"},
      {"a phone change that renames", event(2, 1, 2, "1", "AddPhone", "Robert", 0, 1),
       "CONTACT_NAME_CHANGED_IN_OTHER_ACTION"},
      {"restoring a contact that is not removed", event(2, 1, 2, "1", "RestoreContact", "Bob", 0, 1),
       "CONTACT_TRANSITION_INVALID"},
      {"a snapshot with a gap",
       event(2, 1, 2, "1", "AddPhone", "Bob", 0, 2) + app_phone(2, 1, 2, "Invalid", "Empty", "NULL") +
           "INSERT INTO contact_event_phone VALUES(2,1,'App',NULL,1); INSERT INTO contact_event_phone VALUES(2,3,'App',NULL,2);"
           "UPDATE contact_change_head SET event_id=2 WHERE contact_id=1;" + evaluation(2) + batch(2, "Single", 1, 1, "1"),
       "CONTACT_PHONE_SNAPSHOT_INCOMPLETE"},
      {"a manual contact without a valid phone",
       manual_contact(2, 2) + app_phone(2, 2, 2, "Invalid", "Empty", "NULL") +
           event(2, 2, 2, "NULL", "CreateManual", "Bob", 0, 1) + "INSERT INTO contact_event_phone VALUES(2,1,'App',NULL,2);"
           "INSERT INTO contact_change_head VALUES(2,2);" + evaluation(2) + batch(2, "Single", 1, 1, "2"),
       "CONTACT_VALID_PHONE_REQUIRED"},
      {"a rename marked relevant",
       event(2, 1, 2, "1", "Rename", "Robert", 0, 1) + "INSERT INTO contact_event_phone VALUES(2,1,'App',NULL,1);"
           "UPDATE contact_change_head SET event_id=2 WHERE contact_id=1;" + evaluation(2) + batch(2, "Single", 1, 1, "1"),
       "CONTACT_MATCHING_RELEVANCE_INVALID"},
      {"a selection naming a contact twice", "INSERT INTO contact_change_scope VALUES(2,0,'[1,1]');",
       "CONTACT_SELECTION_INVALID"},
      {"a selection naming contact 0", "INSERT INTO contact_change_scope VALUES(2,0,'[0]');", "CONTACT_SELECTION_INVALID"},
      {"a selection of a contact", "INSERT INTO contact_change_scope VALUES(2,0,'[1]');", ""},
  };
  for (const Case& c : cases) {
    // Each case gets its own transaction, so ids used by one are free for the next. The ROLLBACK
    // below needs that transaction still open, so a refusal may undo its own statement but not end
    // the transaction.
    exec_ok(db, "BEGIN;");
    EXPECT_EQ(failure_text(db, c.sql), c.failure) << c.name;
    exec_ok(db, "ROLLBACK;");
  }
}

TEST_F(ContactChanges, RemovingTheSelectedContactsOnly) {
  exec_ok(db, "BEGIN;" + create_bob() + "COMMIT;");
  // A second manual contact, then a remove-all batch limited to contact 1.
  const std::string second = create_second();
  // Raises the revision from 1 to 2, which is why the removal batches below start from 2.
  exec_ok(db, "BEGIN;" + second + "COMMIT;");
  // Shared by both attempts. Event 3 follows event 1, the root event of contact 1, and sets the
  // removed flag to 1, yet it still lists the phone; the retained-phone count at the end depends
  // on that.
  const std::string removal = event(3, 1, 3, "1", "RemoveContact", "Bob", 1, 1) +
                              "INSERT INTO contact_event_phone VALUES(3,1,'App',NULL,1);"
                              "UPDATE contact_change_head SET event_id=3 WHERE contact_id=1;" + evaluation(3);
  exec_ok(db, "BEGIN;");
  // Without a scope row the batch stands for all contacts, and contact 2 has not been removed.
  EXPECT_EQ(failure_text(db, removal + batch(3, "RemoveAll", 2, 1, "NULL")), "CONTACT_REMOVE_ALL_INCOMPLETE");
  // Rolling back frees event 3 and batch 3 for the second attempt.
  exec_ok(db, "ROLLBACK; BEGIN;");
  // The scope row precedes the events and the batch. With the selection [1], removing contact 1
  // alone completes the batch.
  EXPECT_EQ(failure_text(db, "INSERT INTO contact_change_scope VALUES(3,1,'[1]');" + removal +
                                 batch(3, "RemoveAll", 2, 1, "NULL")),
            "");
  exec_ok(db, "COMMIT;");
  // The one left is contact 2, although it has the same name and number as contact 1. The removed
  // contact's phone moves from the effective view to the retained one.
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_retained_phone WHERE contact_id=1"), 1);
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM contact_effective_phone WHERE contact_id=1"), 0);
}

}  // namespace
}  // namespace tovren::database
