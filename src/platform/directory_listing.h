// Listing of one folder: the names it holds (without "." and "..") with the
// type of each name itself, links not followed.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "platform/file_status.h"
#include "platform/platform_error.h"

namespace tovren::platform {

struct DirectoryEntry {
  std::string name;  // the bytes as stored
  FileType type = FileType::kOther;
};

// Lists `folder`, opened without following a link (kIsLink or kOther when the
// folder itself is a link or not a folder). Entries come in the order the file
// system gives them. Any failure to read an entry fails the whole listing.
Result<std::vector<DirectoryEntry>> list_directory(const std::filesystem::path& folder);

}  // namespace tovren::platform
