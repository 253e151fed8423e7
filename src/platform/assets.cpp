/*
 * Serves the compiled-in page files. load_asset finds a path in the generated table by exact
 * comparison and decompresses its Brotli bytes again on every call, returning nullopt both for an
 * unknown path and for corrupt data.
 */
#include "platform/assets.hpp"

#include <brotli/decode.h>

namespace quarvel::platform {

std::optional<std::string> brotli_decompress(const unsigned char* data, std::size_t size) {
  BrotliDecoderState* state = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (!state) return std::nullopt;
  std::string out;
  size_t available_in = size;
  const uint8_t* next_in = data;
  BrotliDecoderResult result = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buffer[1 << 16];
  // Output goes through a 64 KiB stack buffer, which the loop drains each time the decoder reports
  // it full, so 150 KiB of output takes three passes of 64, 64 and 22 KiB. Truncated input ends
  // with a needs-more-input result and therefore with nullopt.
  while (result == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    size_t available_out = sizeof buffer;
    uint8_t* next_out = reinterpret_cast<uint8_t*>(buffer);
    result =
        BrotliDecoderDecompressStream(state, &available_in, &next_in, &available_out, &next_out, nullptr);
    out.append(buffer, sizeof buffer - available_out);
  }
  BrotliDecoderDestroyInstance(state);
  if (result != BROTLI_DECODER_RESULT_SUCCESS) return std::nullopt;
  return out;
}

std::optional<Asset> load_asset(std::string_view path) {
  for (std::size_t i = 0; i < kEmbeddedAssetCount; ++i) {
    const EmbeddedAsset& a = kEmbeddedAssets[i];
    if (path != a.path) continue;
    auto bytes = brotli_decompress(a.data, a.size);
    if (!bytes) return std::nullopt;
    return Asset{a.mime, std::move(*bytes)};
  }
  return std::nullopt;
}

}  // namespace quarvel::platform
