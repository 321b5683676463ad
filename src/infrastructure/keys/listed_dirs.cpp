// Outermost-first creation of a collected list of missing folders.
#include "infrastructure/keys/listed_dirs.h"

#include "infrastructure/durability/durable_file.h"
#include "platform/file_status.h"

namespace tovren::keys {

// Makes a chain of absent folders and takes it back if it cannot be completed. create_missing_dirs
// climbs from the wanted folder to the first one that exists and collects the gaps on the way.
// create_listed_dirs then walks that list from its end, so a parent is there before its child. It
// removes nothing itself; the rollback belongs to create_missing_dirs.
std::expected<void, durability::R5Error> create_listed_dirs(platform::FileSystem& fs,
                                                            const std::filesystem::path& root,
                                                            std::vector<std::filesystem::path>&& missing,
                                                            const durability::EntryInspector& inspect,
                                                            durability::NoticeList& notices) {
  std::vector<std::filesystem::path> list = std::move(missing);
  for (auto it = list.rbegin(); it != list.rend(); ++it) {
    if (auto checked = inspect(root, *it, true, true); !checked) return std::unexpected(checked.error());
    if (auto made = durability::create_dir_durably(fs, *it, notices); !made) return std::unexpected(made.error());
  }
  return {};
}

std::expected<void, durability::R5Error> create_missing_dirs(platform::FileSystem& fs,
                                                             const std::filesystem::path& folder,
                                                             const durability::EntryInspector& inspect,
                                                             durability::NoticeList& notices,
                                                             const NearestFolderCheck& check_nearest) {
  std::vector<std::filesystem::path> missing;  // innermost first
  std::filesystem::path current = folder;
  // With only /a present, /a/b/c collects /a/b/c and /a/b, and leaves current at /a, which then
  // serves as the root for inspect.
  while (true) {
    auto status = platform::status_no_follow(current);
    if (status) break;
    // A root path has no relative part and is its own parent, so the climb would never end without
    // these tests.
    if (status.error().kind != platform::PlatformErrorKind::kNotFound || !current.has_relative_path() ||
        current.parent_path() == current) {
      return std::unexpected(durability::R5Error::WorkspacePathNotContained);
    }
    missing.push_back(current);
    current = current.parent_path();
  }
  if (check_nearest) {
    if (auto checked = check_nearest(current); !checked) return std::unexpected(checked.error());
  }
  if (missing.empty()) return {};
  // create_listed_dirs consumes its list, so the rollback needs this copy.
  const std::vector<std::filesystem::path> made = missing;
  durability::NoticeList raised;
  auto created = create_listed_dirs(fs, current, std::move(missing), inspect, raised);
  // Merged before the result is looked at, so notices raised ahead of a failure still reach the
  // caller.
  for (const auto& notice : raised) durability::push_notice_once(notices, notice.code, notice.level);
  if (!created) {
    // The copy also names folders that were never reached, so failed removals are ignored and the
    // creation error is answered.
    for (const std::filesystem::path& dir : made) (void)fs.remove_directory(dir);  // innermost first
    return std::unexpected(created.error());
  }
  return {};
}

}  // namespace tovren::keys
