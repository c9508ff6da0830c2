/*
 * Checks the embedded table through its public lookups: the root gives the HTML document, each
 * listed file has a type and is found at its own path, unknown or ".." paths miss, and a real
 * interface build holds one script and one stylesheet.
 */
#include "runtime/webassets/web_assets.h"

#include <gtest/gtest.h>

namespace qov::webassets {
namespace {

TEST(WebAssets, RootServesTheHtmlDocument) {
  const WebAsset* root = FindAsset("/");
  ASSERT_NE(root, nullptr);
  EXPECT_EQ(root->path, "/index.html");
  EXPECT_EQ(root->content_type, "text/html; charset=utf-8");
  EXPECT_NE(root->data.find("<html"), std::string_view::npos);
}

TEST(WebAssets, EveryFileHasATypeAndUnknownPathsAreMissing) {
  for (const WebAsset& asset : EmbeddedAssets()) {
    EXPECT_FALSE(asset.content_type.empty()) << asset.path;
    // Pointer equality: lookup must return this very entry, so two entries sharing a path would
    // fail here, since the scan stops at the first.
    EXPECT_EQ(FindAsset(asset.path), &asset);
  }
  EXPECT_EQ(FindAsset("/nothing-here.js"), nullptr);
  EXPECT_EQ(FindAsset("/../index.html"), nullptr);
}

TEST(WebAssets, InterfaceBuildHasOneScriptAndOneStylesheet) {
  if (!HasInterfaceBuild()) GTEST_SKIP() << "built without the interface (placeholder page)";
  int scripts = 0, styles = 0;
  for (const WebAsset& asset : EmbeddedAssets()) {
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".js")) ++scripts;
    if (asset.path.starts_with("/assets/") && asset.path.ends_with(".css")) ++styles;
  }
  EXPECT_EQ(scripts, 1);
  EXPECT_EQ(styles, 1);
}

}  // namespace
}  // namespace qov::webassets
