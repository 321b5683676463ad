// The reduction of updater errors to update codes.
#include <gtest/gtest.h>

#include "infrastructure/update/update_error.h"

namespace tovren::update {
namespace {

// Runs classify_update_error over a table of updater errors and checks the texts of update codes.
// An error is a chain of links, which chain() builds from the inside out: the last text becomes
// the innermost error and each earlier one wraps it, so the first text ends up outermost. For
// {"request failed", "Connection refused"} the outer link says "request failed" and its cause
// holds the refusal. The list must not be empty, because back() is read first.
UpdaterError chain(std::vector<std::string> texts, std::string kind = "Other") {
  UpdaterError error{kind, texts.back(), nullptr};
  for (auto it = texts.rbegin() + 1; it != texts.rend(); ++it) error = UpdaterError::wrap(kind, *it, error);
  return error;
}

// One row of the table. The download flag is handed to the classifier as its second argument, and
// the name is printed when the row fails.
struct Case {
  std::string name;
  UpdaterError error;
  bool download;
  UpdateErrorCode expected;
};

TEST(ClassifyUpdateError, FragmentTable) {
  // Several rows fix precedence: "signature timed out" fits two rows of fragments and must give
  // Signature. Without a known fragment the flag decides, giving Download for a download and
  // Server for a check.
  const std::vector<Case> cases = {
      {"kind Minisign", UpdaterError{"Minisign", "bad", nullptr}, false, UpdateErrorCode::Signature},
      {"kind Signature", UpdaterError{"Signature", "x", nullptr}, true, UpdateErrorCode::Signature},
      {"kind Base64", UpdaterError{"Base64", "x", nullptr}, false, UpdateErrorCode::Signature},
      {"kind too short to be Minisign", UpdaterError{"Minisig", "x", nullptr}, false, UpdateErrorCode::Server},
      {"signature word", chain({"invalid pubkey given"}), true, UpdateErrorCode::Signature},
      {"time-out", chain({"operation timed out"}), false, UpdateErrorCode::Offline},
      {"refused through the cause", chain({"request failed", "Connection refused"}), false, UpdateErrorCode::Offline},
      {"first link decides", chain({"bad JSON body", "timed out"}), false, UpdateErrorCode::Server},
      {"signature row before offline row", chain({"signature timed out"}), false, UpdateErrorCode::Signature},
      {"status of a download", chain({"Download request failed with status: 404"}), true, UpdateErrorCode::Server},
      {"no fragment, download", chain({"connection dropped mid-way"}), true, UpdateErrorCode::Download},
      {"no fragment, check", chain({"something broke"}), false, UpdateErrorCode::Server},
      {"upper case folds", chain({"MANIFEST missing"}), true, UpdateErrorCode::Server},
      {"non-ASCII capitals do not fold", chain({"ＪＳＯＮ"}), true, UpdateErrorCode::Download},
      {"dns", chain({"failed", "dns error: no such host"}), false, UpdateErrorCode::Offline},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(classify_update_error(c.error, c.download), c.expected) << c.name;
  }
}

TEST(ClassifyUpdateError, CodeTexts) {
  EXPECT_EQ(update_error_code_text(UpdateErrorCode::Offline), "OFFLINE");
  EXPECT_EQ(update_error_code_text(UpdateErrorCode::Unknown), "UNKNOWN");
  EXPECT_EQ(update_error_code_text(static_cast<UpdateErrorCode>(7)), "");
}

}  // namespace
}  // namespace tovren::update
