// The folders and files the program makes for itself are owner-only: owned by
// the effective user, mode 0700 for a folder and 0600 for a file. One that a
// copy, an archive tool or a file system without modes left with other bits
// is put back to owner-only where nobody but its owner could have written to
// it (neither its group nor others have the write bit); one that others may
// write to, or that another user owns, is left as it is and reported, for the
// caller to refuse. Nothing here follows a link: a link is never changed and
// never counts as a folder or file of the program's own. The product folder
// is judged once more for whether the user may write into it: one the user
// made read-only is reported, never changed.
//
// The mode is read and changed through one descriptor opened with O_PATH on
// the name itself, so the file whose owner and bits were judged is the one
// changed, and no descriptor that carries record locks (SQLite's) is ever
// closed in this process.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>

#include "platform/platform_error.h"

namespace tovren::platform {

enum class OwnerOnlyVerdict : std::uint8_t {
  kOwnerOnly,           // the effective user's with exactly mode 0700 (0600): left as it was
  kMadeOwnerOnly,       // the effective user's, writable by nobody else: its mode is now 0700 (0600)
  kWritableByOthers,    // its group or others have the write bit: left as it was
  kOwnedByAnotherUser,  // left as it was
  kNotOfItsKind,        // not a folder (not a regular file): left as it was
  kLink,                // a symbolic link: neither followed nor changed
  kNotWritable,         // (the product folder) the user may not make names in it: left as it was
};

// The folder or file may be used: it is owner-only now.
constexpr bool is_usable(OwnerOnlyVerdict verdict) {
  return verdict == OwnerOnlyVerdict::kOwnerOnly || verdict == OwnerOnlyVerdict::kMadeOwnerOnly;
}

// Judges the folder `folder` and makes it owner-only where that is safe (see
// above). kNotFound when there is no such name; other errors of the open,
// the status or the mode change as they come.
Result<OwnerOnlyVerdict> keep_folder_owner_only(const std::filesystem::path& folder);

// The same for the regular file `file` (mode 0600).
Result<OwnerOnlyVerdict> keep_file_owner_only(const std::filesystem::path& file);

// The product folder `folder` (where the program keeps everything): a link
// or not a folder; another user's; one the effective user may not make names
// in (can_write_into), left as it is; one that others may write to; else it
// is made owner-only as keep_folder_owner_only does. kNotFound when there is
// no such name; other errors as they come.
Result<OwnerOnlyVerdict> keep_product_folder_usable(const std::filesystem::path& folder);

// The first folder of a tree that may not be used.
struct OwnerOnlyRefusal {
  // The folder refused, or the folder that holds the file refused; for a
  // link or a name of the wrong kind, that name itself.
  std::filesystem::path folder;
  OwnerOnlyVerdict verdict = OwnerOnlyVerdict::kWritableByOthers;  // any verdict but the two usable ones
  friend bool operator==(const OwnerOnlyRefusal&, const OwnerOnlyRefusal&) = default;
};

// keep_folder_owner_only of every folder below `root` and
// keep_file_owner_only of every regular file, a folder before what it holds
// (so that one its owner may not read is listed once it is owner-only). A
// folder refused is not entered. `root` itself is only listed, never judged
// or changed (the product folder is its caller's: start-up judges it).
// Links and other kinds of names are left alone, and so is a `root` that is
// missing or a link (nullopt). Answers the first refusal, nullopt when
// everything below `root` is owner-only now; a name removed meanwhile is
// passed over; any other failure to read or change the tree is an error
// (what was changed stays changed).
Result<std::optional<OwnerOnlyRefusal>> keep_tree_owner_only(const std::filesystem::path& root);

// Whether the effective user may make and remove names in `folder`
// (faccessat with AT_EACCESS for write and search): false when access is
// denied or the file system is read-only; other errors as they come.
Result<bool> can_write_into(const std::filesystem::path& folder);

}  // namespace tovren::platform
