#include "platform/PageBitmap.h"

#include <new>
#include <string>

namespace tolvane {

Result<PageBitmap> PageBitmap::Create(int width, int height) {
  if (width <= 0 || height <= 0) {
    return MakeError(ErrorKind::kInvalidArgument, "그림의 크기가 0입니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  const size_t bytes = static_cast<size_t>(width) * static_cast<size_t>(height) * 4;
  std::unique_ptr<uint8_t[]> pixels(new (std::nothrow) uint8_t[bytes]);
  if (!pixels) {
    return MakeError(ErrorKind::kEngine, "그림을 담을 메모리가 부족합니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  return PageBitmap(width, height, std::move(pixels));
}

uint32_t PageBitmap::RgbAt(int x, int y) const {
  const uint8_t* p = Row(y) + static_cast<size_t>(x) * 4;
  return (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | uint32_t{p[0]};
}

}  // namespace tolvane
