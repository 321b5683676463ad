// Staging root checks and attempt folder creation.
#include "infrastructure/staging/attempt_dir.h"

#include <utility>

#include "base/hex.h"
#include "base/sha256.h"
#include "infrastructure/staging/staging_release.h"
#include "platform/app_data.h"
#include "platform/durable_files.h"
#include "platform/file_status.h"
#include "platform/owner_only.h"
#include "platform/random.h"

namespace tovren::staging {
namespace {

using platform::FileType;
using platform::PlatformErrorKind;

// A real directory, looked at without following links.
std::expected<void, StagingDirError> expect_real_directory(const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  if (!status) return std::unexpected(classify_io_error(status.error()));
  // Any type but a directory ends here, so a plain file at this name is reported as ReparsePoint
  // just as a link is.
  if (status->type != FileType::kDirectory) return std::unexpected(StagingDirError::ReparsePoint);
  return {};
}

// Low byte first: the unit 0x20AC is appended as AC 20.
void append_utf16le(std::string& out, char32_t unit) {
  out.push_back(static_cast<char>(unit & 0xFFu));
  out.push_back(static_cast<char>((unit >> 8) & 0xFFu));
}

// UTF-16 code units of UTF-8 text; a byte that does not start a well-formed
// sequence counts as one unit of its own value.
std::string utf16le_of(std::string_view s) {
  std::string out;
  // Two output bytes per input byte are enough: sequences of one to three bytes and stray bytes
  // give one unit, and four-byte sequences give two.
  out.reserve(2 * s.size());
  std::size_t i = 0;
  while (i < s.size()) {
    const auto b0 = static_cast<std::uint8_t>(s[i]);
    // The lead byte fixes the length. Continuation bytes, C0, C1 and anything above F4 get 0,
    // which means they cannot start a sequence.
    std::size_t len = b0 < 0x80 ? 1 : (b0 >= 0xC2 && b0 <= 0xDF) ? 2 : (b0 >= 0xE0 && b0 <= 0xEF) ? 3
                                      : (b0 >= 0xF0 && b0 <= 0xF4) ? 4 : 0;
    char32_t c = 0;
    // A sequence cut off by the end of the text fails here, before the loop below could read past
    // it.
    bool ok = len > 0 && i + len <= s.size();
    if (ok) {
      // Keeps the payload bits of the lead byte; each continuation byte then adds six. E2 82 AC
      // goes 0x2, 0x82, 0x20AC.
      c = len == 1 ? b0 : len == 2 ? (b0 & 0x1Fu) : len == 3 ? (b0 & 0x0Fu) : (b0 & 0x07u);
      for (std::size_t k = 1; k < len && ok; ++k) {
        const auto b = static_cast<std::uint8_t>(s[i + k]);
        ok = (b & 0xC0u) == 0x80u;
        c = (c << 6) | (b & 0x3Fu);
      }
      // The smallest code point for each length, indexed by len. It rejects overlong forms: E0 80
      // 80 decodes to 0, below the 0x800 that three bytes need. Surrogate values are refused as
      // well.
      static constexpr char32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
      ok = ok && c >= kMin[len] && c <= 0x10FFFF && !(c >= 0xD800 && c <= 0xDFFF);
    }
    if (!ok) {
      // Only the one byte is consumed, so the bytes after it are tried as new starts: E2 41 gives
      // the units 0x00E2 and 0x0041.
      append_utf16le(out, b0);
      i += 1;
      continue;
    }
    if (c >= 0x10000) {
      // Beyond 16 bits a surrogate pair is needed. For U+1F600, v is 0xF600 and the units are
      // 0xD83D and 0xDE00.
      const char32_t v = c - 0x10000;
      append_utf16le(out, 0xD800 + (v >> 10));
      append_utf16le(out, 0xDC00 + (v & 0x3FFu));
    } else {
      append_utf16le(out, c);
    }
    i += len;
  }
  return out;
}

}  // namespace

std::string attempt_folder_name(const AttemptId& id) { return "attempt-" + hex_lower(id); }

std::expected<std::filesystem::path, StagingDirError> open_staging_root(
    platform::FileSystem& fs, const platform::EnvironmentReader& environment) {
  const std::optional<std::filesystem::path> app_data = platform::resolve_app_data_root(environment);
  if (!app_data) {
    // The variable is read again only to choose the error: a value that is set but did not resolve
    // is InvalidRoot, an unset one is Io.
    const std::optional<std::string> raw = environment("LOCALAPPDATA");
    return std::unexpected(raw ? StagingDirError::InvalidRoot : StagingDirError::Io);
  }
  if (!app_data->is_absolute()) return std::unexpected(StagingDirError::InvalidRoot);
  // The application-data folder itself: a link is refused, so is anything
  // but a directory (an I/O error, as a missing folder is).
  auto app_status = platform::status_no_follow(*app_data);
  if (!app_status) return std::unexpected(classify_io_error(app_status.error()));
  if (app_status->type == FileType::kSymlink) return std::unexpected(StagingDirError::ReparsePoint);
  if (app_status->type != FileType::kDirectory) return std::unexpected(StagingDirError::Io);
  const std::filesystem::path product = *app_data / platform::kProductFolderName;
  const std::filesystem::path staging = product / "staging";
  // The product folder comes first, because ensure_directory makes a single level and the staging
  // folder needs its parent.
  if (auto ok = ensure_directory(fs, product); !ok) return std::unexpected(ok.error());
  if (auto ok = ensure_directory(fs, staging); !ok) return std::unexpected(ok.error());
  // A staging folder that a copy left readable by others is put back to
  // owner-only when nobody else could have written to it; one that others may
  // write to, or another user's, is not the user's own.
  auto verdict = platform::keep_folder_owner_only(staging);
  if (!verdict) return std::unexpected(classify_io_error(verdict.error()));
  // The name is judged afresh here, so something other than a real directory still gets
  // ReparsePoint rather than NotOwned.
  if (*verdict == platform::OwnerOnlyVerdict::kNotOfItsKind || *verdict == platform::OwnerOnlyVerdict::kLink) {
    return std::unexpected(StagingDirError::ReparsePoint);
  }
  if (!platform::is_usable(*verdict)) return std::unexpected(StagingDirError::NotOwned);
  return staging;
}

std::optional<platform::OwnerOnlyRefusal> staging_root_refusal(const platform::EnvironmentReader& environment) {
  const std::optional<std::filesystem::path> app_data = platform::resolve_app_data_root(environment);
  if (!app_data || !app_data->is_absolute()) return std::nullopt;
  const std::filesystem::path product = *app_data / platform::kProductFolderName;
  const std::filesystem::path staging = product / "staging";
  const std::filesystem::path lock = staging / kCleanupLockName;
  using platform::OwnerOnlyVerdict;
  // Goes from the outermost name inwards and stops at the first refusal. The flag says whether a
  // folder or a regular file is expected.
  for (const auto& [name, folder] : {std::pair{product, true}, std::pair{staging, true}, std::pair{lock, false}}) {
    auto status = platform::status_no_follow(name);
    if (!status) {
      // Not made yet: nothing below it is either. One in a folder the user
      // may not search: that folder is judged already.
      if (status.error().kind == PlatformErrorKind::kNotFound) return std::nullopt;
      continue;
    }
    if (status->type == FileType::kSymlink) return platform::OwnerOnlyRefusal{name, OwnerOnlyVerdict::kLink};
    if (status->type != (folder ? FileType::kDirectory : FileType::kRegular)) {
      return platform::OwnerOnlyRefusal{name, OwnerOnlyVerdict::kNotOfItsKind};
    }
    // Only the staging folder is judged by owner and permissions; for the product folder and the
    // lock file the type alone counts.
    if (name != staging) continue;
    if (!platform::is_owned_by_effective_user(*status)) {
      return platform::OwnerOnlyRefusal{name, OwnerOnlyVerdict::kOwnedByAnotherUser};
    }
    // Octal 022 is the write bit of group and others: mode 0775 leaves 020 and is refused, while
    // 0755 leaves 0 and passes.
    if ((status->permissions & 022u) != 0) return platform::OwnerOnlyRefusal{name, OwnerOnlyVerdict::kWritableByOthers};
    // Only a definite no is a refusal; when the question itself fails, the loop goes on.
    if (auto writable = platform::can_write_into(name); writable && !*writable) {
      return platform::OwnerOnlyRefusal{name, OwnerOnlyVerdict::kNotWritable};
    }
  }
  return std::nullopt;
}

std::expected<void, StagingDirError> ensure_directory(platform::FileSystem& fs,
                                                      const std::filesystem::path& path) {
  auto status = platform::status_no_follow(path);
  if (!status) {
    if (status.error().kind != PlatformErrorKind::kNotFound)
      return std::unexpected(classify_io_error(status.error()));
    auto created = fs.create_directory(path);
    // The folder may have appeared since the status call, so kExists is no failure. Whatever now
    // holds the name is judged by the check at the end.
    if (!created && created.error().kind != PlatformErrorKind::kExists)
      return std::unexpected(classify_io_error(created.error()));
  }
  return expect_real_directory(path);
}

std::optional<std::array<std::uint8_t, 32>> canonical_path_digest(const std::filesystem::path& path) {
  auto canonical = platform::canonical_path(path);
  if (!canonical) return std::nullopt;
  return sha256(utf16le_of(canonical->native()));
}

std::expected<void, StagingDirError> write_staging_marker(platform::FileSystem& fs,
                                                          const std::filesystem::path& folder,
                                                          const AttemptId& id,
                                                          const WorkspaceBinding& binding) {
  const auto bytes = encode_staging_marker(id, binding);
  if (auto ok = platform::write_new_file_durably(fs, folder / "staging.marker", bytes); !ok)
    return std::unexpected(classify_io_error(ok.error()));
  // The marker's folder entry reaches the disk too, so a crash cannot leave
  // a folder whose marker was reported written but is gone.
  if (auto ok = fs.sync_directory(folder); !ok) return std::unexpected(classify_io_error(ok.error()));
  return {};
}

std::expected<AttemptDir, StagingDirError> create_attempt_dir(platform::FileSystem& fs,
                                                              const std::filesystem::path& root,
                                                              const AttemptId& id,
                                                              const WorkspaceBinding& binding,
                                                              CleanupLockTiming timing,
                                                              const StagingKey* staging_key) {
  // Held in a local until the function returns, so it spans every step from the look at the name
  // to the marker.
  auto cleanup_lock = acquire_cleanup_lock(fs, root, timing);
  if (!cleanup_lock) return std::unexpected(cleanup_lock.error());

  const std::string name = attempt_folder_name(id);
  const std::filesystem::path folder = root / name;
  const std::filesystem::path lock_path = root / (name + ".lock");
  auto existing = platform::status_no_follow(folder);
  // Anything at the name counts, whatever its type; only a kNotFound error lets the creation go
  // on.
  if (existing) return std::unexpected(StagingDirError::AttemptDirExists);
  if (existing.error().kind != PlatformErrorKind::kNotFound)
    return std::unexpected(classify_io_error(existing.error()));

  AttemptDir dir;  // the key is wiped when `dir` is dropped on any failure
  if (staging_key != nullptr) {
    // The fixed-size span below requires exactly this many bytes, so another length must be turned
    // away first.
    if (staging_key->size() != kStagingKeySize) return std::unexpected(StagingDirError::Io);
    // The key is made before anything of this attempt is on disk, so a failure here leaves no
    // folder to undo.
    auto derived = derive_scratch_key(std::span<const std::uint8_t, kStagingKeySize>(staging_key->data(), kStagingKeySize), id);
    if (!derived) return std::unexpected(StagingDirError::Io);
    dir.scratch_key = std::move(*derived);
  } else {
    // The buffer is sized first because fill_random fills the span it is given.
    dir.scratch_key.resize(kScratchKeySize);
    if (!platform::fill_random(dir.scratch_key.span())) return std::unexpected(StagingDirError::Io);
  }

  // This call settles who owns the name: even after the earlier look found nothing, kExists is
  // answered as AttemptDirExists.
  if (auto created = fs.create_directory(folder); !created)
    return std::unexpected(created.error().kind == PlatformErrorKind::kExists
                               ? StagingDirError::AttemptDirExists
                               : classify_io_error(created.error()));
  // Looks at the name once more without following links, so that the lock and marker are made only
  // for a real directory.
  auto status = platform::status_no_follow(folder);
  if (!status) return std::unexpected(classify_io_error(status.error()));
  if (status->type != FileType::kDirectory) {
    (void)fs.remove_file(folder);
    return std::unexpected(StagingDirError::ReparsePoint);
  }

  // Taken before the marker is written, so a folder with a marker already has its lock. On failure
  // the folder stays, still empty.
  auto attempt_lock = fs.lock_file(lock_path);
  if (!attempt_lock)
    return std::unexpected(attempt_lock.error().kind == PlatformErrorKind::kBusy
                               ? StagingDirError::AttemptLockFailed
                               : classify_io_error(attempt_lock.error()));

  // The undo removes the folder while the attempt lock is still held and gives up the lock file
  // last. The results of both are ignored so that the caller gets the marker's error.
  if (auto marker = write_staging_marker(fs, folder, id, binding); !marker) {
    (void)fs.remove_tree(folder);
    (void)attempt_lock->remove_and_release();
    return std::unexpected(marker.error());
  }

  // The lock moves into the result only once every step has succeeded; from here the caller's
  // AttemptDir keeps it held.
  dir.attempt_lock = std::move(*attempt_lock);
  dir.attempt_folder = folder;
  dir.staging_root = root;
  dir.attempt_id = id;
  return dir;
}

}  // namespace tovren::staging
