// The recovery-kit text file: its bilingual 16-line text, the checks of the
// path the user chose in the save dialog, and the writing of the file.
//
// Invariants: the kit leaves the program only through this file, written as
// a new file where the user chose (an existing file is never replaced, a
// partly written one is removed); the rendered text lives in a wiping buffer
// and is wiped on every path; nothing is written inside the workspace folder.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <string>

#include "app/gateway_errors.h"
#include "base/secret.h"
#include "infrastructure/keys/recovery_key.h"
#include "platform/file_system.h"
#include "platform/shell/file_dialog_port.h"

namespace tovren::commands {

// The save dialog's one filter, named in the language the page is shown in.
inline constexpr std::string_view kKitDialogFilter = "Recovery kit";
inline constexpr std::string_view kKitDialogFilterArabic = "حقيبة الاسترداد";
inline constexpr std::string_view kKitDialogExtension = "txt";
inline constexpr std::string_view kKitSuggestedName = "tovren-recovery-kit.txt";

// Room for the whole text (1487 bytes with the fixed label and a 19-character
// creation time).
using KitFileText = SecretBuffer<2048>;

// The file text of `kit`: UTF-8, line feeds only, the last line ended too.
// Empty when the kit's fields do not fit (never for a kit the program made).
KitFileText recovery_kit_text(const keys::RecoveryKit& kit);

// The save dialog's request for the kit.
platform::shell::DialogRequest kit_save_dialog_request();

// Checks a chosen path: extension "txt" (ASCII case ignored); absolute with
// safe names only; its folder a plain chain of real folders; the folder and
// the workspace folder both resolve and the folder is neither the workspace
// folder nor inside it; the file name is text. Answers the file name, or
// INTERNAL.
std::expected<std::string, app::SecurityCommandError> check_kit_destination(const std::filesystem::path& chosen,
                                                                             const std::filesystem::path& workspace_folder);

// Creates `path` as a new file, writes `text` whole, flushes and closes it.
// INTERNAL when the file exists or any step fails (a created file is then
// removed again; a failed removal is ignored).
std::expected<void, app::SecurityCommandError> write_kit_file(platform::FileSystem& fs,
                                                              const std::filesystem::path& path,
                                                              const KitFileText& text);

// Shows the dialog, checks the choice and writes the kit there. nullopt when
// the dialog was closed without a choice; INTERNAL for a choice that is not a
// local path or fails the checks; WORKSPACE_UNSUPPORTED / WORKSPACE_UNREADABLE
// for a database path not ending in "workspace.db" / without folder.
std::expected<std::optional<std::string>, app::SecurityCommandError> save_recovery_kit_file(
    platform::shell::FileDialogPort& dialogs, platform::FileSystem& fs, const std::filesystem::path& database_path,
    const keys::RecoveryKit& kit);

}  // namespace tovren::commands
