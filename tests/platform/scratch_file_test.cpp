// Unnamed scratch files: nothing appears in their folder, appends and reads
// round trip, a missing folder is refused.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "platform/scratch_file.h"
#include "temp_dir.h"

namespace tovren::platform {
namespace {

TEST(ScratchFileTest, HoldsDataWithoutAName) {
  testing::TempDir dir;
  auto file = ScratchFile::create_in(dir.path());
  ASSERT_TRUE(file);
  const std::string first(100'000, 'a');
  const std::string second = "tail";
  ASSERT_TRUE(file->append(std::span(reinterpret_cast<const std::uint8_t*>(first.data()), first.size())));
  ASSERT_TRUE(file->append(std::span(reinterpret_cast<const std::uint8_t*>(second.data()), second.size())));
  EXPECT_EQ(file->size(), first.size() + second.size());
  EXPECT_TRUE(std::filesystem::is_empty(dir.path())) << "the scratch file must have no name";

  std::string back(6, '\0');
  // The read starts at 99,998, two bytes before the seam of the two appends, and takes six bytes
  // to the end at 100,004: "aa" of the first and all of "tail".
  ASSERT_TRUE(file->read_exact(first.size() - 2, std::span(reinterpret_cast<std::uint8_t*>(back.data()), back.size())));
  EXPECT_EQ(back, "aatail");
  std::uint8_t beyond[2];
  // One byte is left at offset 100,003 and two are asked for, so the whole read is refused rather
  // than cut short.
  EXPECT_FALSE(file->read_exact(file->size() - 1, beyond)) << "reads stay within the data";

  ScratchFile moved = std::move(*file);
  EXPECT_EQ(moved.size(), first.size() + second.size());
}

TEST(ScratchFileTest, AMissingFolderIsRefused) {
  testing::TempDir dir;
  // The temporary folder exists but "absent" in it was not made, which the system reports as
  // ENOENT; the text below is that error's.
  auto file = ScratchFile::create_in(dir / "absent");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().kind, PlatformErrorKind::kNotFound);
  EXPECT_EQ(system_error_text(file.error()), "No such file or directory");
}

}  // namespace
}  // namespace tovren::platform
