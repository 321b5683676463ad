// Checks of the embedded asset table as the build generated it: lookup by
// path, decompression, and the refusal of every path not in the table.
#include "web_assets.h"

#include <algorithm>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace tovren::web {
namespace {

std::string text_of(const WebAssetContent& content) {
  return std::string(content.bytes.begin(), content.bytes.end());
}

TEST(WebAssets, TableIsSortedAndEveryAssetDecompresses) {
  const auto table = web_assets();
  // Without this an empty table would pass the loop below with nothing checked.
  ASSERT_FALSE(table.empty());
  // find_web_asset searches by bisection and would miss records if this order were broken.
  EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                             [](const WebAsset& a, const WebAsset& b) { return a.path < b.path; }));
  for (const WebAsset& asset : table) {
    ASSERT_TRUE(asset.path.starts_with("/")) << asset.path;
    auto content = web_asset_lookup(asset.path);
    ASSERT_TRUE(content.has_value()) << asset.path;
    EXPECT_EQ(content->bytes.size(), asset.size) << asset.path;
    EXPECT_FALSE(asset.content_type.empty());
  }
}

TEST(WebAssets, BootPageLoadsTheBundleFromTheTable) {
  auto page = web_asset_lookup("/index.html");
  ASSERT_TRUE(page.has_value());
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  const std::string html = text_of(*page);
  EXPECT_NE(html.find("<div id=\"root\">"), std::string::npos);
  EXPECT_NE(html.find("<title>Tovren</title>"), std::string::npos);
  // Every script and style sheet the page names is in the table, and the
  // page carries no inline script the content-security policy would block.
  for (std::string_view marker : {"src=\"", "href=\""}) {
    // The search resumes one character after the last match, so each occurrence of the marker is
    // visited.
    for (std::size_t at = html.find(marker); at != std::string::npos; at = html.find(marker, at + 1)) {
      const std::size_t start = at + marker.size();
      // For src="/a.js" `start` is five characters past the match and the text up to the closing
      // quote is "/a.js".
      const std::string path = html.substr(start, html.find('"', start) - start);
      // The lookup is exact, so a reference to another origin or one with a query string would
      // fail here too.
      EXPECT_NE(find_web_asset(path), nullptr) << path;
    }
  }
  // Matches only a tag without attributes; a script tag with a src attribute passes.
  EXPECT_EQ(html.find("<script>"), std::string::npos);
  EXPECT_NE(find_web_asset("/favicon.png"), nullptr);
}

TEST(WebAssets, WindowAddressResolvesToTheBootPage) {
  // Compares pointers: both names must lead to the same table record, not just to equal content.
  EXPECT_EQ(find_web_asset("index.html"), find_web_asset("/index.html"));
}

TEST(WebAssets, UnknownPathsAnswerNothing) {
  // Near misses of real paths: other case, extra slashes, dot segments, a query string. They pin
  // that paths are matched byte for byte without normalising, and "favicon.png" shows that the
  // missing slash is forgiven for index.html alone.
  for (std::string_view path : {"", "/", "/index.htm", "/index.html/", "/INDEX.HTML", "//index.html",
                                "/assets/", "/assets/../index.html", "favicon.png", "/index.html?x=1"}) {
    auto content = web_asset_lookup(path);
    ASSERT_FALSE(content.has_value()) << path;
    EXPECT_EQ(content.error(), WebAssetError::not_found) << path;
  }
}

TEST(WebAssets, DecodedTableMatchesLookups) {
  auto decoded = decoded_web_assets();
  ASSERT_TRUE(decoded.has_value());
  // Equal sizes come first, because the loop walks only the decoded records and would not notice
  // an absent one.
  ASSERT_EQ(decoded->size(), web_assets().size());
  for (const DecodedWebAsset& asset : *decoded) {
    auto content = web_asset_lookup(asset.path);
    ASSERT_TRUE(content.has_value());
    EXPECT_TRUE(std::equal(asset.bytes.begin(), asset.bytes.end(), content->bytes.begin(), content->bytes.end()))
        << asset.path;
  }
  // The same address on a second call shows that the table was kept and not decoded again.
  EXPECT_EQ(decoded->data(), decoded_web_assets()->data());
}

TEST(WebAssets, ContentSecurityPolicyIsTheFixedText) {
  // Pins the length, so an edit of the policy that changes it must update this number as well.
  EXPECT_EQ(kContentSecurityPolicy.size(), 98u);
  EXPECT_TRUE(kContentSecurityPolicy.starts_with("default-src 'self'; "));
}

}  // namespace
}  // namespace tovren::web
