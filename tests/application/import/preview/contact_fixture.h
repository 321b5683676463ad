// A sealed contact preview built by hand: the statement fixture's attempt
// folder and scratch database, with the source identified as a contact file,
// a contact header and a seal row the attempt's seal record agrees with.
// Tests write the staged cards and the matching evidence directly.
#pragma once

#include <string>
#include <string_view>

#include "infrastructure/source/source_identity.h"
#include "preview_fixture.h"

namespace tovren::import_preview::test {

class ContactFixture : public PreviewFixture {
 protected:
  void SetUp() override {
    PreviewFixture::SetUp();
    identify_contacts();
  }

  void identify_contacts() {
    source::SourceIdentity identity;
    identity.byte_size = 77;
    identity.sha256.fill(0x11);
    context_.staging->pipeline.identity = identity;
    context_.staging->pipeline.seal_inputs.source_kind = staging::SealSourceKind::ContactFile;
  }

  // The header of a contact source and the seal row; `adjust` runs between.
  void seal_contacts(std::string_view adjust = {}) {
    staging::ScratchHeaderInputs in = staging::test::workbook_header();
    in.contact_file = true;
    in.file_name = "phone.vcf";
    in.workbook.reset();
    ASSERT_TRUE(staging::insert_scratch_header(*record().scratch(), in));
    if (!adjust.empty()) exec(adjust);
    staging::SealRecord s;
    s.attempt_id_text = attempt_id_text_;
    s.sealed_revision = 3;
    s.core_digest = seeded("core");
    s.final_digest = seeded("final");
    s.confirmation_token = seeded("token");
    auto st = conn().prepare("INSERT INTO seal VALUES (1, '2024-03-05T10:00:00.123+02:00', ?1, ?2, ?3)");
    ASSERT_TRUE(st.has_value());
    (void)st->bind_blob(1, s.confirmation_token);
    (void)st->bind_blob(2, s.core_digest);
    (void)st->bind_blob(3, s.final_digest);
    ASSERT_TRUE(st->step().has_value());
    context_.staging->pipeline.seal_record = s;
  }
};

}  // namespace tovren::import_preview::test
