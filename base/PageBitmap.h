#pragma once
// A 32-bit bitmap of any size the encoder can take: bytes blue, green, red and
// an unused fourth byte in memory, rows top to bottom. Unlike a cairo image
// surface it is not limited to 32,767 pixels a side: a page drawn in bands is
// the bands' snapshots stacked, each row read where its band holds it.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/GObjectPtr.h"
#include "base/PixelRows.h"
#include "base/Result.h"

namespace tolvane {

// The longest side of a cairo image surface: a snapshot of the view, the
// skin picture.
inline constexpr int kMaxCairoSide = 32767;

struct BandPart;

class PageBitmap {
 public:
  // A bitmap of width x height, its pixels uninitialised; fails without
  // allocating when the size is not positive or the memory cannot be had.
  static Result<PageBitmap> Create(int width, int height);

  // A bitmap over the pixels of a 32-bit cairo image surface, which it keeps
  // alive: no copy is made.
  static Result<PageBitmap> Adopt(CairoSurfacePtr surface);

  // The parts one below the other as one bitmap, which keeps them alive: no
  // copy is made. Fails when there are none, when their widths differ, or
  // when a part reaches outside its band or its band is itself a stack.
  static Result<PageBitmap> Stack(std::vector<BandPart> parts);

  int width() const { return width_; }
  int height() const { return height_; }
  // Where the rows are: in one block (contiguous()) from data(), stride()
  // apart, or for stacked bands in one block each (rows() and Row() find
  // them; data() and stride() are then the first block's).
  bool contiguous() const { return rows_.contiguous(); }
  const PixelRows& rows() const { return rows_; }
  size_t stride() const { return static_cast<size_t>(rows_.stride()); }
  uint8_t* data() { return Row(0); }
  const uint8_t* data() const { return Row(0); }
  // The bitmap's pixels are its own to write, though rows_ reads them.
  uint8_t* Row(int y) { return const_cast<uint8_t*>(rows_.Row(y)); }
  const uint8_t* Row(int y) const { return rows_.Row(y); }

  // Has the system give every page of a bitmap from Create its memory now,
  // so that rows written later take no page faults. The pixels stay as they
  // are, so other threads may write rows meanwhile. Where the system cannot
  // (Linux before 5.14), the pages come as they are first written.
  void Prefault();

 private:
  PageBitmap(int width, int height, PixelRows rows, std::shared_ptr<void> owner)
      : width_(width), height_(height), rows_(std::move(rows)), owner_(std::move(owner)) {}

  int width_ = 0;
  int height_ = 0;
  PixelRows rows_;
  // What holds the pixels. Large pixels are given back on a thread of
  // their own once the last copy of the bitmap goes.
  std::shared_ptr<void> owner_;
};

// A part of a stacked bitmap: `rows` rows of `band`, from its row `from_row`
// on.
struct BandPart {
  PageBitmap band;
  int from_row = 0;
  int rows = 0;
};

}  // namespace tolvane
