#pragma once

#include <span>
#include <string_view>

namespace qov::webassets {

// One built interface file held inside the program.
struct WebAsset {
  std::string_view path;          // "/index.html", "/assets/index-abc.js"
  std::string_view content_type;  // always carries charset=utf-8 for text
  std::string_view data;
};

// Every embedded file of the interface build.
std::span<const WebAsset> EmbeddedAssets();

// The file served at a request path: "/" is the HTML document; anything not
// embedded gives nullptr.
const WebAsset* FindAsset(std::string_view request_path);

// Whether the build embedded the real interface (false: a placeholder page).
bool HasInterfaceBuild();

}  // namespace qov::webassets
