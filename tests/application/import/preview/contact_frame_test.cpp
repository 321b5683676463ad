// The shared reply records of the import commands, the acknowledgement state
// reader, and the host-side frame of the contact preview jobs: the source
// checks, the cursor length check and the workspace admission.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "application/import/preview/contact_frame.h"
#include "application/import/preview/import_reply_records.h"
#include "contact_fixture.h"

namespace tovren::import_preview {
namespace {

using test::code_of;

// The dumps are compared as whole strings, so the names and order of the keys are fixed along with
// the values. The counts are filled in member order, and here 3 + 2 + 1 + 1 adds up to the 7
// records read.
TEST(ImportReplyRecords, JsonForms) {
  const ContactsCounts counts{7, 3, 2, 1, 1};
  EXPECT_EQ(json::dump(contacts_counts_json(counts)),
            R"({"records_read":7,"new_cards":3,"duplicate_cards":2,"empty_cards":1,"invalid_cards":1})");

  struct Case {
    RestorationResult result;
    const char* json;
  };
  // An absent batch id must appear as a JSON null; leaving the key out would fail the comparison.
  const Case cases[] = {
      {{"KeepRemoved", 0, std::nullopt}, R"({"policy":"KeepRemoved","restored_count":0,"batch_id":null})"},
      {{"RestoreAll", 12, 4}, R"({"policy":"RestoreAll","restored_count":12,"batch_id":4})"},
      {{"None", 0, std::nullopt}, R"({"policy":"None","restored_count":0,"batch_id":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(json::dump(restoration_result_json(c.result)), c.json);

  // Both helpers add their field to an object that already has content. "preview_handle" stays in
  // front of "counts" and "acks", although it sorts after them, so the reply keeps insertion
  // order.
  json::Json reply = json::Json::object();
  reply["preview_handle"] = "p";
  serialize_counts_field(reply, counts);
  serialize_acks_field(reply, AckState{{"NOTHING_NEW"}, {}, false});
  EXPECT_EQ(json::dump(reply),
            R"({"preview_handle":"p","counts":{"records_read":7,"new_cards":3,"duplicate_cards":2,"empty_cards":1,)"
            R"("invalid_cards":1},"acks":{"required":["NOTHING_NEW"],"acknowledged":[],"complete":false}})");
}

// Byte 2 is the last valid policy and 3 the first value past it. The -1 case shows that a negative
// value is refused too and not wrapped into the range.
TEST(ImportReplyRecords, PolicyNamesAndBytes) {
  EXPECT_EQ(restoration_policy_name(RestorationPolicy::None), "None");
  EXPECT_EQ(restoration_policy_name(RestorationPolicy::RestoreAll), "RestoreAll");
  EXPECT_EQ(restoration_policy_name(RestorationPolicy::KeepRemoved), "KeepRemoved");
  EXPECT_EQ(restoration_policy_from_byte(2), RestorationPolicy::KeepRemoved);
  EXPECT_FALSE(restoration_policy_from_byte(3).has_value());
  EXPECT_FALSE(restoration_policy_from_byte(-1).has_value());
}

// Each byte gives two digits, so 0x00 becomes "00" and 0x0a keeps its leading zero. A handle of 48
// digits therefore stands for 24 bytes. Two equal handles would leave one element in the set.
TEST(ImportReplyRecords, HandlesAndHex) {
  const std::uint8_t bytes[] = {0x00, 0xff, 0x0a};
  EXPECT_EQ(hex_lower(bytes), "00ff0a");
  EXPECT_EQ(hex_lower(std::span<const std::uint8_t>()), "");
  std::set<std::string> seen;
  for (int i = 0; i < 2; ++i) {
    auto handle = new_random_handle();
    ASSERT_TRUE(handle.has_value());
    EXPECT_EQ(handle->size(), 48u);
    EXPECT_EQ(handle->find_first_not_of("0123456789abcdef"), std::string::npos) << *handle;
    seen.insert(*handle);
  }
  EXPECT_EQ(seen.size(), 2u);
}

class AckStateTest : public test::ContactFixture {};

// With no required code there is nothing to wait for, so the state is complete although nothing
// was acknowledged.
TEST_F(AckStateTest, NoRequiredAcknowledgementIsComplete) {
  seal_contacts();
  auto acks = read_ack_state(context_);
  ASSERT_TRUE(acks.has_value()) << code_of(acks);
  EXPECT_EQ(*acks, (AckState{{}, {}, true}));
}

TEST_F(AckStateTest, RequiredAndAcknowledgedCodes) {
  // The codes go in through `adjust`, before the seal row is written. POSSIBLE_DUPLICATE is
  // inserted first but NOTHING_NEW is expected first, so the reader answers in sorted order and
  // not in insertion order.
  seal_contacts("INSERT INTO required_acks VALUES ('POSSIBLE_DUPLICATE'), ('NOTHING_NEW');");
  auto first = read_ack_state(context_);
  ASSERT_TRUE(first.has_value()) << code_of(first);
  EXPECT_EQ(*first, (AckState{{"NOTHING_NEW", "POSSIBLE_DUPLICATE"}, {}, false}));

  // Only the table changes between the reads, so each call must look at the scratch database
  // again. One of two codes leaves the state incomplete; the second one below completes it.
  exec("INSERT INTO staged_ack VALUES ('POSSIBLE_DUPLICATE', '2024-03-05T10:00:00.123+02:00')");
  auto partial = read_ack_state(context_);
  ASSERT_TRUE(partial.has_value());
  EXPECT_EQ(*partial, (AckState{{"NOTHING_NEW", "POSSIBLE_DUPLICATE"}, {"POSSIBLE_DUPLICATE"}, false}));

  exec("INSERT INTO staged_ack VALUES ('NOTHING_NEW', '2024-03-05T10:00:01.123+02:00')");
  auto full = read_ack_state(context_);
  ASSERT_TRUE(full.has_value());
  EXPECT_EQ(*full, (AckState{{"NOTHING_NEW", "POSSIBLE_DUPLICATE"}, {"NOTHING_NEW", "POSSIBLE_DUPLICATE"}, true}));
}

TEST_F(AckStateTest, StagingStateAndSealRefusals) {
  seal_contacts();
  struct Case {
    std::uint8_t state;
    const char* code;
  };
  // An empty code expects the read to succeed, so 5, 6 and 10 still answer while the states around
  // them are refused.
  const Case cases[] = {{0, "NOT_SEALED"},        {4, "NOT_SEALED"},       {5, ""},
                        {6, ""},                  {7, "COMMIT_IN_PROGRESS"}, {8, "COMMIT_OUTCOME_UNKNOWN"},
                        {9, "ALREADY_TERMINAL"},  {10, ""},                {11, "ALREADY_TERMINAL"},
                        {12, "ALREADY_TERMINAL"}};
  for (const Case& c : cases) {
    record().state() = c.state;
    EXPECT_EQ(code_of(read_ack_state(context_)), c.code) << int(c.state);
  }
  // The loop ends on state 12, which is refused by itself. Going back to the sealed state leaves
  // the missing seal record as the only reason for NOT_SEALED.
  record().state() = staging::staging_state::kSealed;
  context_.staging->pipeline.seal_record.reset();
  EXPECT_EQ(code_of(read_ack_state(context_)), "NOT_SEALED");
}

TEST_F(AckStateTest, UnusableOrClosedScratch) {
  seal_contacts();
  // The abort mark is not taken back before the connection is closed, so the second answer shows
  // that a closed connection outranks an aborted one.
  record().scratch()->set_aborted();
  EXPECT_EQ(code_of(read_ack_state(context_)), "PREVIEW_UNAVAILABLE");
  record().scratch()->close_connection();
  EXPECT_EQ(code_of(read_ack_state(context_)), "INTERNAL_ERROR");
}

TEST_F(AckStateTest, ContactSourceChecks) {
  // No seal is needed here: SetUp already set the identity and the contact kind, and this check
  // looks at the source only.
  EXPECT_TRUE(check_contact_source(context_).has_value());
  context_.staging->pipeline.seal_inputs.source_kind = staging::SealSourceKind::StatementWorkbook;
  EXPECT_EQ(code_of(check_contact_source(context_)), "PREVIEW_UNAVAILABLE");
  context_.staging->pipeline.seal_inputs.source_kind = staging::SealSourceKind::NotIdentified;
  EXPECT_EQ(code_of(check_contact_source(context_)), "PREVIEW_UNAVAILABLE");
  context_.staging->pipeline.identity.reset();
  // The kind is set back to a contact file so that the missing identity alone explains the
  // NOT_SEALED answer.
  context_.staging->pipeline.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;
  EXPECT_EQ(code_of(check_contact_source(context_)), "NOT_SEALED");
}

// Only the length counts here: 48 characters pass although no such cursor was ever issued, and 49
// is the first length refused. A missing cursor and an empty one both pass.
TEST(ContactFrame, CursorLengthCheck) {
  EXPECT_TRUE(check_cursor_length(std::nullopt).has_value());
  EXPECT_TRUE(check_cursor_length(std::string()).has_value());
  EXPECT_TRUE(check_cursor_length(std::string(48, 'a')).has_value());
  EXPECT_EQ(code_of(check_cursor_length(std::string(49, 'a'))), "CURSOR_NOT_FOUND");
}

TEST(ContactFrame, WorkspaceAdmissionKeepsReadersAndTheCommitApart) {
  ImportWorkspaceAdmission admission;
  {
    auto a = admission.try_shared();
    auto b = admission.try_shared();
    ASSERT_TRUE(a && b);
    EXPECT_FALSE(admission.try_exclusive().has_value());
    // Giving up one of two shared holds is not enough; `b` still keeps the commit out until the
    // block ends.
    a.reset();
    EXPECT_FALSE(admission.try_exclusive().has_value());
  }
  {
    auto commit = admission.try_exclusive();
    ASSERT_TRUE(commit.has_value());
    EXPECT_TRUE(commit->exclusive());
    EXPECT_FALSE(admission.try_shared().has_value());
    EXPECT_FALSE(admission.try_exclusive().has_value());
  }
  // Each result is a temporary that ends with its statement, so the shared hold is gone before the
  // exclusive one is tried.
  EXPECT_TRUE(admission.try_shared().has_value());
  EXPECT_TRUE(admission.try_exclusive().has_value());
}

}  // namespace
}  // namespace tovren::import_preview
