// The PNG encoder: every pixel back exactly through libpng's own decoder, at
// sizes that give one strip, several strips and rows with padding, and the
// pictures it refuses.
#include <gtest/gtest.h>
#include <png.h>

#include <algorithm>
#include <cstdint>
#include <iterator>
#include <vector>

#include "codec/PngEncoder.h"

namespace tolvane {
namespace {

struct Picture {
  int width;
  int height;
  int stride;
  std::vector<unsigned char> bgrx;
};

// Flat areas, gradients and noise, as pages have them, with a fourth byte
// that must not matter.
Picture MakePicture(int width, int height, int padding) {
  Picture p{width, height, width * 4 + padding, {}};
  p.bgrx.resize(static_cast<size_t>(p.stride) * height);
  uint32_t state = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* px = p.bgrx.data() + static_cast<size_t>(y) * p.stride + x * 4;
      state = state * 1103515245u + 12345u;
      if (y % 97 < 40) {  // flat band
        px[0] = 10, px[1] = 200, px[2] = static_cast<unsigned char>(y / 97);
      } else if (y % 97 < 70) {  // gradient
        px[0] = static_cast<unsigned char>(x), px[1] = static_cast<unsigned char>(y),
        px[2] = static_cast<unsigned char>(x + y);
      } else {  // noise
        px[0] = static_cast<unsigned char>(state >> 8),
        px[1] = static_cast<unsigned char>(state >> 16),
        px[2] = static_cast<unsigned char>(state >> 24);
      }
      px[3] = static_cast<unsigned char>(state);
    }
  }
  return p;
}

TEST(PngEncoder, EveryPixelComesBackExactly) {
  const struct {
    int width, height, padding;
  } sizes[] = {{1, 1, 0}, {3, 5, 4}, {257, 1000, 0}, {1050, 3050, 16}, {33, 4097, 0}};
  for (const auto& size : sizes) {
    const Picture picture = MakePicture(size.width, size.height, size.padding);
    auto encoded = EncodePng(picture.bgrx.data(), picture.width, picture.height, picture.stride);
    ASSERT_TRUE(encoded.ok()) << encoded.error().Describe();
    const auto& bytes = encoded.value();

    png_image image{};
    image.version = PNG_IMAGE_VERSION;
    ASSERT_TRUE(png_image_begin_read_from_memory(&image, bytes.data(), bytes.size()))
        << image.message;
    EXPECT_EQ(static_cast<int>(image.width), size.width);
    EXPECT_EQ(static_cast<int>(image.height), size.height);
    EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGB));  // 8-bit RGB, no alpha
    image.format = PNG_FORMAT_RGB;
    std::vector<unsigned char> rgb(PNG_IMAGE_SIZE(image));
    ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgb.data(), 0, nullptr)) << image.message;
    int wrong = 0;
    for (int y = 0; y < size.height && wrong < 5; ++y) {
      for (int x = 0; x < size.width && wrong < 5; ++x) {
        const unsigned char* want =
            picture.bgrx.data() + static_cast<size_t>(y) * picture.stride + x * 4;
        const unsigned char* got = rgb.data() + (static_cast<size_t>(y) * size.width + x) * 3;
        if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0]) {
          ++wrong;
          ADD_FAILURE() << size.width << " x " << size.height << ": pixel (" << x << ", " << y
                        << ") differs";
        }
      }
    }
  }
}

// A picture with its opacity (premultiplied, as cairo draws it) comes back
// as RGBA with straight alpha: each colour divided back by its opacity.
TEST(PngEncoder, KeepsOpacityAsStraightAlpha) {
  struct Pixel {
    unsigned char b, g, r, a;  // premultiplied, as handed to the encoder
    unsigned char want_r, want_g, want_b, want_a;
  };
  const Pixel pixels[] = {
      {0, 0, 255, 255, 255, 0, 0, 255},     // opaque red
      {0, 128, 0, 128, 0, 255, 0, 128},     // half-transparent green
      {0, 0, 0, 0, 0, 0, 0, 0},             // transparent
      {51, 0, 0, 51, 0, 0, 255, 51},        // a fifth of blue
      {20, 40, 60, 120, 128, 85, 43, 120},  // a colour of every channel
  };
  const int width = static_cast<int>(std::size(pixels));
  std::vector<unsigned char> bgra;
  for (const Pixel& p : pixels) bgra.insert(bgra.end(), {p.b, p.g, p.r, p.a});
  auto encoded = EncodePng(bgra.data(), width, 1, width * 4, Alpha::kPremultiplied);
  ASSERT_TRUE(encoded.ok()) << encoded.error().Describe();
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  ASSERT_TRUE(
      png_image_begin_read_from_memory(&image, encoded.value().data(), encoded.value().size()));
  EXPECT_EQ(image.format, static_cast<png_uint_32>(PNG_FORMAT_RGBA));
  image.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> rgba(PNG_IMAGE_SIZE(image));
  ASSERT_TRUE(png_image_finish_read(&image, nullptr, rgba.data(), 0, nullptr));
  for (int x = 0; x < width; ++x) {
    const Pixel& p = pixels[x];
    const unsigned char* got = rgba.data() + x * 4;
    EXPECT_EQ(std::vector<int>(got, got + 4),
              (std::vector<int>{p.want_r, p.want_g, p.want_b, p.want_a}))
        << "pixel " << x;
  }
}

// A picture of stacked bands, its rows in blocks of their own (different
// strides, strips starting inside them), gives the bytes of one block.
TEST(PngEncoder, PictureInBlocksHasTheBytesOfOneBlock) {
  const Picture picture = MakePicture(257, 1000, 0);
  auto plain = EncodePng(picture.bgrx.data(), picture.width, picture.height, picture.stride);
  ASSERT_TRUE(plain.ok()) << plain.error().Describe();
  const std::vector<int> firsts = {0, 333, 334, 900};
  std::vector<std::vector<unsigned char>> memory;
  PixelRows rows(nullptr, 0);
  for (size_t b = 0; b < firsts.size(); ++b) {
    const int end = b + 1 < firsts.size() ? firsts[b + 1] : picture.height;
    const int stride = picture.width * 4 + 12 * static_cast<int>(b);
    memory.emplace_back(static_cast<size_t>(stride) * (end - firsts[b]), 0xEE);
    for (int y = firsts[b]; y < end; ++y) {
      const unsigned char* from = picture.bgrx.data() + static_cast<size_t>(y) * picture.stride;
      std::copy(from, from + picture.width * 4,
                memory.back().data() + static_cast<size_t>(y - firsts[b]) * stride);
    }
    if (b == 0) {
      rows = PixelRows(memory[0].data(), stride);
    } else {
      rows.Continue(firsts[b], memory[b].data(), stride);
    }
  }
  auto stacked = EncodePng(rows, picture.width, picture.height);
  ASSERT_TRUE(stacked.ok()) << stacked.error().Describe();
  EXPECT_TRUE(stacked.value() == plain.value()) << "output differs from the one block's";
}

TEST(PngEncoder, RefusesWhatIsNoPicture) {
  const std::vector<unsigned char> pixels(64, 0);
  EXPECT_EQ(EncodePng(nullptr, 1, 1, 4).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(EncodePng(pixels.data(), 0, 1, 4).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(EncodePng(pixels.data(), 1, -1, 4).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(EncodePng(pixels.data(), 4, 1, 15).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_TRUE(EncodePng(pixels.data(), 4, 4, 16).ok());
}

}  // namespace
}  // namespace tolvane
