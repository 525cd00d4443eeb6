// The WebP encoder, through libwebp's own decoder: without loss every pixel
// comes back, lossy pictures stay near at a quality, opacity is kept, and
// what WebP cannot hold is refused without reading a pixel.
#include <gtest/gtest.h>
#include <webp/decode.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "codec/WebpEncoder.h"

namespace tolvane {
namespace {

// Four bytes a pixel in the order red, green, blue, opacity, with no padding between rows. Zero
// sides and an empty `rgba` mean that decoding failed, which callers notice when they compare the
// size.
struct Decoded {
  int width = 0;
  int height = 0;
  std::vector<unsigned char> rgba;
};

Decoded Decode(const std::vector<unsigned char>& bytes) {
  Decoded d;
  uint8_t* pixels = WebPDecodeRGBA(bytes.data(), bytes.size(), &d.width, &d.height);
  if (pixels == nullptr) return {};
  // The cast makes the whole product a size_t, so it is not worked out in int.
  d.rgba.assign(pixels, pixels + static_cast<size_t>(d.width) * d.height * 4);
  // libwebp allocated this buffer, so WebPFree must release it, and only after the copy above.
  WebPFree(pixels);
  return d;
}

// Flat bands, gradients and noise, with a fourth byte that must not matter
// for an opaque picture.
std::vector<unsigned char> MakePixels(int width, int height) {
  std::vector<unsigned char> bgrx(static_cast<size_t>(width) * height * 4);
  // A fixed seed gives the same picture on every run. The state advances at every pixel, so the
  // fourth byte varies in the flat band too.
  uint32_t state = 777;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      unsigned char* px = bgrx.data() + (static_cast<size_t>(y) * width + x) * 4;
      state = state * 1103515245u + 12345u;
      // Integer division sets the bands: at height 600, rows 0-199 are flat, 200-399 gradient and
      // 400-599 noise. At height 1 both limits are 0, so the single pixel is noise.
      if (y < height / 3) {
        // Bytes are in the order blue, green, red, so this is red 200, green 60, blue 30.
        px[0] = 30, px[1] = 60, px[2] = 200;
      } else if (y < 2 * height / 3) {
        // The casts keep the low eight bits, so in a picture 300 wide the blue ramp starts again
        // from 0 at x = 256.
        px[0] = static_cast<unsigned char>(x), px[1] = static_cast<unsigned char>(y),
        px[2] = static_cast<unsigned char>(x ^ y);
      } else {
        px[0] = static_cast<unsigned char>(state >> 8),
        px[1] = static_cast<unsigned char>(state >> 16),
        px[2] = static_cast<unsigned char>(state >> 24);
      }
      px[3] = static_cast<unsigned char>(state);
    }
  }
  return bgrx;
}

TEST(WebpEncoder, WithoutLossEveryPixelComesBack) {
  for (const auto& [width, height] : {std::pair{1, 1}, std::pair{7, 3}, std::pair{300, 600}}) {
    const auto pixels = MakePixels(width, height);
    auto encoded = EncodeWebp(pixels.data(), width, height, width * 4, 85, true);
    ASSERT_TRUE(encoded.ok()) << encoded.error().Describe();
    const Decoded back = Decode(encoded.value());
    ASSERT_EQ(std::make_pair(back.width, back.height), std::make_pair(width, height));
    int wrong = 0;
    // Stops after five differing pixels, so a broken encoder does not flood the log.
    for (size_t i = 0; i < pixels.size() / 4 && wrong < 5; ++i) {
      const unsigned char* want = pixels.data() + i * 4;
      const unsigned char* got = back.rgba.data() + i * 4;
      // The input is blue first and the decoder's output red first, so bytes 0 and 2 are compared
      // crosswise. Opacity must be 255 although the input's fourth byte is noise.
      if (got[0] != want[2] || got[1] != want[1] || got[2] != want[0] || got[3] != 255) {
        ++wrong;
        ADD_FAILURE() << width << " x " << height << ": pixel " << i << " differs";
      }
    }
  }
}

TEST(WebpEncoder, LossyFollowsTheQuality) {
  const int width = 400, height = 300;
  const auto pixels = MakePixels(width, height);
  std::vector<double> errors;
  std::vector<size_t> sizes;
  // The order matters: index 0 of `errors` and `sizes` belongs to quality 10 and index 1 to
  // quality 95.
  for (int quality : {10, 95}) {
    auto encoded = EncodeWebp(pixels.data(), width, height, width * 4, quality, false);
    ASSERT_TRUE(encoded.ok()) << encoded.error().Describe();
    sizes.push_back(encoded.value().size());
    const Decoded back = Decode(encoded.value());
    ASSERT_EQ(std::make_pair(back.width, back.height), std::make_pair(width, height));
    double sum = 0;
    for (size_t i = 0; i < pixels.size() / 4; ++i) {
      // `2 - c` turns the decoder's channel order into the input's: c = 0 is red, byte 2 of the
      // input pixel. The bytes are promoted to int, so a negative difference survives until
      // std::abs.
      for (int c = 0; c < 3; ++c) sum += std::abs(back.rgba[i * 4 + c] - pixels[i * 4 + 2 - c]);
    }
    // The mean difference per colour channel, over 400 * 300 * 3 = 360000 samples; the fourth byte
    // is left out.
    errors.push_back(sum / (pixels.size() / 4 * 3));
    // The flat band keeps its colour at either quality.
    const unsigned char* flat = back.rgba.data() + (10 * width + 200) * 4;
    // The pixel is x = 200, y = 10, well inside the flat band (rows 0-99). The 12 is shared by the
    // three channels together.
    EXPECT_LE(std::abs(flat[0] - 200) + std::abs(flat[1] - 60) + std::abs(flat[2] - 30), 12)
        << "quality " << quality;
  }
  EXPECT_GT(errors[0], errors[1]) << "quality 95 should be nearer the picture than 10";
  EXPECT_LT(sizes[0], sizes[1]) << "quality 10 should take fewer bytes than 95 on noise";
}

TEST(WebpEncoder, KeepsOpacity) {
  // Premultiplied as cairo draws: opaque red, half green, transparent, a
  // fifth of blue.
  const std::vector<unsigned char> bgra = {0, 0, 255, 255, 0,  128, 0, 128,
                                           0, 0, 0,   0,   51, 0,   0, 51};
  // A premultiplied colour must be divided by its opacity again: half green, 128 at opacity 128,
  // comes back as 128 * 255 / 128 = 255, and the blue 51 at opacity 51 likewise as 255.
  auto encoded = EncodeWebp(bgra.data(), 4, 1, 16, 85, true, Alpha::kPremultiplied);
  ASSERT_TRUE(encoded.ok()) << encoded.error().Describe();
  const Decoded back = Decode(encoded.value());
  ASSERT_EQ(back.width, 4);
  const std::vector<int> opacity = {back.rgba[3], back.rgba[7], back.rgba[11], back.rgba[15]};
  EXPECT_EQ(opacity, (std::vector<int>{255, 128, 0, 51}));
  EXPECT_EQ(std::vector<int>(back.rgba.begin(), back.rgba.begin() + 3),
            (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(std::vector<int>(back.rgba.begin() + 4, back.rgba.begin() + 7),
            (std::vector<int>{0, 255, 0}));
  // The third pixel's colour is not compared, as a fully transparent pixel has none to recover.
  EXPECT_EQ(std::vector<int>(back.rgba.begin() + 12, back.rgba.begin() + 15),
            (std::vector<int>{0, 0, 255}));
}

TEST(WebpEncoder, RefusesWhatWebpCannotHold) {
  std::vector<unsigned char> few(64, 0);
  // Past WebP's side, refused before a pixel is read: the buffer is small.
  auto tall = EncodeWebp(few.data(), 4, kMaxWebpSide + 1, 16, 85, false);
  ASSERT_FALSE(tall.ok());
  EXPECT_EQ(tall.error().kind, ErrorKind::kPageTooLarge);
  EXPECT_NE(tall.error().Describe().find("16,383"), std::string::npos) << tall.error().Describe();
  // The stride fits the width here, so the side alone is the reason to refuse.
  EXPECT_EQ(
      EncodeWebp(few.data(), kMaxWebpSide + 1, 1, (kMaxWebpSide + 1) * 4, 85, true).error().kind,
      ErrorKind::kPageTooLarge);
  EXPECT_EQ(EncodeWebp(nullptr, 1, 1, 4, 85, false).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(EncodeWebp(few.data(), 0, 1, 4, 85, false).error().kind, ErrorKind::kInvalidArgument);
  // Four pixels need 16 bytes a row, so a stride of 15 is one too short.
  EXPECT_EQ(EncodeWebp(few.data(), 4, 1, 15, 85, false).error().kind, ErrorKind::kInvalidArgument);
  // 0 and 101 lie just outside the accepted qualities on either side.
  EXPECT_EQ(EncodeWebp(few.data(), 4, 1, 16, 0, false).error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(EncodeWebp(few.data(), 4, 1, 16, 101, false).error().kind, ErrorKind::kInvalidArgument);
  // Four rows of 16 bytes use exactly the 64 bytes of `few`. That this succeeds shows the same
  // buffer, stride and quality are acceptable in themselves.
  EXPECT_TRUE(EncodeWebp(few.data(), 4, 4, 16, 85, false).ok());
}

}  // namespace
}  // namespace tolvane
