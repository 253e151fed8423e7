#pragma once
// The page's built files, compiled into the executable Brotli-compressed.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace quarvel::platform {

struct EmbeddedAsset {
  const char* path;  // "/index.html", "/assets/index-abc.js"
  const char* mime;
  const unsigned char* data;
  std::size_t size;  // compressed size
};

struct Asset {
  std::string mime;
  std::string bytes;
};

// The generated table of compiled-in files.
extern const EmbeddedAsset kEmbeddedAssets[];
extern const std::size_t kEmbeddedAssetCount;

// Looks a path up among the compiled-in files and decompresses it.
std::optional<Asset> load_asset(std::string_view path);

// Decompresses one Brotli stream; nullopt when it is corrupt.
std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size);

}  // namespace quarvel::platform
