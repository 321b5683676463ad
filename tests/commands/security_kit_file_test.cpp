// The recovery-kit file: its text, the checks of the chosen path and the
// write that never replaces a file.
#include <fribidi.h>
#include <gtest/gtest.h>

#include <array>
#include <charconv>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "commands/security_kit_file.h"
#include "platform/shell/scripted_file_dialogs.h"
#include "temp_dir.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

constexpr std::string_view kKey = "0123456789ABCDEFGHJKMNPQRSTVWX";

keys::RecoveryKit make_kit() {
  auto key = keys::parse_recovery_key(kKey);
  EXPECT_TRUE(key.has_value());
  keys::KitText line;
  line.assign("TVKIT1:");
  while (line.size() < keys::kKitTextLength) line.push_back('a');
  return keys::RecoveryKit(*key, line, "2026-12-15T21:30:05");
}

std::string slurp(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream buffer;
  buffer << in.rdbuf();
  return buffer.str();
}

std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) {
      lines.emplace_back(text.substr(start));
      break;
    }
    lines.emplace_back(text.substr(start, end - start));
    start = end + 1;
  }
  return lines;
}

TEST(RecoveryKitFile, TextHasSixteenLinesAndTheGroupedKey) {
  const keys::RecoveryKit kit = make_kit();
  const KitFileText text = recovery_kit_text(kit);
  EXPECT_EQ(text.size(), 1487U);
  const std::string_view view = text.text();
  EXPECT_EQ(view.back(), '\n');
  EXPECT_EQ(view.find('\r'), std::string_view::npos);
  const auto lines = lines_of(view);
  ASSERT_EQ(lines.size(), 16U);
  EXPECT_EQ(lines[0], "Tovren Recovery Kit / حقيبة استرداد تورن");
  EXPECT_EQ(lines[1], "");
  EXPECT_EQ(lines[2], "Workspace / مساحة العمل: Tovren workspace / مساحة عمل تورن");
  EXPECT_EQ(lines[3], "Created: 2026-12-15T21:30:05 / تاريخ الإنشاء");
  EXPECT_EQ(lines[5], "Recovery key / مفتاح الاسترداد:");
  EXPECT_EQ(lines[6], "01234-56789-ABCDE-FGHJK-MNPQR-STVWX");
  EXPECT_EQ(lines[14], "Machine-readable recovery kit / بيانات الاسترداد:");
  EXPECT_EQ(lines[15], kit.kit_text());
  // The printed key, typed back, is the same key.
  auto typed = keys::parse_recovery_key(lines[6]);
  ASSERT_TRUE(typed);
  EXPECT_EQ(typed->text(), kKey);
}

// Where `line`, laid out by the Unicode bidirectional algorithm (FriBidi)
// as a paragraph of `direction`, is not drawn in the order it is written:
// empty when it reads in order. Left to right, every Latin letter and digit
// must stay on the paragraph's own level (a digit or letter on an odd level
// is drawn inside an Arabic run, out of its place); right to left, every run
// from one Latin letter or digit to the next with no Arabic letter between
// must stay on one left-to-right level (a neutral or digit on the
// paragraph's level splits it into pieces drawn in reversed order).
std::string misread(std::string_view line, FriBidiParType direction) {
  std::vector<FriBidiChar> text(line.size() + 1);
  const FriBidiStrIndex length = fribidi_charset_to_unicode(FRIBIDI_CHAR_SET_UTF8, line.data(),
                                                           static_cast<FriBidiStrIndex>(line.size()), text.data());
  const auto count = static_cast<std::size_t>(length);
  std::vector<FriBidiCharType> types(count);
  std::vector<FriBidiBracketType> brackets(count);
  std::vector<FriBidiLevel> levels(count);
  fribidi_get_bidi_types(text.data(), length, types.data());
  fribidi_get_bracket_types(text.data(), length, types.data(), brackets.data());
  FriBidiParType base = direction;
  if (count != 0 && fribidi_get_par_embedding_levels_ex(types.data(), brackets.data(), length, &base, levels.data()) == 0) {
    return "not laid out";
  }
  const auto arabic = [&](std::size_t i) { return FRIBIDI_IS_LETTER(types[i]) && FRIBIDI_IS_RTL(types[i]); };
  const auto latin = [&](std::size_t i) { return types[i] == FRIBIDI_TYPE_LTR || FRIBIDI_IS_NUMBER(types[i]); };
  const auto at = [&](std::size_t i) {
    std::array<char, 16> offset{};
    std::array<char, 16> code{};
    std::array<char, 4> level{};
    const auto offset_end = std::to_chars(offset.data(), offset.data() + offset.size(), i).ptr;
    const auto code_end = std::to_chars(code.data(), code.data() + code.size(), text[i], 16).ptr;
    const auto level_end = std::to_chars(level.data(), level.data() + level.size(), levels[i]).ptr;
    return "character " + std::string(offset.data(), offset_end) + " (U+" + std::string(code.data(), code_end) +
           ") on level " + std::string(level.data(), level_end);
  };
  if (direction == FRIBIDI_PAR_LTR) {
    for (std::size_t i = 0; i < count; ++i) {
      if (latin(i) && levels[i] != 0) return at(i);
    }
    return {};
  }
  std::optional<std::size_t> run_start;
  for (std::size_t i = 0; i < count; ++i) {
    if (arabic(i)) run_start.reset();
    if (!latin(i)) continue;
    if (run_start) {
      for (std::size_t j = *run_start; j <= i; ++j) {
        if (levels[j] != 2) return at(j);
      }
    }
    run_start = i;
  }
  return {};
}

TEST(RecoveryKitFile, EveryLineReadsInOrderInAViewerOfEitherDirection) {
  const keys::RecoveryKit kit = make_kit();
  const auto lines = lines_of(recovery_kit_text(kit).text());
  ASSERT_EQ(lines.size(), 16U);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    EXPECT_EQ(misread(lines[i], FRIBIDI_PAR_LTR), "") << "left to right, line " << i + 1 << ": " << lines[i];
    // The key line is the key alone, as the recovery-key entry reads it
    // back (typed or pasted); it carries no direction mark.
    if (i == 6) continue;
    EXPECT_EQ(misread(lines[i], FRIBIDI_PAR_RTL), "") << "right to left, line " << i + 1 << ": " << lines[i];
  }
  // The check itself: the creation line as it would read with the date after
  // its Arabic label is drawn out of order in both directions.
  EXPECT_NE(misread("Created / تاريخ الإنشاء: 2026-12-15T21:30:05", FRIBIDI_PAR_LTR), "");
  EXPECT_NE(misread("Created / تاريخ الإنشاء: 2026-12-15T21:30:05", FRIBIDI_PAR_RTL), "");
}

struct DestinationFixture : ::testing::Test {
  testing::TempDir dir;
  fs::path workspace = dir / "Tovren" / "workspace";
  fs::path documents = dir / "documents";
  void SetUp() override {
    fs::create_directories(workspace);
    fs::create_directories(documents);
    fs::create_directories(dir / "real");
    fs::create_directory_symlink(dir / "real", dir / "linked");
  }
};

TEST_F(DestinationFixture, ChosenPathChecks) {
  struct Case {
    fs::path path;
    bool accepted;
  };
  const Case cases[] = {
      {documents / "kit.txt", true},
      {documents / "kit.TXT", true},
      {documents / "kit.text", false},
      {documents / "kit", false},
      {documents / "CON.txt", false},
      {documents / "missing" / "kit.txt", false},
      {workspace / "kit.txt", false},
      {workspace.parent_path() / "kit.txt", true},
      {dir / "linked" / "kit.txt", false},
      {fs::path("relative/kit.txt"), false},
      {documents / ".." / "documents" / "kit.txt", false},
  };
  for (const Case& c : cases) {
    auto checked = check_kit_destination(c.path, workspace);
    EXPECT_EQ(checked.has_value(), c.accepted) << c.path;
    if (checked) {
      EXPECT_EQ(*checked, c.path.filename().string());
    }
    if (!checked) {
      EXPECT_EQ(checked.error().kind, SecurityErrorKind::Internal);
    }
  }
  fs::create_directories(workspace / "inner");
  EXPECT_FALSE(check_kit_destination(workspace / "inner" / "kit.txt", workspace));
}

TEST_F(DestinationFixture, SaveWritesANewFileAndNeverReplacesOne) {
  const keys::RecoveryKit kit = make_kit();
  const fs::path database = workspace / "workspace.db";
  platform::shell::ScriptedFileDialogs dialogs;
  dialogs.queue_answer(documents / "kit.txt");
  dialogs.queue_answer(documents / "second.txt");
  dialogs.queue_answer(documents / "kit.txt");  // exists now
  dialogs.queue_answer(std::nullopt);

  auto first = save_recovery_kit_file(dialogs, platform::real_file_system(), database, kit);
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, std::optional<std::string>("kit.txt"));
  auto second = save_recovery_kit_file(dialogs, platform::real_file_system(), database, kit);
  ASSERT_TRUE(second);
  EXPECT_EQ(slurp(documents / "kit.txt"), slurp(documents / "second.txt"));
  EXPECT_EQ(slurp(documents / "kit.txt"), std::string(recovery_kit_text(kit).text()));

  std::ofstream(documents / "kit.txt") << "mine";
  auto again = save_recovery_kit_file(dialogs, platform::real_file_system(), database, kit);
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().kind, SecurityErrorKind::Internal);
  EXPECT_EQ(slurp(documents / "kit.txt"), "mine");

  auto cancelled = save_recovery_kit_file(dialogs, platform::real_file_system(), database, kit);
  ASSERT_TRUE(cancelled);
  EXPECT_FALSE(cancelled->has_value());

  const auto requests = dialogs.requests();
  ASSERT_EQ(requests.size(), 4U);
  EXPECT_EQ(requests[0].kind, platform::shell::DialogKind::SaveFile);
  EXPECT_EQ(requests[0].filter_name, "Recovery kit");
  EXPECT_EQ(requests[0].filter_name_arabic, "حقيبة الاسترداد");
  EXPECT_EQ(requests[0].extension, "txt");
  EXPECT_EQ(requests[0].suggested_name, "tovren-recovery-kit.txt");
}

TEST_F(DestinationFixture, WrongDatabaseNameIsAnsweredAfterTheDialog) {
  const keys::RecoveryKit kit = make_kit();
  platform::shell::ScriptedFileDialogs dialogs;
  dialogs.queue_answer(documents / "kit.txt");
  auto saved = save_recovery_kit_file(dialogs, platform::real_file_system(), workspace / "other.db", kit);
  ASSERT_FALSE(saved);
  EXPECT_EQ(saved.error().kind, SecurityErrorKind::WorkspaceUnsupported);
  EXPECT_FALSE(fs::exists(documents / "kit.txt"));
}

}  // namespace
}  // namespace tovren::commands
