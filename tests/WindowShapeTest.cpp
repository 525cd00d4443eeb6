// The window's outline: BuildWindowRegion on small drawn pictures and on the
// real skin, and the region calls it is made of.
#include <cairo.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "app/WindowRegion.h"
#include "platform/BmpImage.h"
#include "platform/Region.h"
#include "resources/Resources.h"

namespace tolvane {
namespace {

// Every channel is below 255, so Draw can add one to it without wrapping; the three values differ,
// so swapped channels would show.
constexpr Rgb kKey{91, 95, 251};
constexpr Rgb kInk{20, 30, 40};

// Writes straight into the surface's memory, so the caller must flush the surface before and mark
// it dirty afterwards, as Draw does. Nothing checks x and y against the picture's sides.
void SetPixel(cairo_surface_t* surface, int x, int y, Rgb c) {
  // The stride counts bytes, so the row is found on a byte pointer before it is read as 32-bit
  // pixels.
  unsigned char* row =
      cairo_image_surface_get_data(surface) + y * cairo_image_surface_get_stride(surface);
  // Cairo keeps an RGB24 pixel as one native 32-bit word with red in bits 16-23, so writing a
  // whole word is right in either byte order. kKey becomes 0xff5b5ffb.
  reinterpret_cast<std::uint32_t*>(row)[x] =
      0xff000000u | (std::uint32_t{c.r} << 16) | (std::uint32_t{c.g} << 8) | c.b;
}

// One character a pixel: 'k' the key colour, '.' ink, 'r' / 'g' / 'b' the key
// colour with that channel one higher.
CairoSurfacePtr Draw(const std::vector<std::string>& rows) {
  const int height = static_cast<int>(rows.size());
  // The first row sets the width for all, so `rows` must not be empty and no row may be shorter
  // than the first.
  const int width = static_cast<int>(rows.front().size());
  cairo_surface_t* surface = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
  cairo_surface_flush(surface);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      Rgb c = kInk;
      switch (rows[y][x]) {
        case 'k':
          c = kKey;
          break;
        case 'r':
          c = {static_cast<std::uint8_t>(kKey.r + 1), kKey.g, kKey.b};
          break;
        case 'g':
          c = {kKey.r, static_cast<std::uint8_t>(kKey.g + 1), kKey.b};
          break;
        case 'b':
          c = {kKey.r, kKey.g, static_cast<std::uint8_t>(kKey.b + 1)};
          break;
        // '.' ends up here, as does any character not listed above, and keeps the ink colour.
        default:
          break;
      }
      SetPixel(surface, x, y, c);
    }
  }
  // Tells cairo that the pixels changed behind its back; without it cairo may go on using what it
  // had cached.
  cairo_surface_mark_dirty(surface);
  return CairoSurfacePtr(surface);
}

struct ShapeCase {
  const char* name;
  std::vector<std::string> picture;
  std::vector<cairo_rectangle_int_t> expected;  // the region, as rectangles
};

class BuildWindowRegionTest : public ::testing::TestWithParam<ShapeCase> {};

// Checks the region twice: against the case's rectangles, then pixel by pixel against the
// picture's characters, so a slip in the hand-written rectangles cannot go unnoticed.
TEST_P(BuildWindowRegionTest, CoversExactlyTheNonKeyPixels) {
  const ShapeCase& c = GetParam();
  CairoSurfacePtr picture = Draw(c.picture);
  RegionPtr built = BuildWindowRegion(picture.get(), kKey);
  ASSERT_NE(built.get(), nullptr);

  RegionPtr expected(cairo_region_create());
  // Regions are compared by the area they cover, so neither the order of the rectangles nor how
  // they split the area matters. An empty list leaves the region empty, as AllKeyIsEmpty needs.
  for (const auto& r : c.expected) cairo_region_union_rectangle(expected.get(), &r);
  EXPECT_TRUE(cairo_region_equal(built.get(), expected.get()));

  // Every pixel: in the region exactly when it is not the key colour. One
  // pixel further right and below must be outside as well.
  const int width = static_cast<int>(c.picture.front().size());
  const int height = static_cast<int>(c.picture.size());
  // `<=` takes both loops one step past the picture, to test the column and row just outside it.
  for (int y = 0; y <= height; ++y) {
    for (int x = 0; x <= width; ++x) {
      // The bounds come first, so the picture is not indexed at the extra column and row.
      const bool drawn = x < width && y < height && c.picture[y][x] != 'k';
      EXPECT_EQ(cairo_region_contains_point(built.get(), x, y), drawn) << "pixel " << x << "," << y;
    }
  }
}

// Rectangles are x, y, width, height. In "..k.." the key at column 2 ends the first run, giving
// {0, 1, 2, 1}, and the second covers columns 3 and 4, giving {3, 1, 2, 1}. In "kk..." no key ends
// the run, so it must close at the width: 5 - 2 = 3.
INSTANTIATE_TEST_SUITE_P(
    Pictures, BuildWindowRegionTest,
    ::testing::Values(
        ShapeCase{"KeyRowAddsNothing", {"kkkkk", "..k..", "kkkkk"}, {{0, 1, 2, 1}, {3, 1, 2, 1}}},
        ShapeCase{
            "RunToTheRightEdgeEndsAtTheWidth", {"kk...", "kkkk."}, {{2, 0, 3, 1}, {4, 1, 1, 1}}},
        ShapeCase{"RunFromTheLeftEdge", {"..kkk"}, {{0, 0, 2, 1}}},
        ShapeCase{"KeyInsideIsAHole",
                  {".....", ".kk..", "....."},
                  {{0, 0, 5, 1}, {0, 1, 1, 1}, {3, 1, 2, 1}, {0, 2, 5, 1}}},
        ShapeCase{"AllKeyIsEmpty", {"kkk", "kkk"}, {}},
        ShapeCase{"NoKeyIsTheWholePicture", {"....", "....", "...."}, {{0, 0, 4, 3}}},
        ShapeCase{
            "OneOffInAnyChannelIsDrawn", {"krkgkbk"}, {{1, 0, 1, 1}, {3, 0, 1, 1}, {5, 0, 1, 1}}},
        ShapeCase{"SinglePixels",
                  {"k.k", ".k.", "k.k"},
                  {{1, 0, 1, 1}, {0, 1, 1, 1}, {2, 1, 1, 1}, {1, 2, 1, 1}}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(BuildWindowRegionOwnershipTest, GivesTheCallerANewRegionEachTime) {
  CairoSurfacePtr picture = Draw({"k..k"});
  RegionPtr first = BuildWindowRegion(picture.get(), kKey);
  RegionPtr second = BuildWindowRegion(picture.get(), kKey);
  ASSERT_NE(first.get(), nullptr);
  ASSERT_NE(second.get(), nullptr);
  EXPECT_NE(first.get(), second.get());
  // Changing one leaves the other as it was: each caller owns its own.
  cairo_rectangle_int_t extra{0, 0, 1, 1};
  // Column 0 is a key pixel, so neither region holds it until it is added to the first here.
  cairo_region_union_rectangle(first.get(), &extra);
  EXPECT_FALSE(cairo_region_contains_point(second.get(), 0, 0));
}

TEST(PixelAtTest, ReadsRedGreenBlue) {
  CairoSurfacePtr picture = Draw({"k."});
  EXPECT_EQ(PixelAt(picture.get(), 0, 0), kKey);
  EXPECT_EQ(PixelAt(picture.get(), 1, 0), kInk);
}

// The region calls BuildWindowRegion is made of.
struct CombineCase {
  const char* name;
  cairo_rectangle_int_t a, b;
  // Where the result goes: a region of its own, or one of the two operands, which is then read and
  // overwritten in the same call.
  enum Dest { kNew, kIsA, kIsB } dest;
  // What CombineRgn must return: whether the result is empty, one rectangle, or more.
  int kind;
  std::vector<cairo_rectangle_int_t> expected;
};

class CombineRgnTest : public ::testing::TestWithParam<CombineCase> {};

TEST_P(CombineRgnTest, UnionIntoAnyDestination) {
  const CombineCase& c = GetParam();
  // CreateRectRgn takes two corners, right and bottom exclusive, while the case holds a width and
  // height: {2, 0, 2, 1} becomes (2, 0, 4, 1).
  RegionPtr a = CreateRectRgn(c.a.x, c.a.y, c.a.x + c.a.width, c.a.y + c.a.height);
  RegionPtr b = CreateRectRgn(c.b.x, c.b.y, c.b.x + c.b.width, c.b.y + c.b.height);
  RegionPtr fresh = CreateRectRgn(7, 7, 9, 9);  // its old content must not survive
  // Only borrowed: the three RegionPtrs above keep ownership and must outlive `dest`.
  HRGN dest = c.dest == CombineCase::kIsA   ? a.get()
              : c.dest == CombineCase::kIsB ? b.get()
                                            : fresh.get();
  EXPECT_EQ(CombineRgn(dest, a.get(), b.get(), RGN_OR), c.kind);
  RegionPtr expected(cairo_region_create());
  for (const auto& r : c.expected) cairo_region_union_rectangle(expected.get(), &r);
  EXPECT_TRUE(cairo_region_equal(dest, expected.get()));
}

// Touching rectangles merge: columns 0-1 and 2-3 become one rectangle 4 wide, hence simple. With
// column 1 left free between them the union stays two rectangles, hence complex.
INSTANTIATE_TEST_SUITE_P(
    Unions, CombineRgnTest,
    ::testing::Values(
        CombineCase{"DestIsFirst",
                    {0, 0, 2, 1},
                    {2, 0, 2, 1},
                    CombineCase::kIsA,
                    kSimpleRegion,
                    {{0, 0, 4, 1}}},
        CombineCase{"DestIsSecond",
                    {0, 0, 2, 1},
                    {0, 1, 2, 1},
                    CombineCase::kIsB,
                    kSimpleRegion,
                    {{0, 0, 2, 2}}},
        CombineCase{"DestIsNew",
                    {0, 0, 1, 1},
                    {2, 0, 1, 1},
                    CombineCase::kNew,
                    kComplexRegion,
                    {{0, 0, 1, 1}, {2, 0, 1, 1}}},
        CombineCase{"BothEmpty", {3, 3, 0, 0}, {5, 5, 0, 0}, CombineCase::kNew, kNullRegion, {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(CreateRectRgnTest, InvertedRectangleIsEmpty) {
  // Right and bottom lie before left and top. The corners are not swapped into a 3 by 3 rectangle;
  // the result is a real region, not null, with nothing in it.
  RegionPtr r = CreateRectRgn(5, 5, 2, 2);
  ASSERT_NE(r.get(), nullptr);
  EXPECT_TRUE(cairo_region_is_empty(r.get()));
}

TEST(CombineRgnRefusalTest, RefusesOtherModesAndMissingRegions) {
  RegionPtr a = CreateRectRgn(0, 0, 1, 1);
  RegionPtr b = CreateRectRgn(1, 0, 2, 1);
  EXPECT_EQ(CombineRgn(a.get(), a.get(), b.get(), RGN_OR + 1), kRegionError);
  EXPECT_EQ(CombineRgn(a.get(), a.get(), nullptr, RGN_OR), kRegionError);
  EXPECT_EQ(CombineRgn(nullptr, a.get(), b.get(), RGN_OR), kRegionError);
  // (1, 0) is the one pixel of `b`, so it would be in `a` had a refused call united them all the
  // same.
  EXPECT_FALSE(cairo_region_contains_point(a.get(), 1, 0));
}

// The skin the program is built with.
TEST(SkinRegionTest, IsExactlyTheSkinsNonKeyPixels) {
  const std::string bmp = ReadResource(kSkinResource);
  auto decoded = DecodeBmp32(reinterpret_cast<const unsigned char*>(bmp.data()), bmp.size());
  ASSERT_TRUE(decoded.ok());
  // Borrowed from `decoded`, which has to stay alive as long as `skin` is used.
  cairo_surface_t* skin = decoded.value().get();
  const int width = cairo_image_surface_get_width(skin);
  const int height = cairo_image_surface_get_height(skin);
  // The outline's edges at the end are fixed numbers that belong to a skin of this size, so
  // another size stops the test here.
  ASSERT_EQ(width, 438);
  ASSERT_EQ(height, 181);

  // The key is whatever colour the top left pixel has, not kKey, so that corner always counts as
  // cut away.
  const Rgb key = PixelAt(skin, 0, 0);
  RegionPtr region = BuildWindowRegion(skin, key);
  ASSERT_NE(region.get(), nullptr);

  int drawn = 0, mismatches = 0;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const bool is_drawn = !(PixelAt(skin, x, y) == key);
      drawn += is_drawn;
      // `++mismatches` runs only where the two differ, and goes on counting after the fifth, when
      // reporting stops; the check after the loops sees the full number.
      if (cairo_region_contains_point(region.get(), x, y) != is_drawn && ++mismatches <= 5) {
        ADD_FAILURE() << "pixel " << x << "," << y
                      << (is_drawn ? " drawn but cut away" : " key but kept");
      }
    }
  }
  EXPECT_EQ(mismatches, 0);
  // Both kinds are there, so the comparison above says something.
  EXPECT_GT(drawn, width * height / 4);
  // Fewer than all 438 * 181 = 79278 pixels, so at least one has the key colour.
  EXPECT_LT(drawn, width * height);

  // The outline spans the skin's drawn panel and no more. (That the window's
  // two columns right of the skin are cut is a property of the shaped window,
  // checked on the real program's X shape in WindowDriveTest; a run never
  // reaches past a picture's width: RunToTheRightEdgeEndsAtTheWidth.)
  cairo_rectangle_int_t extents;
  cairo_region_get_extents(region.get(), &extents);
  EXPECT_EQ(extents.x, 9);
  EXPECT_EQ(extents.y, 11);
  // The right and bottom edges are exclusive: the last drawn column is 433 and the last row 173,
  // an outline of 425 by 163.
  EXPECT_EQ(extents.x + extents.width, 434);
  EXPECT_EQ(extents.y + extents.height, 174);
}

}  // namespace
}  // namespace tolvane
