#include "codec/PictureFormat.h"

#include "codec/JpegEncoder.h"
#include "codec/PngEncoder.h"

namespace tolvane {

int MaxSideFor(PictureFormat format) { return format == PictureFormat::kJpeg ? kMaxJpegSide : 0; }

Result<std::vector<unsigned char>> EncodePicture(const PageBitmap& picture, PictureFormat format,
                                                 int quality) {
  const int stride = static_cast<int>(picture.stride());
  return format == PictureFormat::kPng
             ? EncodePng(picture.data(), picture.width(), picture.height(), stride)
             : EncodeJpeg(picture.data(), picture.width(), picture.height(), stride, quality);
}

}  // namespace tolvane
