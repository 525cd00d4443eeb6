#pragma once
// Where the rows of a picture's pixels lie: in one block of memory, a stride
// apart, or in a few such blocks one below the other (a page drawn in bands
// is read where each band's snapshot holds it, uncopied).

#include <cstddef>
#include <cstdint>
#include <vector>

namespace tolvane {

class PixelRows {
 public:
  // Row y is at first + y * stride.
  PixelRows(const uint8_t* first, std::ptrdiff_t stride) { blocks_.push_back({0, first, stride}); }

  // From `first_row` on (below every row the blocks so far begin with), row y
  // is at `pixels` + (y - first_row) * stride.
  void Continue(int first_row, const uint8_t* pixels, std::ptrdiff_t stride) {
    blocks_.push_back({first_row, pixels, stride});
  }

  const uint8_t* Row(int y) const {
    size_t i = blocks_.size() - 1;
    while (i > 0 && y < blocks_[i].first_row) --i;
    const Block& block = blocks_[i];
    return block.pixels + (y - block.first_row) * block.stride;
  }

  // Whether every row lies in one block, stride() apart from Row(0).
  bool contiguous() const { return blocks_.size() == 1; }
  // The distance between the first block's rows.
  std::ptrdiff_t stride() const { return blocks_.front().stride; }
  // The shortest distance between two rows of one block: the widest row
  // that fits, in bytes.
  std::ptrdiff_t narrowest_stride() const {
    std::ptrdiff_t narrowest = blocks_.front().stride;
    for (const Block& block : blocks_)
      narrowest = block.stride < narrowest ? block.stride : narrowest;
    return narrowest;
  }

 private:
  struct Block {
    int first_row;
    const uint8_t* pixels;
    std::ptrdiff_t stride;
  };
  std::vector<Block> blocks_;
};

}  // namespace tolvane
