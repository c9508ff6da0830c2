/*
 * Looks up interface files embedded at build time by exact request path, scanning the generated
 * table in order; "/" and an empty path both stand for "/index.html".
 */
#include "runtime/webassets/web_assets.h"

namespace qov::webassets {

// Provided by the generated web_assets_data.cpp (see cmake/embed_assets.cmake).
std::span<const WebAsset> generatedAssets();
bool generatedFromInterfaceBuild();

std::span<const WebAsset> EmbeddedAssets() { return generatedAssets(); }

bool HasInterfaceBuild() { return generatedFromInterfaceBuild(); }

const WebAsset* FindAsset(std::string_view request_path) {
  if (request_path == "/" || request_path.empty()) request_path = "/index.html";
  for (const WebAsset& asset : generatedAssets()) {
    if (asset.path == request_path) return &asset;
  }
  return nullptr;
}

}  // namespace qov::webassets
