#include "codec/PictureFormat.h"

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
  const int stride = static_cast<int>(picture.stride());
  const Alpha alpha = encoding.transparent ? Alpha::kPremultiplied : Alpha::kOpaque;
  switch (encoding.format) {
    case PictureFormat::kPng:
      return EncodePng(picture.data(), picture.width(), picture.height(), stride, alpha);
    case PictureFormat::kWebp:
      return EncodeWebp(picture.data(), picture.width(), picture.height(), stride, encoding.quality,
                        encoding.lossless, alpha);
    case PictureFormat::kJpeg:
      break;
  }
  return EncodeJpeg(picture.data(), picture.width(), picture.height(), stride, encoding.quality);
}

Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture, PictureFormat format,
                                                 int quality) {
  return EncodePicture(picture, PictureEncoding{format, quality, false, false});
}

}  // namespace tolvane
