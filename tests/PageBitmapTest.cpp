// Bitmaps of stacked bands: each row read where its band holds it, the bands
// kept alive by the stack, and every encoder giving the bytes of the same
// pixels in one block.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "base/PageBitmap.h"
#include "codec/PictureFormat.h"

namespace tolvane {
namespace {

// A band whose row y holds, in every pixel, the band's number, y and a
// gradient across, so any row read from the wrong band or place shows.
PageBitmap Band(int number, int width, int height) {
  auto band = PageBitmap::Create(width, height);
  EXPECT_TRUE(band.ok());
  PageBitmap bitmap = std::move(band).value();
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      uint8_t* p = bitmap.Row(y) + 4 * x;
      p[0] = static_cast<uint8_t>(number * 40);
      p[1] = static_cast<uint8_t>(y * 7);
      p[2] = static_cast<uint8_t>(x * 3 + y);
      p[3] = 0xff;
    }
  }
  return bitmap;
}

PageBitmap Flat(const PageBitmap& picture) {
  PageBitmap flat = PageBitmap::Create(picture.width(), picture.height()).value();
  for (int y = 0; y < picture.height(); ++y) {
    std::memcpy(flat.Row(y), picture.Row(y), 4 * static_cast<size_t>(picture.width()));
  }
  return flat;
}

TEST(PageBitmapStack, RowsComeFromTheirBandsAndEncodeAsOneBlock) {
  constexpr int kWidth = 37;
  // Three bands of 20 rows; the last overlaps the one before by 6 rows, as
  // the last band of a page does when the bands do not divide it.
  std::vector<BandPart> parts;
  parts.push_back({Band(0, kWidth, 20), 0, 20});
  parts.push_back({Band(1, kWidth, 20), 0, 20});
  parts.push_back({Band(2, kWidth, 20), 6, 14});
  auto made = PageBitmap::Stack(std::move(parts));
  ASSERT_TRUE(made.ok()) << made.error().Describe();
  // The parts are gone with the call: the stack keeps their pixels.
  parts.clear();
  const PageBitmap stacked = std::move(made).value();
  ASSERT_EQ(stacked.width(), kWidth);
  ASSERT_EQ(stacked.height(), 54);
  EXPECT_FALSE(stacked.contiguous());
  const struct {
    int y, band, band_row;
  } expected[] = {{0, 0, 0}, {19, 0, 19}, {20, 1, 0}, {39, 1, 19}, {40, 2, 6}, {53, 2, 19}};
  for (const auto& e : expected) {
    SCOPED_TRACE("row " + std::to_string(e.y));
    const PageBitmap want = Band(e.band, kWidth, 20);
    EXPECT_EQ(std::memcmp(stacked.Row(e.y), want.Row(e.band_row), 4 * kWidth), 0);
    EXPECT_EQ(stacked.rows().Row(e.y), stacked.Row(e.y));
  }

  const PageBitmap flat = Flat(stacked);
  const PictureEncoding encodings[] = {{PictureFormat::kJpeg, 85, false, false},
                                       {PictureFormat::kPng, 85, false, false},
                                       {PictureFormat::kPng, 85, false, true},
                                       {PictureFormat::kWebp, 80, false, false},
                                       {PictureFormat::kWebp, 80, true, false}};
  for (const PictureEncoding& encoding : encodings) {
    SCOPED_TRACE(std::string(FormatName(encoding.format)) + (encoding.lossless ? " lossless" : "") +
                 (encoding.transparent ? " transparent" : ""));
    auto from_stack = EncodePicture(stacked, encoding);
    auto from_flat = EncodePicture(flat, encoding);
    ASSERT_TRUE(from_stack.ok()) << from_stack.error().Describe();
    ASSERT_TRUE(from_flat.ok()) << from_flat.error().Describe();
    EXPECT_TRUE(from_stack.value() == from_flat.value()) << "bytes differ from one block's";
  }
}

TEST(PageBitmapStack, RefusesPartsThatDoNotFit) {
  auto parts = [](int width2, int from_row, int rows) {
    std::vector<BandPart> list;
    list.push_back({Band(0, 8, 10), 0, 10});
    list.push_back({Band(1, width2, 10), from_row, rows});
    return list;
  };
  const struct {
    const char* what;
    int width2, from_row, rows;
  } cases[] = {{"widths differ", 9, 0, 10},
               {"past the band's end", 8, 5, 6},
               {"before its start", 8, -1, 4},
               {"no rows", 8, 0, 0}};
  for (const auto& c : cases) {
    EXPECT_FALSE(PageBitmap::Stack(parts(c.width2, c.from_row, c.rows)).ok()) << c.what;
  }
  EXPECT_TRUE(PageBitmap::Stack(parts(8, 5, 5)).ok());
  EXPECT_FALSE(PageBitmap::Stack({}).ok()) << "no parts";
  // A stack is no band of another: its rows are not one block.
  std::vector<BandPart> nested;
  nested.push_back({PageBitmap::Stack(parts(8, 0, 10)).value(), 0, 20});
  EXPECT_FALSE(PageBitmap::Stack(std::move(nested)).ok());
}

}  // namespace
}  // namespace tolvane
