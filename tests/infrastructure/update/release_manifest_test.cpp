// The release manifest, version order, release dates and Content-Length.
#include <gtest/gtest.h>

#include "infrastructure/update/http_fetch.h"
#include "infrastructure/update/release_manifest.h"
#include "infrastructure/update/update_backend.h"

namespace tovren::update {
namespace {

// Feeds literal texts to the parsing functions of the updater and compares the results with
// tables. parse_release_manifest takes the entry of the wanted platform, or the top level when
// there is no platform list, and passes the date through the same rendering that
// render_release_date is tested for. Its refusals go through classify_update_error, which must
// report them as server errors. The remaining tests cover version order, the length header and the
// file name taken from a package address.
TEST(ReleaseManifest, ReadsThePlatformEntryOrTheTopLevel) {
  auto per_platform = parse_release_manifest(
      R"({"version":"1.2.0","notes":"Fixes","pub_date":"2025-01-31T08:00:00Z",)"
      R"("platforms":{"windows-x86_64":{"url":"w","signature":"s1"},"linux-x86_64":{"url":"https://h/p.AppImage","signature":"s2"}}})",
      "linux-x86_64", 4096);
  ASSERT_TRUE(per_platform);
  EXPECT_EQ(per_platform->version, "1.2.0");
  EXPECT_EQ(per_platform->notes, "Fixes");
  EXPECT_EQ(per_platform->pub_date, "2025-01-31 8:00:00.0 +00:00:00");
  EXPECT_EQ(per_platform->url, "https://h/p.AppImage");
  EXPECT_EQ(per_platform->signature, "s2");

  auto top = parse_release_manifest(R"({"version":"v2.0.0","notes":null,"url":"u","signature":"s"})", "linux-x86_64", 4096);
  ASSERT_TRUE(top);
  EXPECT_EQ(top->notes, std::nullopt);
  EXPECT_EQ(top->pub_date, std::nullopt);
  EXPECT_EQ(top->url, "u");
}

TEST(ReleaseManifest, RefusalsClassifyAsServer) {
  // The repeated key is refused although many JSON readers would quietly keep the last value. The
  // oversized text has 5000 spaces plus two characters, 5002 bytes against the cap of 4096.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"not json", "<html>"},
      {"repeated key", R"({"version":"1.0.1","version":"1.0.2","url":"u","signature":"s"})"},
      {"array", "[]"},
      {"no version", R"({"url":"u","signature":"s"})"},
      {"bad version", R"({"version":"1.0","url":"u","signature":"s"})"},
      {"bad date", R"({"version":"1.0.1","pub_date":"yesterday","url":"u","signature":"s"})"},
      {"notes not text", R"({"version":"1.0.1","notes":5,"url":"u","signature":"s"})"},
      {"no platform entry", R"({"version":"1.0.1","platforms":{"darwin-aarch64":{"url":"u","signature":"s"}}})"},
      {"no signature", R"({"version":"1.0.1","url":"u"})"},
      {"too large", std::string(5000, ' ') + "{}"},
  };
  for (const auto& [name, text] : cases) {
    auto parsed = parse_release_manifest(text, "linux-x86_64", 4096);
    ASSERT_FALSE(parsed) << name;
    EXPECT_EQ(classify_update_error(parsed.error(), false), UpdateErrorCode::Server) << name;
  }
}

TEST(ReleaseManifest, VersionOrder) {
  // The third value is the expected sign, or nothing when one side is no valid version. Numbers
  // compare as numbers, so 1.10.0 is above 1.9.0 and alpha.2 below alpha.10. A numeric pre-release
  // part ranks below a word, build data after the plus is ignored, and a leading zero makes the
  // version invalid.
  const std::vector<std::tuple<std::string, std::string, std::optional<int>>> cases = {
      {"1.0.1", "1.0.0", 1},         {"1.0.0", "1.0.0", 0},        {"v1.0.0", "1.0.0", 0},
      {"0.9.9", "1.0.0", -1},        {"1.10.0", "1.9.0", 1},       {"1.0.0-beta", "1.0.0", -1},
      {"1.0.0-alpha.2", "1.0.0-alpha.10", -1}, {"1.0.0-alpha", "1.0.0-alpha.1", -1},
      {"1.0.0-1", "1.0.0-alpha", -1}, {"1.0.0+build.5", "1.0.0", 0}, {"01.0.0", "1.0.0", std::nullopt},
      {"1.0", "1.0.0", std::nullopt}, {"1.0.0-", "1.0.0", std::nullopt},
  };
  for (const auto& [a, b, expected] : cases) {
    const auto order = compare_versions(a, b);
    ASSERT_EQ(order.has_value(), expected.has_value()) << a << " vs " << b;
    if (order) {
      // Reduced to -1, 0 or 1 first, so the test relies only on the sign of the result and not on
      // its size.
      EXPECT_EQ(*order < 0 ? -1 : (*order > 0 ? 1 : 0), *expected) << a << " vs " << b;
    }
  }
}

TEST(ReleaseManifest, ReleaseDateText) {
  // The hour loses its leading zero and the fraction its trailing ones, but one digit stays:
  // 08:00:00 becomes 8:00:00.0 and .250 becomes .25. Ten fraction digits are cut to nine, and
  // -00:00 turns into +00:00. 29 February passes in 2024 but not in 2023, and a time without an
  // offset is refused.
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"2025-01-31T08:00:00Z", "2025-01-31 8:00:00.0 +00:00:00"},
      {"2025-01-31T18:05:09.250Z", "2025-01-31 18:05:09.25 +00:00:00"},
      {"2025-01-31t00:00:00.1234567891z", "2025-01-31 0:00:00.123456789 +00:00:00"},
      {"2024-02-29T23:59:59+02:30", "2024-02-29 23:59:59.0 +02:30:00"},
      {"2024-02-29T23:59:59-05:00", "2024-02-29 23:59:59.0 -05:00:00"},
      {"2024-02-29T23:59:59-00:00", "2024-02-29 23:59:59.0 +00:00:00"},
      {"2023-02-29T00:00:00Z", std::nullopt},
      {"2025-01-31T24:00:00Z", std::nullopt},
      {"2025-01-31T08:00:00", std::nullopt},
      {"2025-01-31 08:00:00Z", std::nullopt},
      {"2025-01-31T08:00:00.Z", std::nullopt},
      {"2025-01-31T08:00:00+0200", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(render_release_date(text), expected) << text;
}

TEST(HttpFetch, ContentLength) {
  // A leading space or plus is accepted, a trailing carriage return is not. The largest 64-bit
  // value still fits; one more must give no value instead of wrapping round to 0.
  const std::vector<std::pair<std::string, std::optional<std::uint64_t>>> cases = {
      {" 1234\r", std::nullopt}, {" 1234", 1234},  {"+5", 5}, {"18446744073709551615", UINT64_MAX},
      {"18446744073709551616", std::nullopt}, {"-1", std::nullopt}, {"", std::nullopt}, {"1e3", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_content_length(text), expected) << text;
}

TEST(PackageFileName, SafeNamesOnly) {
  // The name is the last part of the path without the query.
  EXPECT_EQ(package_file_name("https://h/releases/tovren_1.2.0_amd64.deb?sig=1"), "tovren_1.2.0_amd64.deb");
  // A leading dot, a percent sign or an empty last part leads to the fixed fallback name, so text
  // from the address cannot become a hidden or escaped file name.
  EXPECT_EQ(package_file_name("https://h/releases/..hidden"), "tovren-update");
  EXPECT_EQ(package_file_name("https://h/releases/a%20b"), "tovren-update");
  EXPECT_EQ(package_file_name("https://h/"), "tovren-update");
}

}  // namespace
}  // namespace tovren::update
