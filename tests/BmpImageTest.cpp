#include <gtest/gtest.h>
#include <gtkmm/main.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "app/ControlRects.h"
#include "app/WindowRegion.h"
#include "base/Rgb.h"
#include "platform/BmpImage.h"
#include "resources/Resources.h"

namespace tolvane {
namespace {

constexpr Rgb kKey{91, 95, 251};
// The skin is the picture control's size.
constexpr int kSkinWidth = kImage1Rect.width;
constexpr int kSkinHeight = kImage1Rect.height;

uint32_t Word(cairo_surface_t* surface, int x, int y) {
  const unsigned char* row = cairo_image_surface_get_data(surface) +
                             static_cast<size_t>(y) * cairo_image_surface_get_stride(surface);
  return reinterpret_cast<const uint32_t*>(row)[x];
}

int UnusedByte(cairo_surface_t* surface, int x, int y) {
  return static_cast<int>(Word(surface, x, y) >> 24);
}

// ---------------------------------------------------------------------------
// Bitmaps made here.

void Put16(std::vector<unsigned char>& b, uint32_t v) {
  b.push_back(static_cast<unsigned char>(v & 0xff));
  b.push_back(static_cast<unsigned char>((v >> 8) & 0xff));
}
void Put32(std::vector<unsigned char>& b, uint32_t v) {
  Put16(b, v & 0xffff);
  Put16(b, v >> 16);
}

// A bitmap of `rows` (top row first), stored bottom-up unless `top_down`.
// 32-bit pixels carry `unused` in their fourth byte.
std::vector<unsigned char> MakeBmp(const std::vector<std::vector<Rgb>>& rows, int bits,
                                   bool top_down, unsigned char unused = 0) {
  const int width = static_cast<int>(rows[0].size());
  const int height = static_cast<int>(rows.size());
  const size_t row_bytes = (static_cast<size_t>(width) * (bits / 8) + 3) & ~size_t{3};
  std::vector<unsigned char> b = {'B', 'M'};
  Put32(b, static_cast<uint32_t>(54 + row_bytes * height));
  Put32(b, 0);
  Put32(b, 54);
  Put32(b, 40);
  Put32(b, static_cast<uint32_t>(width));
  Put32(b, static_cast<uint32_t>(top_down ? -height : height));
  Put16(b, 1);
  Put16(b, static_cast<uint32_t>(bits));
  Put32(b, 0);
  Put32(b, static_cast<uint32_t>(row_bytes * height));
  Put32(b, 2835);
  Put32(b, 2835);
  Put32(b, 0);
  Put32(b, 0);
  for (int i = 0; i < height; ++i) {
    const auto& row = rows[top_down ? i : height - 1 - i];
    size_t start = b.size();
    for (const Rgb& c : row) {
      b.push_back(static_cast<unsigned char>(c.b));
      b.push_back(static_cast<unsigned char>(c.g));
      b.push_back(static_cast<unsigned char>(c.r));
      if (bits == 32) b.push_back(unused);
    }
    while (b.size() - start < row_bytes) b.push_back(0);
  }
  return b;
}

const std::vector<std::vector<Rgb>> kSmallPicture = {
    {{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
    {{10, 20, 30}, {200, 100, 50}, {255, 255, 255}},
};

// Written out byte by byte, independently of MakeBmp: 3 x 2, 32 bits, bottom
// row first, so a decoder that reads the rows or the bytes in the wrong order
// cannot pass.
TEST(DecodeBmp32, ReadsHandWrittenBottomUpFile) {
  const std::vector<unsigned char> file = {
      'B',
      'M',
      78,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      54,
      0,
      0,
      0,  // file header
      40,
      0,
      0,
      0,
      3,
      0,
      0,
      0,
      2,
      0,
      0,
      0,
      1,
      0,
      32,
      0,
      0,
      0,
      0,
      0,  // size, 3 x 2, 32 bits, BI_RGB
      24,
      0,
      0,
      0,
      0x13,
      0x0b,
      0,
      0,
      0x13,
      0x0b,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      0,
      // stored first: the bottom row, as blue, green, red, x
      30,
      20,
      10,
      0,
      50,
      100,
      200,
      0,
      255,
      255,
      255,
      0,
      // then the top row
      0,
      0,
      255,
      0,
      0,
      255,
      0,
      0,
      255,
      0,
      0,
      0,
  };
  auto decoded = DecodeBmp32(file.data(), file.size());
  ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
  cairo_surface_t* s = decoded.value().get();
  EXPECT_EQ(cairo_image_surface_get_format(s), CAIRO_FORMAT_RGB24);
  ASSERT_EQ(cairo_image_surface_get_width(s), 3);
  ASSERT_EQ(cairo_image_surface_get_height(s), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x)
      EXPECT_EQ(PixelAt(s, x, y), kSmallPicture[y][x]) << "at " << x << "," << y;
}

struct LayoutCase {
  const char* name;
  int bits;
  bool top_down;
  unsigned char unused;
  friend std::ostream& operator<<(std::ostream& os, const LayoutCase& c) { return os << c.name; }
};

class DecodeLayouts : public ::testing::TestWithParam<LayoutCase> {};

TEST_P(DecodeLayouts, EveryPixelLandsInPlace) {
  const LayoutCase& c = GetParam();
  std::vector<unsigned char> file = MakeBmp(kSmallPicture, c.bits, c.top_down, c.unused);
  auto decoded = DecodeBmp32(file.data(), file.size());
  ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
  cairo_surface_t* s = decoded.value().get();
  ASSERT_EQ(cairo_image_surface_get_width(s), 3);
  ASSERT_EQ(cairo_image_surface_get_height(s), 2);
  for (int y = 0; y < 2; ++y)
    for (int x = 0; x < 3; ++x) {
      EXPECT_EQ(PixelAt(s, x, y), kSmallPicture[y][x]) << "at " << x << "," << y;
      EXPECT_EQ(UnusedByte(s, x, y), c.bits == 32 ? c.unused : 0) << "at " << x << "," << y;
    }
}

INSTANTIATE_TEST_SUITE_P(All, DecodeLayouts,
                         ::testing::Values(LayoutCase{"BottomUp32", 32, false, 0},
                                           LayoutCase{"TopDown32", 32, true, 0},
                                           LayoutCase{"FourthByteKept", 32, false, 0x5a},
                                           // 3 pixels of 3 bytes: each row padded to 12 bytes
                                           LayoutCase{"BottomUp24", 24, false, 0},
                                           LayoutCase{"TopDown24", 24, true, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

struct BrokenCase {
  const char* name;
  std::function<void(std::vector<unsigned char>&)> spoil;
  friend std::ostream& operator<<(std::ostream& os, const BrokenCase& c) { return os << c.name; }
};

class DecodeRejects : public ::testing::TestWithParam<BrokenCase> {};

TEST_P(DecodeRejects, WithInvalidArgument) {
  std::vector<unsigned char> file = MakeBmp(kSmallPicture, 32, false);
  ASSERT_TRUE(DecodeBmp32(file.data(), file.size()).ok());
  GetParam().spoil(file);
  auto decoded = DecodeBmp32(file.data(), file.size());
  ASSERT_FALSE(decoded.ok());
  EXPECT_EQ(decoded.error().kind, ErrorKind::kInvalidArgument);
  EXPECT_EQ(decoded.error().message, "그림 파일을 읽을 수 없습니다.");
  EXPECT_FALSE(decoded.error().detail.empty());
}

void SetField16(std::vector<unsigned char>& b, size_t at, uint16_t v) {
  b[at] = static_cast<unsigned char>(v & 0xff);
  b[at + 1] = static_cast<unsigned char>(v >> 8);
}
void SetField32(std::vector<unsigned char>& b, size_t at, uint32_t v) {
  SetField16(b, at, static_cast<uint16_t>(v & 0xffff));
  SetField16(b, at + 2, static_cast<uint16_t>(v >> 16));
}

INSTANTIATE_TEST_SUITE_P(
    All, DecodeRejects,
    ::testing::Values(BrokenCase{"LastPixelByteMissing", [](auto& b) { b.pop_back(); }},
                      BrokenCase{"OnlyTheHeaders", [](auto& b) { b.resize(54); }},
                      BrokenCase{"CutInsideInfoHeader", [](auto& b) { b.resize(30); }},
                      BrokenCase{"CutInsideFileHeader", [](auto& b) { b.resize(10); }},
                      BrokenCase{"Empty", [](auto& b) { b.clear(); }},
                      BrokenCase{"SixteenBits", [](auto& b) { SetField16(b, 28, 16); }},
                      BrokenCase{"EightBits", [](auto& b) { SetField16(b, 28, 8); }},
                      BrokenCase{"RunLengthCompressed", [](auto& b) { SetField32(b, 30, 1); }},
                      BrokenCase{"NotABitmap", [](auto& b) { b[0] = 'P'; }},
                      BrokenCase{"ZeroWidth", [](auto& b) { SetField32(b, 18, 0); }},
                      BrokenCase{"TallerThanItsPixels", [](auto& b) { SetField32(b, 22, 3); }},
                      BrokenCase{
                          "PixelsPastTheEnd",
                          [](auto& b) { SetField32(b, 10, static_cast<uint32_t>(b.size())); }},
                      BrokenCase{"OldCoreHeader", [](auto& b) { SetField32(b, 14, 12); }}),
    [](const auto& info) { return std::string(info.param.name); });

// ---------------------------------------------------------------------------
// The skin built into the program.

class Skin : public ::testing::Test {
 protected:
  void SetUp() override {
    bytes_ = ReadResource(kSkinResource);
    ASSERT_FALSE(bytes_.empty());
    auto decoded =
        DecodeBmp32(reinterpret_cast<const unsigned char*>(bytes_.data()), bytes_.size());
    ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
    surface_ = std::move(decoded).value();
  }

  bool IsKey(int x, int y) const { return PixelAt(surface_.get(), x, y) == kKey; }

  std::string bytes_;
  CairoSurfacePtr surface_;
};

TEST_F(Skin, BundleHoldsTheCommittedFile) {
  std::ifstream in(std::string(TOLVANE_SOURCE_DIR) + "/resources/skin.bmp", std::ios::binary);
  std::string on_disk((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(on_disk == bytes_) << "rebuild: the bundle is older than resources/skin.bmp";
}

TEST_F(Skin, IsBottomUp32BitRgbWithZeroFourthBytes) {
  auto le = [&](size_t at, int n) {
    uint32_t v = 0;
    for (int i = n - 1; i >= 0; --i) v = v << 8 | static_cast<unsigned char>(bytes_[at + i]);
    return v;
  };
  EXPECT_EQ(le(14, 4), 40u);                                // BITMAPINFOHEADER
  EXPECT_EQ(static_cast<int32_t>(le(22, 4)), kSkinHeight);  // positive: bottom-up
  EXPECT_EQ(le(28, 2), 32u);
  EXPECT_EQ(le(30, 4), 0u);  // BI_RGB
  ASSERT_EQ(cairo_image_surface_get_width(surface_.get()), kSkinWidth);
  ASSERT_EQ(cairo_image_surface_get_height(surface_.get()), kSkinHeight);
  for (int y = 0; y < kSkinHeight; ++y)
    for (int x = 0; x < kSkinWidth; ++x)
      ASSERT_EQ(UnusedByte(surface_.get(), x, y), 0) << x << "," << y;
}

TEST_F(Skin, BorderIsKeyColour) {
  EXPECT_EQ(PixelAt(surface_.get(), 0, 0), kKey);
  for (int x = 0; x < kSkinWidth; ++x) {
    EXPECT_TRUE(IsKey(x, 0)) << x;
    EXPECT_TRUE(IsKey(x, kSkinHeight - 1)) << x;
  }
  for (int y = 0; y < kSkinHeight; ++y) {
    EXPECT_TRUE(IsKey(0, y)) << y;
    EXPECT_TRUE(IsKey(kSkinWidth - 1, y)) << y;
  }
}

TEST_F(Skin, EveryControlSitsOnThePanel) {
  for (const NamedControlRect& c : kControlsOnSkin) {
    int holes = 0;
    for (int y = c.rect.top; y < c.rect.top + c.rect.height; ++y)
      for (int x = c.rect.left; x < c.rect.left + c.rect.width; ++x) holes += IsKey(x, y);
    EXPECT_EQ(holes, 0) << c.name << " would show the desktop through " << holes << " pixels";
  }
}

TEST_F(Skin, TitleKeepsToItsRows) {
  int title_pixels = 0;
  for (int y = 0; y < 30; ++y)
    for (int x = 0; x < 300; ++x) {
      if (IsKey(x, y)) continue;
      EXPECT_TRUE(y >= 11 && y <= 28) << "drawn pixel at " << x << "," << y;
      ++title_pixels;
    }
  EXPECT_GT(title_pixels, 300) << "the title is missing";
}

TEST_F(Skin, DrawnAreaHasTheWindowsBounds) {
  int left = kSkinWidth, top = kSkinHeight, right = -1, bottom = -1;
  for (int y = 0; y < kSkinHeight; ++y)
    for (int x = 0; x < kSkinWidth; ++x)
      if (!IsKey(x, y)) {
        left = std::min(left, x);
        top = std::min(top, y);
        right = std::max(right, x);
        bottom = std::max(bottom, y);
      }
  EXPECT_EQ(left, 9);
  EXPECT_EQ(top, 11);
  EXPECT_EQ(right, 433);
  EXPECT_EQ(bottom, 173);
}

TEST_F(Skin, PanelEdgesAreWhereTheLayoutPutsThem) {
  struct Probe {
    int x, y;
    bool drawn;
  };
  const Probe probes[] = {
      {9, 92, true},    {8, 92, false},     // left edge
      {200, 30, true},  {200, 29, false},   // top edge
      {200, 154, true}, {200, 155, false},  // bottom edge
      {411, 40, true},  {412, 40, false},   // right edge, above the figure
  };
  for (const Probe& p : probes) EXPECT_EQ(!IsKey(p.x, p.y), p.drawn) << p.x << "," << p.y;
}

// The cut-out is all or nothing, so an edge pixel that was blended toward the
// key colour shows as a blue fringe on the desktop. Edges are dark outline or
// the title's light rim; neither leans to blue the way the key does.
TEST_F(Skin, EdgesHaveNoBlueFringe) {
  auto bluish = [](Rgb c) { return c.b - (c.r + c.g) / 2 >= 50; };
  ASSERT_TRUE(bluish(kKey));
  int fringe = 0;
  for (int y = 1; y < kSkinHeight - 1; ++y)
    for (int x = 1; x < kSkinWidth - 1; ++x) {
      if (IsKey(x, y)) continue;
      bool edge = IsKey(x - 1, y) || IsKey(x + 1, y) || IsKey(x, y - 1) || IsKey(x, y + 1);
      if (edge && bluish(PixelAt(surface_.get(), x, y))) {
        if (++fringe <= 10)
          ADD_FAILURE() << "edge pixel " << x << "," << y << " is "
                        << PixelAt(surface_.get(), x, y);
      }
    }
  EXPECT_EQ(fringe, 0);
}

// ---------------------------------------------------------------------------
// The window icons.

TEST(WindowIcons, EverySizeLoadsWithTransparentCorners) {
  Gtk::Main::init_gtkmm_internals();
  auto icons = LoadWindowIcons();
  ASSERT_EQ(icons.size(), kIconSizes.size());
  for (size_t i = 0; i < icons.size(); ++i) {
    const auto& icon = icons[i];
    ASSERT_TRUE(icon);
    const int size = kIconSizes[i];
    EXPECT_EQ(icon->get_width(), size);
    EXPECT_EQ(icon->get_height(), size);
    ASSERT_TRUE(icon->get_has_alpha()) << size;
    ASSERT_EQ(icon->get_n_channels(), 4);
    auto alpha = [&](int x, int y) {
      return icon->get_pixels()[y * icon->get_rowstride() + x * 4 + 3];
    };
    EXPECT_EQ(alpha(0, size - 1), 0) << size << ": lower left corner";
    EXPECT_EQ(alpha(size - 1, size - 1), 0) << size << ": lower right corner";
    EXPECT_EQ(alpha(size / 2, size * 2 / 3), 255) << size << ": the face";
  }
}

}  // namespace
}  // namespace tolvane
