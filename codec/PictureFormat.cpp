/*
 * Maps a picture format to its side limit, its display name and its encoder. The three-argument
 * EncodePicture fills in a PictureEncoding and calls the other one, which picks the encoder and
 * passes on only the settings that encoder takes: quality does not reach PNG, and opacity does not
 * reach JPEG.
 */
#include "codec/PictureFormat.h"

#include <cstring>

#include "codec/JpegEncoder.h"
#include "codec/PngEncoder.h"
#include "codec/WebpEncoder.h"

namespace tolvane {

int MaxSideFor(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg:
      return kMaxJpegSide;
    case PictureFormat::kWebp:
      return kMaxWebpSide;
    case PictureFormat::kPng:
      break;
  }
  // Zero stands for no limit, so a caller has to test for it before comparing a side with the
  // result.
  return 0;
}

const char* FormatName(PictureFormat format) {
  switch (format) {
    case PictureFormat::kJpeg:
      return "JPEG";
    case PictureFormat::kWebp:
      return "WebP";
    case PictureFormat::kPng:
      break;
  }
  return "PNG";
}

Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture,
                                                 const PictureEncoding& encoding) {
  const Alpha alpha = encoding.transparent ? Alpha::kPremultiplied : Alpha::kOpaque;
  switch (encoding.format) {
    case PictureFormat::kPng:
      return EncodePng(picture.rows(), picture.width(), picture.height(), alpha);
    case PictureFormat::kWebp:
      // libwebp reads one block of rows; bands are only ever stacked for
      // pictures taller than WebP allows, so no copy is made in practice.
      if (!picture.contiguous()) {
        // The call below ends only because the new bitmap is expected to be contiguous. Rows are
        // copied one by one, 4 bytes per pixel, since the two bitmaps need not share a stride; a
        // failed allocation returns from here.
        auto flat = TOLVANE_TRY(PageBitmap::Create(picture.width(), picture.height()));
        for (int y = 0; y < picture.height(); ++y) {
          std::memcpy(flat.Row(y), picture.Row(y), 4 * static_cast<size_t>(picture.width()));
        }
        return EncodePicture(flat, encoding);
      }
      return EncodeWebp(picture.data(), picture.width(), picture.height(),
                        static_cast<int>(picture.stride()), encoding.quality, encoding.lossless,
                        alpha);
    case PictureFormat::kJpeg:
      break;
  }
  return EncodeJpeg(picture.rows(), picture.width(), picture.height(), encoding.quality);
}

Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture, PictureFormat format,
                                                 int quality) {
  return EncodePicture(picture, PictureEncoding{format, quality, false, false});
}

}  // namespace tolvane
