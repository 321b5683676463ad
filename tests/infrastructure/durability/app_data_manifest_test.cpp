// The deletion manifest: encode and decode in both accepted forms, the
// refusals of the codec table, the size limit, and the checked file reader.
#include "infrastructure/durability/app_data_manifest.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "temp_dir.h"

namespace tovren::durability {
namespace {

// Encodes a deletion manifest, decodes it from object and array form, and checks the refusals on
// both sides. sample_manifest is the common valid value; most tests encode it and use replace to
// spoil one detail of the text, so that a refusal can be traced to that detail. The decoder and
// the encoder report bad content under different codes. The last test reads a manifest through an
// EntryInspector, whose refusal must reach the caller unchanged.
Manifest sample_manifest() {
  Manifest m;
  for (std::size_t i = 0; i < m.id.size(); ++i) m.id[i] = static_cast<std::uint8_t>(i);
  for (std::size_t i = 0; i < m.binding.size(); ++i) m.binding[i] = static_cast<std::uint8_t>(255 - i);
  m.staging = std::string(64, 'a');
  m.export_key = "0123456789abcdef";
  m.restored = true;
  m.attempts = {std::string(32, '1'), std::string(32, 'f')};
  return m;
}

std::string replace(std::string text, std::string_view from, std::string_view to) {
  // Changes the first match only. If the text is not found, std::string::replace throws
  // out_of_range, so an edit that no longer fits the encoding fails loudly instead of testing the
  // unchanged text.
  text.replace(text.find(from), from.size(), to);
  return text;
}

TEST(AppDataManifest, EncodesCompactlyAndDecodesBothForms) {
  const Manifest m = sample_manifest();
  auto text = encode_delete_manifest(m);
  ASSERT_TRUE(text.has_value());
  // rfind with position 0 can match only at the start, so this is a prefix test that does not
  // search the rest.
  EXPECT_EQ(text->rfind("{\"version\":1,\"id\":[0,1,2,", 0), 0u);
  EXPECT_NE(text->find("\"binding\":[255,254,"), std::string::npos);
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_EQ(decode_delete_manifest(*text).value(), m);

  // Any key order, white space around values, and the array form.
  Manifest empty = m;
  empty.attempts.clear();
  empty.restored = false;
  // The array form has no keys, so position decides: version, id, binding, staging, export key,
  // restored, attempts. The binding runs from 255 down to 224, as in the sample.
  std::string array_form = "[1,[0,1,2,3,4,5,6,7,8,9,10,11,12,13,14,15],[";
  for (int i = 0; i < 32; ++i) array_form += std::to_string(255 - i) + (i < 31 ? "," : "");
  array_form += "],\"" + std::string(64, 'a') + "\",\"0123456789abcdef\",false,[]]\n";
  EXPECT_EQ(decode_delete_manifest(array_form).value(), empty);
  const std::string object_form = replace(*encode_delete_manifest(empty), "{\"version\":1,", "{ ") ;
  // The version, taken from the front above, returns as the last key with blanks around it. The
  // object has no nested braces, so the first closing brace is the final one.
  EXPECT_EQ(decode_delete_manifest(replace(object_form, "}", ",\"version\" : 1 }")).value(), empty);
}

TEST(AppDataManifest, RefusalsAreWorkspacePathNotContained) {
  const std::string good = *encode_delete_manifest(sample_manifest());
  std::string many = "[";
  for (int i = 0; i < 4097; ++i) many += (i ? ",\"" : "\"") + std::string(32, 'a') + "\"";
  many += "]";
  // Each text departs from the good one in a single respect. Replacing 0,1,2 by 1,2 leaves 15 id
  // bytes, 256 does not fit in a byte, and a repeated version key is refused even though both
  // values agree.
  const std::string bad[] = {
      replace(good, std::string(64, 'a'), std::string(64, 'A')),
      replace(good, "}", ",\"extra\":1}"),
      replace(good, ",\"attempts\":[\"" + std::string(32, '1') + "\",\"" + std::string(32, 'f') + "\"]", ""),
      replace(good, "\"version\":1", "\"version\":2"),
      replace(good, "[0,1,2,", "\"000102"),
      replace(good, "[0,1,2,", "[0,1,256,"),
      replace(good, "[0,1,2,", "[1,2,"),
      replace(good, "0123456789abcdef", "0123456789abcde"),
      replace(good, std::string(32, '1'), std::string(31, '1')),
      replace(good, "\"restored\":true", "\"restored\":1"),
      replace(good, "\"version\":1", "\"version\":1,\"version\":1"),
      replace(good, "\"attempts\":[\"" + std::string(32, '1') + "\",\"" + std::string(32, 'f') + "\"]",
              "\"attempts\":" + many),
      good + "x",
      "[1]",
  };
  for (const std::string& text : bad) {
    auto result = decode_delete_manifest(text);
    // Cut to 120 characters because the text with 4097 attempts is over 140,000 characters long.
    ASSERT_FALSE(result.has_value()) << text.substr(0, 120);
    EXPECT_EQ(result.error(), R5Error::WorkspacePathNotContained);
  }
  // Replacing the attempt by itself leaves the text as it was, so the starting text is shown to
  // decode.
  EXPECT_TRUE(decode_delete_manifest(replace(good, std::string(32, '1'), std::string(32, '1'))).has_value());
}

TEST(AppDataManifest, SizeLimitCountsTheExactBytes) {
  const std::string good = *encode_delete_manifest(sample_manifest());
  // Trailing blanks keep the JSON valid, so only the length can decide: exactly kManifestMaxBytes
  // passes and one byte more does not.
  std::string padded = good + std::string(kManifestMaxBytes - good.size(), ' ');
  EXPECT_TRUE(decode_delete_manifest(padded).has_value());
  padded.push_back(' ');
  EXPECT_EQ(decode_delete_manifest(padded).error(), R5Error::WorkspacePathNotContained);
}

TEST(AppDataManifest, EncoderRefusesWhatAReaderWouldRefuse) {
  Manifest m = sample_manifest();
  // Both attempts are well formed, but f comes before 1. The attempts have to be in ascending
  // order, and the encoder refuses others instead of sorting them.
  m.attempts = {std::string(32, 'f'), std::string(32, '1')};
  EXPECT_EQ(encode_delete_manifest(m).error(), R5Error::R5DurableIoFailed);
  m = sample_manifest();
  m.attempts.assign(4097, std::string(32, 'a'));
  EXPECT_EQ(encode_delete_manifest(m).error(), R5Error::R5DurableIoFailed);
}

TEST(AppDataManifest, ReaderChecksThePathFirstAndKeepsTheFile) {
  tovren::testing::TempDir dir;
  const auto path = dir / ".workspace.tovren-delete.json";
  {
    std::ofstream out(path, std::ios::binary);
    // The inner scope closes the stream, so the whole manifest is on file before it is read.
    out << *encode_delete_manifest(sample_manifest());
  }
  EntryInspector accept = [](const auto&, const auto&, bool, bool) -> std::expected<bool, R5Error> {
    return true;
  };
  // Refuses with a code that the reader does not use for a bad manifest in these tests, so seeing
  // it below shows that it was handed on.
  EntryInspector refuse = [](const auto&, const auto&, bool, bool) -> std::expected<bool, R5Error> {
    return std::unexpected(R5Error::WorkspaceUnsupportedSidecar);
  };
  EXPECT_EQ(read_delete_manifest(dir.path(), path, accept).value(), sample_manifest());
  EXPECT_EQ(read_delete_manifest(dir.path(), path, refuse).error(), R5Error::WorkspaceUnsupportedSidecar);
  // The inspector accepts this path, so here the reader itself has to turn the missing file into
  // an error.
  EXPECT_EQ(read_delete_manifest(dir.path(), dir / "missing.json", accept).error(),
            R5Error::WorkspacePathNotContained);
  // Neither the successful read nor the refusals may remove the manifest.
  EXPECT_TRUE(std::filesystem::exists(path));
}

}  // namespace
}  // namespace tovren::durability
