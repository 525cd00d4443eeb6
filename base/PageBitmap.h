#pragma once
// A 32-bit bitmap of any size the encoder can take: bytes blue, green, red and
// an unused fourth byte in memory, rows top to bottom. Unlike a cairo image
// surface it is not limited to 32,767 pixels a side.

#include <cstddef>
#include <cstdint>
#include <memory>

#include "base/GObjectPtr.h"
#include "base/Result.h"

namespace tolvane {

// The longest side of a cairo image surface: a snapshot of the view, the
// skin picture.
inline constexpr int kMaxCairoSide = 32767;

class PageBitmap {
 public:
  // A bitmap of width x height, its pixels uninitialised; fails without
  // allocating when the size is not positive or the memory cannot be had.
  static Result<PageBitmap> Create(int width, int height);

  // A bitmap over the pixels of a 32-bit cairo image surface, which it keeps
  // alive: no copy is made.
  static Result<PageBitmap> Adopt(CairoSurfacePtr surface);

  int width() const { return width_; }
  int height() const { return height_; }
  size_t stride() const { return stride_; }
  uint8_t* data() { return pixels_; }
  const uint8_t* data() const { return pixels_; }
  uint8_t* Row(int y) { return pixels_ + stride_ * static_cast<size_t>(y); }
  const uint8_t* Row(int y) const { return pixels_ + stride_ * static_cast<size_t>(y); }

  // Has the system give every page of a bitmap from Create its memory now,
  // so that rows written later take no page faults. The pixels stay as they
  // are, so other threads may write rows meanwhile. Where the system cannot
  // (Linux before 5.14), the pages come as they are first written.
  void Prefault();

 private:
  PageBitmap(int width, int height, size_t stride, uint8_t* pixels, std::shared_ptr<void> owner)
      : width_(width),
        height_(height),
        stride_(stride),
        pixels_(pixels),
        owner_(std::move(owner)) {}

  int width_ = 0;
  int height_ = 0;
  size_t stride_ = 0;
  uint8_t* pixels_ = nullptr;
  // What holds the pixels. Large pixels are given back on a thread of
  // their own once the last copy of the bitmap goes.
  std::shared_ptr<void> owner_;
};

}  // namespace tolvane
