// The recovery-kit text file.
#include "commands/security_kit_file.h"

#include <array>
#include <span>
#include <string_view>

#include "commands/security_paths.h"
#include "domain/utf8.h"
#include "infrastructure/database/file_set.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace tovren::commands {
namespace {

namespace fs = std::filesystem;
using domain::SecurityErrorKind;

constexpr std::string_view kLine1 = "Tovren Recovery Kit / حقيبة استرداد تورن";
constexpr std::string_view kLine3 = "Workspace / مساحة العمل: ";
// The bilingual workspace line names the workspace in both languages: the
// label the program gives every workspace, then its Arabic, as the kit
// screen says it.
constexpr std::string_view kArabicWorkspaceLabel = "مساحة عمل تورن";
// Every line reads in the order it is written in a text viewer of either
// direction. So the creation time stands before the Arabic label: digits
// that follow Arabic letters are drawn inside the Arabic run, and a date
// after "تاريخ الإنشاء: " would come out with its parts reversed around the
// label.
constexpr std::string_view kLine4English = "Created: ";
constexpr std::string_view kLine4Arabic = " / تاريخ الإنشاء";
constexpr std::string_view kLine6 = "Recovery key / مفتاح الاسترداد:";
constexpr std::string_view kLine9 =
    "Keep this file offline in a safe place. Anyone with this kit can decrypt your workspace.";
constexpr std::string_view kLine10 = "Use the recovery key on the unlock screen to set a new password.";
constexpr std::string_view kLine11 = "A newly issued kit replaces the previous recovery key for the current workspace.";
constexpr std::string_view kLine12 = "احتفظ بهذا الملف في مكان آمن دون اتصال. يستطيع من يملكه فك تشفير مساحة العمل.";
constexpr std::string_view kLine13 =
    "استخدم مفتاح الاسترداد في شاشة الفتح لتعيين كلمة مرور جديدة. الحقيبة الجديدة تلغي المفتاح السابق.";
constexpr std::string_view kLine15 = "Machine-readable recovery kit / بيانات الاسترداد:";

app::SecurityCommandError kit_file_internal() { return security_error(SecurityErrorKind::Internal); }

// The extension runs from the last dot of the file name, dot included: "kit.TXT" gives ".TXT" and
// passes, "kit.txt.bak" gives ".bak" and fails. A file named just ".txt" has no extension and
// fails too.
bool extension_is_txt(const fs::path& path) {
  const std::string ext = path.extension().native();
  if (ext.size() != 4 || ext[0] != '.') return false;
  static constexpr std::string_view kTxt = "txt";
  for (std::size_t i = 0; i < 3; ++i) {
    char c = ext[i + 1];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kTxt[i]) return false;
  }
  return true;
}

// True when `inner` is `outer` or lies below it (whole components).
bool within(const fs::path& inner, const fs::path& outer) {
  auto io = inner.begin();
  for (auto oo = outer.begin(); oo != outer.end(); ++oo, ++io) {
    if (oo->empty()) continue;
    if (io == inner.end() || io->native() != oo->native()) return false;
  }
  return true;
}

}  // namespace

KitFileText recovery_kit_text(const keys::RecoveryKit& kit) {
  KitFileText text;
  bool ok = true;
  // After the first part that does not fit, ok stays false and later parts are not tried, so a
  // shorter part cannot slip in behind a gap.
  const auto put = [&](std::string_view part) { ok = ok && text.append(part); };
  const auto line = [&](std::string_view part) {
    put(part);
    put("\n");
  };
  line(kLine1);
  line("");
  put(kLine3);
  put(kit.workspace_label());
  put(" / ");
  line(kArabicWorkspaceLabel);
  put(kLine4English);
  put(kit.created_at());
  line(kLine4Arabic);
  line("");
  line(kLine6);
  const std::string_view key = kit.recovery_key();
  // Cuts the key into groups of five with a dash between them: twelve characters ABCDEFGHIJKL
  // become ABCDE-FGHIJ-KL. substr shortens the last group by itself, and no dash follows it.
  for (std::size_t i = 0; i < key.size(); i += 5) {
    if (i != 0) put("-");
    put(key.substr(i, 5));
  }
  put("\n");
  line("");
  line(kLine9);
  line(kLine10);
  line(kLine11);
  line(kLine12);
  line(kLine13);
  line("");
  line(kLine15);
  line(kit.kit_text());
  // An overflow gives an empty text instead of a truncated kit; write_kit_file takes the empty
  // text as the failure.
  if (!ok) text.clear();
  return text;
}

platform::shell::DialogRequest kit_save_dialog_request() {
  platform::shell::DialogRequest request;
  request.kind = platform::shell::DialogKind::SaveFile;
  request.filter_name = std::string(kKitDialogFilter);
  request.filter_name_arabic = std::string(kKitDialogFilterArabic);
  request.extension = std::string(kKitDialogExtension);
  request.suggested_name = std::string(kKitSuggestedName);
  return request;
}

std::expected<std::string, app::SecurityCommandError> check_kit_destination(const fs::path& chosen,
                                                                             const fs::path& workspace_folder) {
  // The tests that need just the text of the path come first; the folder is looked at on disk once
  // they pass.
  if (!extension_is_txt(chosen)) return std::unexpected(kit_file_internal());
  if (!passes_component_rule(chosen) || !chosen.has_filename()) return std::unexpected(kit_file_internal());
  const fs::path folder = chosen.parent_path();
  if (!database::validate_path_components(folder)) return std::unexpected(kit_file_internal());
  // Both folders are resolved before they are compared, so that a different spelling of the
  // workspace folder, such as one through a link above it, still counts as the same place.
  auto canonical_folder = platform::canonical_path(folder);
  auto canonical_workspace = platform::canonical_path(workspace_folder);
  if (!canonical_folder || !canonical_workspace) return std::unexpected(kit_file_internal());
  if (within(*canonical_folder, *canonical_workspace)) return std::unexpected(kit_file_internal());
  const std::string name = chosen.filename().native();
  // A Linux file name may hold any bytes but a slash and a zero, while a name put into a JSON
  // reply has to be UTF-8.
  if (!domain::is_valid_utf8(name)) return std::unexpected(kit_file_internal());
  return name;
}

std::expected<void, app::SecurityCommandError> write_kit_file(platform::FileSystem& fs, const fs::path& path,
                                                              const KitFileText& text) {
  // Refused before the file is created, so a text that did not fit leaves no empty file behind.
  if (text.empty()) return std::unexpected(kit_file_internal());
  auto file = fs.create_new_file(path);
  if (!file) return std::unexpected(kit_file_internal());
  // The sync runs only after a whole write. The close below runs in either case, and its failure
  // counts as well, since an error of the writing may show up as late as that.
  const bool written = platform::write_all(**file, text.span()).has_value() && (*file)->sync().has_value();
  const bool closed = (*file)->close().has_value();
  // Reached only once this call has created the file, so the removal cannot hit a file that stood
  // there before.
  if (!written || !closed) {
    (void)fs.remove_file(path);
    return std::unexpected(kit_file_internal());
  }
  return {};
}

std::expected<std::optional<std::string>, app::SecurityCommandError> save_recovery_kit_file(
    platform::shell::FileDialogPort& dialogs, platform::FileSystem& fs, const fs::path& database_path,
    const keys::RecoveryKit& kit) {
  const platform::shell::DialogAnswer answer = dialogs.show(kit_save_dialog_request());
  // Success holding an empty optional: the user changed their mind, which the caller must tell
  // apart from an error.
  if (answer.kind == platform::shell::DialogAnswer::Kind::Cancelled) return std::optional<std::string>{};
  if (answer.kind != platform::shell::DialogAnswer::Kind::Chosen) return std::unexpected(kit_file_internal());
  auto workspace_folder = workspace_dir_of(database_path);
  if (!workspace_folder) return std::unexpected(workspace_folder.error());
  auto name = check_kit_destination(answer.path, *workspace_folder);
  if (!name) return std::unexpected(name.error());
  // The secret text is rendered last, once the destination has passed, so a cancelled dialog or a
  // refused path never puts it into a buffer.
  const KitFileText text = recovery_kit_text(kit);
  if (auto written = write_kit_file(fs, answer.path, text); !written) return std::unexpected(written.error());
  return std::optional<std::string>(std::move(*name));
}

}  // namespace tovren::commands
