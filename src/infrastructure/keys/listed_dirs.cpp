// Outermost-first creation of a collected list of missing folders.
#include "infrastructure/keys/listed_dirs.h"

#include "infrastructure/durability/durable_file.h"

namespace tovren::keys {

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

}  // namespace tovren::keys
