// A statement import made the way the program makes it, ready to commit: rows
// staged through the row sink of an attempt over a real workspace, analysed
// and sealed, every required warning acknowledged; then committed through the
// write transaction of the session. Counting helpers read the workspace back
// on a read snapshot.
//
// The fixture's bodies and the helpers are compiled once, in
// commit_fixture.cpp: a test program that includes this header links
// tovren_test_commit_fixture (which brings tovren_test_analysis_fixture).
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "../analysis/analysis_fixture.h"
#include "application/import/commit/commit_write.h"
#include "application/import/commit/engine.h"

namespace tovren::import_commit::test {

using analysis::test::AnalysisFixture;
using tovren::testing::plain_statement_raw;
using tovren::testing::StatementRaw;

// A "Pay to merchant" row whose column O holds `raw_o`.
StatementRaw paid(std::string number, std::string raw_o, std::string account = "ACC-1");

inline constexpr std::string_view kAckedAt = "2024-03-05T09:08:00.000+02:00";

class CommitFixture : public AnalysisFixture {
 public:
  // Also for the cases of a parameterised test.
  using AnalysisFixture::scratch;
  using tovren::testing::CommittedWorkspaceFixture::commit_contacts;
  using tovren::testing::CommittedWorkspaceFixture::commit_statement;

  // What a refused or failed commit must leave as it was.
  struct Footprint {
    std::int64_t imports = 0;
    std::int64_t transactions = 0;
    std::int64_t occurrences = 0;
    std::int64_t findings = 0;
    std::int64_t revision = 0;
    bool operator==(const Footprint&) const = default;
  };

 protected:
  // A new attempt (scratch database `seed`) for the file `source`, in place
  // of the fixture's first one.
  void fresh_attempt(std::uint8_t seed, tovren::testing::SourceFile source);

  // Stages `rows` from row 3 on, analyses and seals them; every required
  // code is acknowledged unless told otherwise. A source committed before is
  // continued as the user's acknowledged duplicate.
  void prepare(const std::vector<StatementRaw>& rows, bool acknowledge = true);

  void acknowledge_all();

  // The statement context the preview showed.
  StatementContext previewed_context() const;

  EngineInputs inputs();

  CommitWriteResult commit(EngineInputs& in, const r5::WriteOptions& options = {});
  CommitWriteResult commit();

  Footprint footprint();

  int sources_opened_ = 0;
};

std::ostream& operator<<(std::ostream& out, const CommitFixture::Footprint& f);

}  // namespace tovren::import_commit::test
