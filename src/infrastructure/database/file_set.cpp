// The workspace file set checks: safe names, link-free absolute paths,
// entries inside a base folder, the super-journal refusal, the companion files
// of a database and the full check of the workspace folder. Every check only
// reads: lstat for names, an O_NOFOLLOW open and fstat for files. A check of
// several entries of one base folder checks that folder's path once.
#include "infrastructure/database/file_set.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "domain/utf8.h"
#include "platform/directory_listing.h"
#include "platform/file_status.h"
#include "platform/files.h"

namespace tovren::database {
namespace {

namespace fs = std::filesystem;
using platform::FileType;

// The shared answer of these checks, for structural faults and for failed status or listing calls
// alike; only the journal tail reads and the strict companion rule answer with other codes.
constexpr auto kNotContained = R5Error::WorkspacePathNotContained;

// The last eight bytes of a rollback journal that ends with a super-journal
// record.
constexpr std::array<std::uint8_t, 8> kJournalMagic = {0xD9, 0xD5, 0x05, 0xF9,
                                                       0x20, 0xA1, 0x63, 0xD7};

// Only the bytes A to Z change, so multi-byte UTF-8 sequences pass through intact and the length
// stays the same.
std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// substr stops at the end of the text, so a text shorter than the prefix compares unequal instead
// of being read past its end.
bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The components of a path, without the empty element that a trailing
// separator leaves.
std::vector<fs::path> components_of(const fs::path& path) {
  std::vector<fs::path> out;
  for (const fs::path& part : path) {
    // "/a/b/" iterates as "/", "a", "b" and an empty element; the result is "/", "a", "b", so a
    // trailing separator does not change the component count that the containment check relies on.
    if (!part.empty()) out.push_back(part);
  }
  return out;
}

bool is_reserved_device_name(std::string_view stem) {
  const std::string upper = [&] {
    std::string s(stem);
    for (char& c : s) {
      if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    return s;
  }();
  if (upper == "CON" || upper == "PRN" || upper == "AUX" || upper == "NUL") return true;
  // The length test comes first, so upper[3] exists. The whole stem must match: "com1" is refused,
  // while "COM0" and "COM10" pass.
  if (upper.size() == 4 && (starts_with(upper, "COM") || starts_with(upper, "LPT"))) {
    return upper[3] >= '1' && upper[3] <= '9';
  }
  return false;
}

// An opened file that must be an ordinary file with one name.
std::expected<void, R5Error> check_opened_file(const fs::path& path) {
  // Type and link count come from the opened file, so both describe the same file even if the name
  // is changed meanwhile. A second hard link would let the content be reached under another name,
  // perhaps outside the folder.
  auto file = platform::ReadOnlyFile::open(path);
  if (!file) return std::unexpected(kNotContained);
  auto status = file->status();
  if (!status) return std::unexpected(kNotContained);
  if (status->type != FileType::kRegular || status->link_count != 1) {
    return std::unexpected(kNotContained);
  }
  return {};
}

}  // namespace

bool is_safe_file_name(std::string_view name) {
  // The empty test must come first: back() below is undefined on an empty view.
  if (name.empty() || !domain::is_valid_utf8(name)) return false;
  const char last = name.back();
  if (last == ' ' || last == '.') return false;
  for (const char c : name) {
    if (c == '/' || c == '\\' || c == ':' || c == '\0') return false;
  }
  // The stem ends at the first dot, so "nul.tar.gz" is refused for its stem "nul". Without a dot,
  // find answers npos and substr takes the whole name; a leading dot gives an empty stem, which is
  // not reserved.
  const std::string_view stem = name.substr(0, name.find('.'));
  return !is_reserved_device_name(stem);
}

std::expected<void, R5Error> validate_path_components(const fs::path& path) {
  if (!path.is_absolute()) return std::unexpected(kNotContained);
  fs::path built;
  for (const fs::path& part : components_of(path)) {
    const std::string& text = part.native();
    // The root "/" would fail the name rule because of its slash, so it only starts the prefix and
    // is not tested.
    if (built.empty()) {
      // The root component is taken as it is.
      built = part;
      continue;
    }
    if (text == "." || text == "..") return std::unexpected(kNotContained);
    if (!is_safe_file_name(text)) return std::unexpected(kNotContained);
    // The prefix grows one folder at a time, "/a" and then "/a/b", because lstat refuses to follow
    // a link only in the last component. Testing the full path alone would let a link higher up go
    // unnoticed.
    built /= part;
    auto status = platform::status_no_follow(built);
    if (!status || status->type != FileType::kDirectory) return std::unexpected(kNotContained);
  }
  return {};
}

namespace {

// inspect_workspace_entry past its check of `base`, for the checks that
// look at several entries of one base: they check the base once.
std::expected<bool, R5Error> inspect_entry_of_checked_base(const fs::path& base, const fs::path& entry,
                                                           bool expect_folder, bool allow_missing) {
  // Precondition: the caller has already passed `base` through validate_path_components. This
  // function looks only at the components below it.
  const std::vector<fs::path> base_parts = components_of(base);
  const std::vector<fs::path> entry_parts = components_of(entry);
  // Whole components are compared, so "/w/data2" does not count as inside "/w/data", which a plain
  // text prefix test would accept. The size test demands at least one component below the base and
  // keeps std::equal from running past the end of the entry.
  if (entry_parts.size() <= base_parts.size() ||
      !std::equal(base_parts.begin(), base_parts.end(), entry_parts.begin(),
                  [](const fs::path& a, const fs::path& b) { return a.native() == b.native(); })) {
    return std::unexpected(kNotContained);
  }
  const auto rest_begin = entry_parts.begin() + static_cast<std::ptrdiff_t>(base_parts.size());
  // All names are tested before the first status call. Otherwise a missing folder early in the
  // path could answer "absent" while a ".." after it went unseen.
  for (auto it = rest_begin; it != entry_parts.end(); ++it) {
    const std::string& text = it->native();
    if (text == "." || text == ".." || text == "/" || !is_safe_file_name(text)) {
      return std::unexpected(kNotContained);
    }
  }

  fs::path built = base;
  for (auto it = rest_begin; it != entry_parts.end(); ++it) {
    built /= *it;
    const bool last = (it + 1 == entry_parts.end());
    auto status = platform::status_no_follow(built);
    if (!status) {
      // Absence at any level counts, so a missing parent folder also answers false. Other status
      // errors, such as a denied access, fail even when absence is allowed.
      if (status.error().kind == platform::PlatformErrorKind::kNotFound && allow_missing) {
        return false;
      }
      return std::unexpected(kNotContained);
    }
    if (status->type == FileType::kSymlink) return std::unexpected(kNotContained);
    if (expect_folder || !last) {
      if (status->type != FileType::kDirectory) return std::unexpected(kNotContained);
      continue;
    }
    if (status->type != FileType::kRegular) return std::unexpected(kNotContained);
    // The lstat above judged the name; this opens the file to judge the link count and to confirm
    // its type.
    if (auto opened = check_opened_file(built); !opened) return std::unexpected(opened.error());
  }
  return true;
}

// reject_super_journal past its check of `base`.
std::expected<void, R5Error> reject_super_journal_of_checked_base(const fs::path& base, const fs::path& journal) {
  auto present = inspect_entry_of_checked_base(base, journal, false, true);
  if (!present) return std::unexpected(present.error());
  if (!*present) return {};
  // Now that the journal was seen, absence is no longer accepted: one that disappears between the
  // two looks is a failure, not a pass.
  auto again = inspect_entry_of_checked_base(base, journal, false, false);
  if (!again) return std::unexpected(again.error());

  auto file = platform::ReadOnlyFile::open(journal);
  if (!file) return std::unexpected(kNotContained);
  auto status = file->status();
  if (!status) return std::unexpected(R5Error::RecoveryVerifyFailed);
  // A file under eight bytes cannot hold the magic, and leaving here keeps the offset below from
  // dropping under zero. A 512-byte journal is read from offset 504.
  if (status->size < kJournalMagic.size()) return {};
  std::array<std::uint8_t, 8> tail{};
  auto read = file->read_at(status->size - tail.size(), tail);
  // A short read counts as a failure too, since a partly filled tail would differ from the magic
  // and pass the journal unread.
  if (!read || *read != tail.size()) return std::unexpected(R5Error::RecoveryVerifyFailed);
  if (tail == kJournalMagic) return std::unexpected(R5Error::RecoverySuperjournalRejected);
  return {};
}

}  // namespace

std::expected<bool, R5Error> inspect_workspace_entry(const fs::path& base, const fs::path& entry,
                                                     bool expect_folder, bool allow_missing) {
  if (auto valid = validate_path_components(base); !valid) return std::unexpected(valid.error());
  return inspect_entry_of_checked_base(base, entry, expect_folder, allow_missing);
}

std::expected<void, R5Error> reject_super_journal(const fs::path& base, const fs::path& journal) {
  if (auto valid = validate_path_components(base); !valid) return std::unexpected(valid.error());
  return reject_super_journal_of_checked_base(base, journal);
}

std::expected<void, R5Error> check_workspace_file_set(const fs::path& folder,
                                                      const fs::path& database, bool strict) {
  if (auto valid = validate_path_components(folder); !valid) return std::unexpected(valid.error());
  // Only a failure matters here; the answer false, for a database not yet created, is accepted.
  if (auto db = inspect_entry_of_checked_base(folder, database, false, true); !db) {
    return std::unexpected(db.error());
  }
  // += extends the last name, giving "workspace.db-journal"; /= would have added a component below
  // the database file.
  fs::path journal = database;
  journal += "-journal";
  if (auto checked = reject_super_journal_of_checked_base(folder, journal); !checked) {
    return std::unexpected(checked.error());
  }

  const fs::path parent = database.parent_path();
  const std::string name = database.filename().native();
  // A path with a trailing separator can get this far, because the component checks drop the empty
  // element, but its filename() is empty and no companion prefix could be built from it.
  if (parent.empty() || name.empty() || !domain::is_valid_utf8(name)) {
    return std::unexpected(kNotContained);
  }
  const std::string prefix = ascii_lower(name) + "-";

  // The folder is listed instead of probing fixed names, because companions count in any letter
  // case and "-mj" names have an open ending.
  auto listing = platform::list_directory(parent);
  if (!listing) return std::unexpected(kNotContained);
  for (const platform::DirectoryEntry& entry : *listing) {
    const std::string lower = ascii_lower(entry.name);
    if (!starts_with(lower, prefix)) continue;
    const std::string_view rest = std::string_view(lower).substr(prefix.size());
    // After the prefix, "wal" must match whole, while "mj" may be followed by anything:
    // "workspace.db-mj1A2B" is a companion and "workspace.db-wal2" is not.
    const bool companion = rest == "wal" || rest == "shm" || rest == "journal" ||
                           (rest.size() >= 2 && starts_with(rest, "mj"));
    if (!companion) continue;
    // The path uses the name as listed, not the lowered one, which might not exist on a
    // case-sensitive file system.
    const fs::path path = parent / entry.name;
    if (auto sound = inspect_entry_of_checked_base(folder, path, false, false); !sound) {
      return std::unexpected(sound.error());
    }
    // Soundness is judged first, so a linked "-wal" answers the containment error even when
    // strict. The comparison is exact: "workspace.db-JOURNAL" is a companion by its lowered name
    // but is refused here.
    if (strict && path.native() != journal.native()) {
      return std::unexpected(R5Error::WorkspaceUnsupportedSidecar);
    }
  }
  return {};
}

std::expected<void, R5Error> check_workspace_sidecars(const fs::path& folder) {
  static constexpr std::array<std::string_view, 8> kFixed = {
      WorkspaceFileSet::kDatabase,   WorkspaceFileSet::kJournal,
      WorkspaceFileSet::kWal,        WorkspaceFileSet::kShm,
      WorkspaceFileSet::kKeyMeta,    WorkspaceFileSet::kRestoreMarker,
      WorkspaceFileSet::kKeyMetaPending, WorkspaceFileSet::kRotateNew,
  };
  if (auto valid = validate_path_components(folder); !valid) return std::unexpected(valid.error());
  // These members may be absent, so only a failed check ends the loop.
  for (const std::string_view name : kFixed) {
    if (auto sound = inspect_entry_of_checked_base(folder, folder / name, false, true); !sound) {
      return std::unexpected(sound.error());
    }
  }

  auto listing = platform::list_directory(folder);
  if (!listing) return std::unexpected(kNotContained);
  for (const platform::DirectoryEntry& entry : *listing) {
    // The name rule applies to every entry, so one badly named file fails the folder even if no
    // prefix below matches it.
    if (!is_safe_file_name(entry.name)) return std::unexpected(kNotContained);
    const std::string lower = ascii_lower(entry.name);
    const fs::path path = folder / entry.name;
    // The prefixes are compared with a lowered name, so the constants must themselves be lower
    // case; a capital letter in one would keep it from ever matching.
    if (starts_with(lower, WorkspaceFileSet::kRecoverFolderPrefix) ||
        starts_with(lower, WorkspaceFileSet::kLegacySnapshotPrefix)) {
      // The tree check demands a folder, so an ordinary file bearing one of these two prefixes
      // fails.
      if (auto tree = check_workspace_tree(folder, path); !tree) {
        return std::unexpected(tree.error());
      }
    } else if (starts_with(lower, WorkspaceFileSet::kDatabasePrePrefix) ||
               starts_with(lower, WorkspaceFileSet::kJournalPrePrefix) ||
               starts_with(lower, WorkspaceFileSet::kKeyMetaPrefix) ||
               starts_with(lower, WorkspaceFileSet::kRotateNew)) {
      // Absence is not accepted, as the name was just listed. The rotation name serves as a prefix
      // here, so names that extend it, such as one ending in "-journal", are checked as well as
      // the exact name from the fixed list.
      if (auto sound = inspect_entry_of_checked_base(folder, path, false, false); !sound) {
        return std::unexpected(sound.error());
      }
    }
  }
  return {};
}

std::expected<void, R5Error> check_workspace_tree(const fs::path& base, const fs::path& folder) {
  // Each level checks `base` and the path down to `folder` anew, so a recursive call assumes
  // nothing about what its caller has seen.
  if (auto present = inspect_workspace_entry(base, folder, true, false); !present) {
    return std::unexpected(present.error());
  }
  auto listing = platform::list_directory(folder);
  if (!listing) return std::unexpected(kNotContained);
  for (const platform::DirectoryEntry& entry : *listing) {
    if (!is_safe_file_name(entry.name)) return std::unexpected(kNotContained);
    const fs::path path = folder / entry.name;
    auto status = platform::status_no_follow(path);
    if (!status || status->type == FileType::kSymlink) return std::unexpected(kNotContained);
    if (status->type == FileType::kDirectory) {
      // `base` stays the same at every depth, so containment is measured from the outermost
      // folder. Links were refused above, so the descent cannot be led round in a circle by one.
      if (auto tree = check_workspace_tree(base, path); !tree) return std::unexpected(tree.error());
    } else if (auto sound = inspect_workspace_entry(base, path, false, false); !sound) {
      return std::unexpected(sound.error());
    }
  }
  return {};
}

}  // namespace tovren::database
