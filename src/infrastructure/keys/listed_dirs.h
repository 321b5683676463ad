// Creating the missing folders of a workspace location one by one, outermost
// first, each checked before it is made and flushed into its parent.
#pragma once

#include <expected>
#include <filesystem>
#include <vector>

#include "infrastructure/durability/entry_inspection.h"
#include "infrastructure/durability/r5_error.h"
#include "infrastructure/durability/startup_notice.h"
#include "platform/file_system.h"

namespace tovren::keys {

// `missing` lists folders inside `root`, innermost first, as the caller
// collected them; they are created from the last to the first. Before each,
// `inspect` (folder expected, missing allowed) must pass; then
// create_dir_durably. The first error stops the walk and is answered; the
// folders made before it stay. The list is consumed.
std::expected<void, durability::R5Error> create_listed_dirs(platform::FileSystem& fs,
                                                            const std::filesystem::path& root,
                                                            std::vector<std::filesystem::path>&& missing,
                                                            const durability::EntryInspector& inspect,
                                                            durability::NoticeList& notices);

}  // namespace tovren::keys
