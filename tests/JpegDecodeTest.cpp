// The tests' JPEG decoder: a damaged or foreign file is an error the test
// reports, never the end of the test program.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "codec/JpegEncoder.h"
#include "tests/support/JpegDecode.h"

namespace tolvane::test {
namespace {

// A 64 x 48 picture, left half red, right half blue, as JPEG bytes.
std::vector<std::uint8_t> TwoColourJpeg() {
  constexpr int kWidth = 64, kHeight = 48;
  std::vector<unsigned char> bgrx(kWidth * kHeight * 4, 0);
  for (int y = 0; y < kHeight; ++y) {
    for (int x = 0; x < kWidth; ++x) {
      unsigned char* p = &bgrx[(y * kWidth + x) * 4];
      p[x < kWidth / 2 ? 2 : 0] = 255;  // red on the left, blue on the right
    }
  }
  auto encoded = EncodeJpeg(bgrx.data(), kWidth, kHeight, kWidth * 4, 90);
  EXPECT_TRUE(encoded.ok());
  return encoded.ok() ? encoded.value() : std::vector<std::uint8_t>{};
}

TEST(JpegDecodeTest, DecodesSizeAndColours) {
  const auto bytes = TwoColourJpeg();
  auto decoded = DecodeJpeg(bytes);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
  EXPECT_EQ(decoded.value().width, 64);
  EXPECT_EQ(decoded.value().height, 48);
  const Rgb left = decoded.value().At(8, 24), right = decoded.value().At(56, 24);
  EXPECT_GE(left.r, 247) << left;
  EXPECT_LE(std::max(left.g, left.b), 8) << left;
  EXPECT_GE(right.b, 247) << right;
  EXPECT_LE(std::max(right.r, right.g), 8) << right;
}

TEST(JpegDecodeTest, DamagedOrForeignBytesAreErrors) {
  const auto whole = TwoColourJpeg();
  // Where the picture's data starts: after the start-of-scan segment.
  std::size_t scan = 0;
  for (std::size_t i = 0; i + 3 < whole.size() && scan == 0; ++i) {
    if (whole[i] == 0xFF && whole[i + 1] == 0xDA) scan = i + 2 + (whole[i + 2] << 8 | whole[i + 3]);
  }
  ASSERT_GT(scan, 0u);
  ASSERT_GT(whole.size(), scan + 64);
  struct Case {
    const char* name;
    std::vector<std::uint8_t> bytes;
  };
  const Case cases[] = {
      {"cut inside the picture's data", {whole.begin(), whole.begin() + scan + 32}},
      {"cut inside the header", {whole.begin(), whole.begin() + 20}},
      {"not a JPEG", std::vector<std::uint8_t>(whole.size(), 0x42)},
      {"nothing", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto decoded = DecodeJpeg(c.bytes);
    EXPECT_FALSE(decoded.ok());
  }
}

}  // namespace
}  // namespace tolvane::test
