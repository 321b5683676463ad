// Shared-key resolutions on a real database: a decision over the two holders
// of a key is activated and published, and the chain refuses what the
// resolution writer must never write.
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

// The quotes are part of the string, so it is pasted into SQL as a finished text literal and must
// not be quoted again.
const std::string kKey = "'0501234567'";

// Builds the insert of one event in the chain. The argument previous goes in unquoted, because it
// is either NULL for a first event or the id of the event before it, while type and state are
// quoted here. Values are given by position, so a change in the column order of resolution_event
// must be followed here.
std::string resolution_event(int id, int decision, std::string_view previous, std::string_view type,
                             std::string_view state) {
  return "INSERT INTO resolution_event VALUES(" + std::to_string(id) + "," + std::to_string(decision) + "," + kKey + "," +
         std::string(previous) + ",'" + std::string(type) + "','" + std::string(state) + "','OwnerChoice'," + kNow +
         ",'v1-reviewed',1);";
}

class Resolutions : public ::testing::Test {
 protected:
  // Brings the database to the point where a decision is possible: two contacts, and a current key
  // whose generation states a holder count of 2, matching the two holder rows. A failure inside
  // exec_ok ends only that helper, so the steps after it still run and may report errors that
  // follow from the first.
  void SetUp() override {
    exec_ok(db, "BEGIN;" + create_bob() + "COMMIT; BEGIN;" + create_second() + "COMMIT;");
    exec_ok(db, "BEGIN; INSERT INTO phone_key_current VALUES(" + kKey +
                    ",1); INSERT INTO phone_key_generation (generation_id, normalized_key, matching_fingerprint, "
                    "holder_set_fingerprint, holder_count, rule_version, created_at, holder_encoding) VALUES(1," +
                    kKey + "," + kFp + ",zeroblob(32),2,'v1-reviewed'," + kNow +
                    ",'tovren.holders.v2'); INSERT INTO phone_key_holder VALUES(" + kKey + ",1),(" + kKey +
                    ",2); COMMIT;");
  }
  sqlite::Connection db = testing::fresh_workspace();
  // Only the SQL text; nothing is stored until a test runs it. The name Bob has to equal the
  // contact's current name, which the case with Robert below shows.
  const std::string decision = "INSERT INTO resolution_decision VALUES(1," + kKey + ",1,'Bob'," + kNow + ",'v1-reviewed',1,NULL);";
};

TEST_F(Resolutions, ADecisionIsActivatedAndPublished) {
  exec_ok(db, "BEGIN;" + decision + "INSERT INTO resolution_holder VALUES(1,1),(1,2);" +
                  resolution_event(1, 1, "NULL", "Activated", "Active") + "INSERT INTO resolution_current VALUES(" + kKey +
                  ",1,1,'Active'); COMMIT;");
  EXPECT_EQ(failure_text(db, "INSERT INTO resolution_holder VALUES(1,3);"), "IMMUTABLE_AUDIT_FACT");
  EXPECT_EQ(failure_text(db, resolution_event(2, 1, "1", "Activated", "Active")), "RESOLUTION_EVENT_TRANSITION_INVALID");
  // The transaction stays open through the refusals below. They must undo only their own
  // statement, since event 2 has to be there still when event 3 is added after it.
  exec_ok(db, "BEGIN;" + resolution_event(2, 1, "1", "NeedsReview", "NeedsReview"));
  EXPECT_EQ(failure_text(db, resolution_event(3, 1, "2", "CarriedForward", "Active")), "RESOLUTION_EVENT_TRANSITION_INVALID");
  // Event 1 already has event 2 as its successor, so a second event naming it would fork the
  // chain. Id 3 can be tried again afterwards because the refused inserts stored nothing.
  EXPECT_EQ(failure_text(db, resolution_event(3, 1, "1", "Revoked", "Revoked")), "RESOLUTION_EVENT_BRANCH");
  exec_ok(db, resolution_event(3, 1, "2", "Revoked", "Revoked"));
  // The pointer names only the last event, and moves one event at a time.
  EXPECT_EQ(failure_text(db, "UPDATE resolution_current SET event_id=2, state='NeedsReview';"), "RESOLUTION_CURRENT_NOT_TERMINAL");
  EXPECT_EQ(failure_text(db, "UPDATE resolution_current SET event_id=3, state='Revoked';"), "RESOLUTION_CURRENT_HISTORY_SKIP");
  // With events 2 and 3 both written, the pointer at event 1 is stuck: 2 is no longer the last
  // event, and 3 skips one. So the work is rolled back and repeated with the pointer moved right
  // after each event.
  exec_ok(db, "ROLLBACK; BEGIN;" + resolution_event(2, 1, "1", "NeedsReview", "NeedsReview") +
                  "UPDATE resolution_current SET event_id=2, state='NeedsReview';" +
                  resolution_event(3, 1, "2", "Revoked", "Revoked") +
                  "UPDATE resolution_current SET event_id=3, state='Revoked'; COMMIT;");
  EXPECT_EQ(failure_text(db, "DELETE FROM resolution_current;"), "IMMUTABLE_POINTER");
  EXPECT_EQ(count_of(db, "SELECT count(*) FROM active_resolution_current WHERE state='Revoked'"), 1);
}

TEST_F(Resolutions, ActivationNeedsItsWitness) {
  struct Case {
    const char* name;
    std::string sql;
    // The exact message expected, or an empty string when the statements must succeed.
    const char* failure;
  };
  // Apart from the full witness, which must pass, the cases alter or add one thing each. That
  // passing case shows that the refusals come from the change and not from the shared setup.
  const Case cases[] = {
      {"a first event that is not an activation",
       decision + "INSERT INTO resolution_holder VALUES(1,1),(1,2);" + resolution_event(1, 1, "NULL", "NeedsReview", "NeedsReview"),
       "RESOLUTION_FIRST_EVENT_MUST_ACTIVATE"},
      {"a holder snapshot without one holder",
       decision + "INSERT INTO resolution_holder VALUES(1,1);" + resolution_event(1, 1, "NULL", "Activated", "Active"),
       "RESOLUTION_ACTIVATION_WITNESS_INVALID"},
      {"a name that is not the contact's current one",
       "INSERT INTO resolution_decision VALUES(1," + kKey + ",1,'Robert'," + kNow + ",'v1-reviewed',1,NULL);"
       "INSERT INTO resolution_holder VALUES(1,1),(1,2);" + resolution_event(1, 1, "NULL", "Activated", "Active"),
       "RESOLUTION_ACTIVATION_WITNESS_INVALID"},
      {"a cleared classification",
       "UPDATE workspace_state SET classified_fingerprint=NULL;" + decision +
           "INSERT INTO resolution_holder VALUES(1,1),(1,2);" + resolution_event(1, 1, "NULL", "Activated", "Active"),
       "RESOLUTION_ACTIVATION_WITNESS_INVALID"},
      {"the full witness",
       decision + "INSERT INTO resolution_holder VALUES(1,1),(1,2);" + resolution_event(1, 1, "NULL", "Activated", "Active"),
       ""},
      {"a pointer to an event that is not the first",
       decision + "INSERT INTO resolution_holder VALUES(1,1),(1,2);" + resolution_event(1, 1, "NULL", "Activated", "Active") +
           resolution_event(2, 1, "1", "NeedsReview", "NeedsReview") + "INSERT INTO resolution_current VALUES(" + kKey +
           ",1,2,'NeedsReview');",
       "RESOLUTION_CURRENT_PUBLISH_INVALID"},
  };
  for (const Case& c : cases) {
    exec_ok(db, "BEGIN;");
    EXPECT_EQ(failure_text(db, c.sql), c.failure) << c.name;
    // Undoes the accepted case as well as the refused ones, so that each case can use ids 1 and 2
    // again and the cleared fingerprint does not reach the next one.
    exec_ok(db, "ROLLBACK;");
  }
}

}  // namespace
}  // namespace tovren::database
