// tovren-inspect samples [--check] DIR: writes the sample files a new user
// imports first (samples.h) into DIR, replacing what is there; with --check
// it writes nothing and exits 1, naming the file, when a file in DIR is
// missing or differs from what the generators make now (run by ctest, so
// the committed samples stay current).
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "inspect.h"
#include "platform/file_system.h"
#include "samples.h"

namespace tovren::inspect {
namespace {

namespace fs = std::filesystem;

struct SampleFile {
  const char* name;
  std::vector<std::uint8_t> bytes;
};

bool same_as_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  auto present = platform::real_file_system().read_file(path, 64U << 20);
  return present && *present == bytes;
}

// Written beside the old file, then renamed over it.
bool write_file(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  platform::FileSystem& files = platform::real_file_system();
  const fs::path temp = path.string() + ".new";
  (void)files.remove_file(temp);
  auto file = files.create_new_file(temp);
  if (!file) return false;
  const bool written = platform::write_all(**file, bytes).has_value() && (*file)->sync().has_value() &&
                       (*file)->close().has_value();
  if (!written || !files.rename_replace(temp, path)) {
    (void)files.remove_file(temp);
    return false;
  }
  return true;
}

int inspect_samples(std::span<const std::string_view> args) {
  bool check = false;
  if (!args.empty() && args.front() == "--check") {
    check = true;
    args = args.subspan(1);
  }
  if (args.size() != 1) {
    std::fputs("usage: tovren-inspect samples [--check] DIR\n", stderr);
    return 2;
  }
  const fs::path dir{std::string(args.front())};
  std::error_code ec;
  const fs::path scratch = fs::temp_directory_path(ec);
  if (ec) {
    std::fputs("tovren-inspect samples: no temporary folder\n", stderr);
    return 2;
  }
  auto statement = samples::statement_workbook(scratch);
  if (!statement) {
    std::fprintf(stderr, "tovren-inspect samples: the statement could not be written: %s\n", statement.error().c_str());
    return 2;
  }
  const std::vector<SampleFile> made = {{samples::kStatementFileName, std::move(*statement)},
                                        {samples::kContactsFileName, samples::contact_file()}};
  int status = 0;
  for (const SampleFile& file : made) {
    const fs::path path = dir / file.name;
    if (check) {
      if (!same_as_file(path, file.bytes)) {
        std::fprintf(stderr, "%s is not what `tovren-inspect samples %s` writes now: run it and commit the file\n",
                     path.c_str(), dir.c_str());
        status = 1;
      }
    } else if (!write_file(path, file.bytes)) {
      std::fprintf(stderr, "tovren-inspect samples: cannot write %s\n", path.c_str());
      status = 2;
    } else {
      std::printf("%s (%zu bytes)\n", path.c_str(), file.bytes.size());
    }
  }
  return status;
}

}  // namespace

TOVREN_INSPECT_COMMAND("samples", "[--check] DIR", inspect_samples);

}  // namespace tovren::inspect
