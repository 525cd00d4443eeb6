#pragma once
// A 32-bit bitmap of any size the encoder can take: bytes blue, green, red and
// an unused fourth byte in memory, rows top to bottom. Unlike a cairo image
// surface it is not limited to 32,767 pixels a side.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "platform/Result.h"

namespace tolvane {

class PageBitmap {
 public:
  // A bitmap of width x height, its pixels uninitialised; fails without
  // allocating when the size is not positive or the memory cannot be had.
  static Result<PageBitmap> Create(int width, int height);

  int width() const { return width_; }
  int height() const { return height_; }
  size_t stride() const { return static_cast<size_t>(width_) * 4; }
  uint8_t* data() { return pixels_.get(); }
  const uint8_t* data() const { return pixels_.get(); }
  uint8_t* Row(int y) { return pixels_.get() + stride() * static_cast<size_t>(y); }
  const uint8_t* Row(int y) const { return pixels_.get() + stride() * static_cast<size_t>(y); }

  // The pixel at (x, y) as 0xRRGGBB.
  uint32_t RgbAt(int x, int y) const;

 private:
  PageBitmap(int width, int height, std::unique_ptr<uint8_t[]> pixels)
      : width_(width), height_(height), pixels_(std::move(pixels)) {}

  int width_ = 0;
  int height_ = 0;
  std::unique_ptr<uint8_t[]> pixels_;
};

}  // namespace tolvane
