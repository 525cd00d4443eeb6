/*
 * Encodes 32-bit pixels as a WebP file in memory with libwebp. EncodeWebp checks its arguments,
 * sets up the configuration, imports the pixels into a picture that libwebp allocates, and divides
 * premultiplied colours back in that copy, so the caller's pixels stay unchanged. The encoder then
 * writes into a memory writer, whose bytes are copied into the result. Two small owner types
 * release the picture and the writer on every return after their set-up.
 */
#include "codec/WebpEncoder.h"

#include <webp/encode.h>

#include <algorithm>
#include <cstdint>
#include <string>

#include "codec/Messages.h"

namespace tolvane {
namespace {

// The effort libwebp spends (0 fast to 6 small): 4 is its own default for
// lossy pictures; lossless pictures of whole pages take long above 2.
constexpr int kLossyMethod = 4;
constexpr int kLosslessLevel = 2;

struct PictureOwner {
  WebPPicture picture;
  ~PictureOwner() { WebPPictureFree(&picture); }
};
struct WriterOwner {
  WebPMemoryWriter writer;
  ~WriterOwner() { WebPMemoryWriterClear(&writer); }
};

// Divides the colours of premultiplied ARGB words (0xAARRGGBB) back by
// their opacity, as WebP keeps straight alpha.
void Unpremultiply(WebPPicture& picture) {
  for (int y = 0; y < picture.height; ++y) {
    // argb_stride counts pixels, not bytes, so it is added to the uint32_t pointer as it is.
    uint32_t* row = picture.argb + static_cast<size_t>(y) * picture.argb_stride;
    for (int x = 0; x < picture.width; ++x) {
      const uint32_t argb = row[x];
      const uint32_t a = argb >> 24;
      // Dividing by 255 would give the same colours back, so opaque pixels are skipped.
      if (a == 255) continue;
      // Besides clearing the hidden colour, this keeps zero away from the division below.
      if (a == 0) {
        row[x] = 0;
        continue;
      }
      // Adding a / 2 rounds to nearest: c = 64 with a = 128 gives (16320 + 64) / 128 = 128. The
      // cap matters when a colour exceeds its opacity: c = 200 with a = 100 gives 510, which would
      // spill into the neighbouring channel.
      auto channel = [a](uint32_t c) { return std::min<uint32_t>(255, (c * 255 + a / 2) / a); };
      row[x] = (a << 24) | (channel((argb >> 16) & 0xff) << 16) |
               (channel((argb >> 8) & 0xff) << 8) | channel(argb & 0xff);
    }
  }
}

std::string Describe(WebPEncodingError code) {
  switch (code) {
    case VP8_ENC_ERROR_OUT_OF_MEMORY:
    case VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY:
      return "out of memory";
    case VP8_ENC_ERROR_PARTITION0_OVERFLOW:
    case VP8_ENC_ERROR_PARTITION_OVERFLOW:
      return "a partition of the picture is too large";
    case VP8_ENC_ERROR_FILE_TOO_BIG:
      return "the file would be larger than 4 GB";
    default:
      return "libwebp error " + std::to_string(static_cast<int>(code));
  }
}

}  // namespace

Result<std::vector<unsigned char>> EncodeWebp(const unsigned char* pixels, int width, int height,
                                              int stride_bytes, int quality, bool lossless,
                                              Alpha alpha) {
  // The product is taken in long long because width * 4 can overflow an int, and this check runs
  // before the side limit is applied.
  if (pixels == nullptr || width <= 0 || height <= 0 ||
      stride_bytes < static_cast<long long>(width) * 4) {
    return messages::WebpPictureWrong(width, height);
  }
  if (width > kMaxWebpSide || height > kMaxWebpSide) {
    return messages::TooLargeForWebp(width, height);
  }
  // This applies to lossless pictures too, although their branch below never reads quality.
  if (quality < 1 || quality > 100) return messages::WebpQualityOutOfRange(quality);

  WebPConfig config;
  if (!WebPConfigInit(&config)) return messages::WebpEncodeFailed(ErrorKind::kEncode, "libwebp");
  if (lossless) {
    WebPConfigLosslessPreset(&config, kLosslessLevel);
  } else {
    config.quality = static_cast<float>(quality);
    config.method = kLossyMethod;
  }
  config.thread_level = 1;
  // Large pages overflow the first partition's 512 KB at full quality;
  // the limit lets the encoder give up detail there instead of failing.
  config.partition_limit = 100;

  PictureOwner owned;
  WebPPicture& picture = owned.picture;
  if (!WebPPictureInit(&picture)) return messages::WebpEncodeFailed(ErrorKind::kEncode, "libwebp");
  picture.width = width;
  picture.height = height;
  // Has to be set before the import, which otherwise converts to YUV and leaves no argb words for
  // Unpremultiply.
  picture.use_argb = 1;
  const int imported = alpha == Alpha::kPremultiplied
                           ? WebPPictureImportBGRA(&picture, pixels, stride_bytes)
                           : WebPPictureImportBGRX(&picture, pixels, stride_bytes);
  if (!imported) return messages::WebpEncodeFailed(ErrorKind::kOutOfMemory, "out of memory");
  if (alpha == Alpha::kPremultiplied) Unpremultiply(picture);

  WriterOwner writer;
  WebPMemoryWriterInit(&writer.writer);
  picture.writer = WebPMemoryWrite;
  picture.custom_ptr = &writer.writer;
  if (!WebPEncode(&config, &picture)) {
    // Both codes that Describe words as "out of memory" must be listed here as well, so that the
    // kind and the detail agree.
    const bool memory = picture.error_code == VP8_ENC_ERROR_OUT_OF_MEMORY ||
                        picture.error_code == VP8_ENC_ERROR_BITSTREAM_OUT_OF_MEMORY;
    return messages::WebpEncodeFailed(memory ? ErrorKind::kOutOfMemory : ErrorKind::kEncode,
                                      Describe(picture.error_code));
  }
  // The copy is made before the owners' destructors run, and they then free the writer's buffer.
  return std::vector<unsigned char>(writer.writer.mem, writer.writer.mem + writer.writer.size);
}

}  // namespace tolvane
