#include <glib.h>
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include "codec/JpegEncoder.h"

// jpeglib.h expects FILE and size_t to be declared before it.
#include <jpeglib.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace tolvane {
namespace {

namespace fs = std::filesystem;

// A picture in the encoder's input layout: blue, green, red, unused bytes.
struct Picture {
  int width = 0;
  int height = 0;
  int stride = 0;
  std::vector<unsigned char> bytes;

  unsigned char* Pixel(int x, int y) { return &bytes[static_cast<size_t>(y) * stride + x * 4]; }
  const unsigned char* Pixel(int x, int y) const {
    return &bytes[static_cast<size_t>(y) * stride + x * 4];
  }
  void Set(int x, int y, int r, int g, int b) {
    unsigned char* p = Pixel(x, y);
    p[0] = static_cast<unsigned char>(b);
    p[1] = static_cast<unsigned char>(g);
    p[2] = static_cast<unsigned char>(r);
  }
};

// `extra_stride` bytes of padding after each row and the unused byte of each
// pixel are filled with junk the encoder must ignore.
Picture BlankPicture(int width, int height, int extra_stride = 0, unsigned char unused = 0) {
  Picture p;
  p.width = width;
  p.height = height;
  p.stride = width * 4 + extra_stride;
  p.bytes.assign(static_cast<size_t>(p.stride) * height, 0xCD);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) p.Pixel(x, y)[3] = unused;
  return p;
}

// Gradients in each channel plus a checkerboard and a diagonal line: smooth
// areas and hard edges, so rounding or channel-order differences show.
Picture SyntheticPicture(int width, int height, int extra_stride = 0, unsigned char unused = 0) {
  Picture p = BlankPicture(width, height, extra_stride, unused);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      const int r = ((x / 8 + y / 8) % 2) ? 230 : 20;
      const int g = width > 1 ? x * 255 / (width - 1) : 128;
      const int b = height > 1 ? y * 255 / (height - 1) : 64;
      if (x == y || x == y + 1)
        p.Set(x, y, 255, 255, 255);
      else
        p.Set(x, y, r, g, b);
    }
  }
  return p;
}

std::vector<unsigned char> Encode(const Picture& p, int quality, int threads = 0) {
  auto result = EncodeJpeg(p.bytes.data(), p.width, p.height, p.stride, quality, threads);
  EXPECT_TRUE(result.ok()) << (result.ok() ? "" : result.error().Describe());
  return result.ok() ? std::move(result).value() : std::vector<unsigned char>{};
}

class TempDir {
 public:
  TempDir() {
    std::string pattern = (fs::temp_directory_path() / "tolvane-jpeg-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
    path_ = pattern;
  }
  ~TempDir() {
    std::error_code ignored;
    fs::remove_all(path_, ignored);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

void WritePpm(const fs::path& path, const Picture& p) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << p.width << " " << p.height << "\n255\n";
  for (int y = 0; y < p.height; ++y) {
    for (int x = 0; x < p.width; ++x) {
      const unsigned char* px = p.Pixel(x, y);
      const char rgb[3] = {static_cast<char>(px[2]), static_cast<char>(px[1]),
                           static_cast<char>(px[0])};
      out.write(rgb, 3);
    }
  }
  ASSERT_TRUE(out.good()) << "could not write " << path;
}

std::vector<unsigned char> ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The full path of `program` on PATH, or empty.
std::string FindOnPath(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  std::string path = found ? found : "";
  g_free(found);
  return path;
}

// Runs a program and returns its exit status (-1 when it could not run).
int RunProgram(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return -1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Adds noise to every channel: at high quality it makes long, dense Huffman
// codes and many 0xFF bytes in the scan, so byte stuffing happens often,
// also where strips meet.
void AddNoise(Picture* p) {
  uint32_t state = 0x2545F491u;
  for (int y = 0; y < p->height; ++y) {
    for (int x = 0; x < p->width; ++x) {
      for (int c = 0; c < 3; ++c) {
        state ^= state << 13;
        state ^= state >> 17;
        state ^= state << 5;
        unsigned char& v = p->Pixel(x, y)[c];
        v = static_cast<unsigned char>(std::clamp(v + static_cast<int>(state % 61) - 30, 0, 255));
      }
    }
  }
}

struct CjpegCase {
  int width;
  int height;
  bool noisy;
};

TEST(JpegEncoderTest, BytesEqualCjpegWithFloatDctForEveryThreadCount) {
  const std::string cjpeg = FindOnPath("cjpeg");
  ASSERT_FALSE(cjpeg.empty()) << "cjpeg is not on PATH; install libjpeg-turbo-progs "
                                 "(scripts/setup.sh test)";
  TempDir dir;
  // Strips start on rows of 16 pixels. Odd sizes: partial blocks at the
  // right and bottom edges (and a right edge where the MCU holds a luma
  // block of padding only), a last strip shorter than the others (91, 33),
  // one MCU per strip (9 x 1000 in 63 strips), sides of one pixel, a row
  // length not a multiple of four pixels.
  const CjpegCase cases[] = {
      {173, 91, false}, {3, 2, false},   {1, 1, false},   {1, 40, false},
      {40, 1, false},   {17, 33, false}, {9, 1000, true}, {250, 700, true},
  };
  const int qualities[] = {50, 85, 100};
  // 64 means one strip per row of MCUs on all of these.
  const int thread_counts[] = {1, 2, 5, 64};
  for (const CjpegCase& c : cases) {
    Picture picture = SyntheticPicture(c.width, c.height);
    if (c.noisy) AddNoise(&picture);
    const fs::path ppm = dir.path() / "in.ppm";
    WritePpm(ppm, picture);
    for (int quality : qualities) {
      const fs::path jpg = dir.path() / "out.jpg";
      ASSERT_EQ(RunProgram({cjpeg, "-dct", "float", "-quality", std::to_string(quality), "-outfile",
                            jpg.string(), ppm.string()}),
                0);
      const std::vector<unsigned char> expected = ReadFile(jpg);
      ASSERT_FALSE(expected.empty());
      for (int threads : thread_counts) {
        SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + " quality " +
                     std::to_string(quality) + ", " + std::to_string(threads) + " threads");
        EXPECT_TRUE(Encode(picture, quality, threads) == expected) << "output differs from cjpeg's";
      }
    }
  }
}

TEST(JpegEncoderTest, IgnoresRowPaddingAndTheUnusedByte) {
  const std::vector<unsigned char> plain = Encode(SyntheticPicture(61, 37), 85, 1);
  ASSERT_FALSE(plain.empty());
  const struct {
    int extra_stride;
    unsigned char unused;
  } layouts[] = {{12, 0}, {0, 0xFF}, {64, 0x80}, {4, 0x01}};
  for (const auto& l : layouts) {
    // Three threads: each strip finds its rows through the stride.
    for (int threads : {1, 3}) {
      SCOPED_TRACE("padding " + std::to_string(l.extra_stride) + ", unused byte " +
                   std::to_string(l.unused) + ", " + std::to_string(threads) + " threads");
      EXPECT_TRUE(Encode(SyntheticPicture(61, 37, l.extra_stride, l.unused), 85, threads) == plain);
    }
  }
}

struct Segment {
  int marker;
  std::vector<unsigned char> payload;  // without the length bytes
};

// Splits the file into its marker segments up to and including SOS; checks
// it starts with SOI and ends with EOI.
std::vector<Segment> ParseHeaders(const std::vector<unsigned char>& jpeg) {
  std::vector<Segment> segments;
  EXPECT_GE(jpeg.size(), 4u);
  if (jpeg.size() < 4) return segments;
  EXPECT_EQ(jpeg[0], 0xFF);
  EXPECT_EQ(jpeg[1], 0xD8) << "no SOI";
  EXPECT_EQ(jpeg[jpeg.size() - 2], 0xFF);
  EXPECT_EQ(jpeg[jpeg.size() - 1], 0xD9) << "no EOI at the end";
  size_t pos = 2;
  while (pos + 4 <= jpeg.size()) {
    EXPECT_EQ(jpeg[pos], 0xFF) << "no marker at offset " << pos;
    if (jpeg[pos] != 0xFF) break;
    const int marker = jpeg[pos + 1];
    const size_t length = (jpeg[pos + 2] << 8) | jpeg[pos + 3];
    EXPECT_GE(length, 2u);
    if (length < 2 || pos + 2 + length > jpeg.size()) break;
    segments.push_back({marker, {jpeg.begin() + pos + 4, jpeg.begin() + pos + 2 + length}});
    pos += 2 + length;
    if (marker == 0xDA) break;
  }
  return segments;
}

bool IsStartOfFrame(int marker) {
  return marker >= 0xC0 && marker <= 0xCF && marker != 0xC4 && marker != 0xC8 && marker != 0xCC;
}

// The rows of `p` copied into blocks of their own, each starting at one of
// `firsts` (0 first), with `extra_stride` more padding per block: a picture
// of stacked bands, as the encoder reads it in place.
struct Blocks {
  std::vector<std::vector<unsigned char>> memory;
  PixelRows rows{nullptr, 0};
};
Blocks InBlocks(const Picture& p, const std::vector<int>& firsts, int extra_stride) {
  Blocks blocks;
  for (size_t b = 0; b < firsts.size(); ++b) {
    const int first = firsts[b];
    const int end = b + 1 < firsts.size() ? firsts[b + 1] : p.height;
    const int stride = p.width * 4 + extra_stride * static_cast<int>(b);
    blocks.memory.emplace_back(static_cast<size_t>(stride) * (end - first), 0xEE);
    for (int y = first; y < end; ++y) {
      std::copy(p.Pixel(0, y), p.Pixel(0, y) + p.width * 4,
                blocks.memory.back().data() + static_cast<size_t>(y - first) * stride);
    }
  }
  for (size_t b = 0; b < firsts.size(); ++b) {
    const int stride = p.width * 4 + extra_stride * static_cast<int>(b);
    if (b == 0) {
      blocks.rows = PixelRows(blocks.memory[0].data(), stride);
    } else {
      blocks.rows.Continue(firsts[b], blocks.memory[b].data(), stride);
    }
  }
  return blocks;
}

// Bands meet inside an MCU row and on its edge, strips start inside bands
// and on band edges: the bytes stay those of the picture in one block.
TEST(JpegEncoderTest, PictureInBlocksHasTheBytesOfOneBlock) {
  Picture picture = SyntheticPicture(75, 301);
  AddNoise(&picture);
  const std::vector<int> splits[] = {{0, 150}, {0, 37, 128, 129}, {0, 300}, {0, 1, 2, 3}};
  for (int threads : {1, 3, 7}) {
    const std::vector<unsigned char> plain = Encode(picture, 90, threads);
    ASSERT_FALSE(plain.empty());
    for (const auto& firsts : splits) {
      SCOPED_TRACE(std::to_string(firsts.size()) + " blocks from row " + std::to_string(firsts[1]) +
                   ", " + std::to_string(threads) + " threads");
      const Blocks blocks = InBlocks(picture, firsts, 8);
      auto encoded = EncodeJpeg(blocks.rows, picture.width, picture.height, 90, threads);
      ASSERT_TRUE(encoded.ok()) << encoded.error().Describe();
      EXPECT_TRUE(encoded.value() == plain) << "output differs from the one block's";
    }
  }
  // A block whose rows are closer than the picture is wide is refused.
  Blocks narrow = InBlocks(picture, {0, 100}, 0);
  narrow.rows.Continue(200, narrow.memory[1].data(), picture.width * 4 - 4);
  EXPECT_EQ(EncodeJpeg(narrow.rows, picture.width, picture.height, 90).error().kind,
            ErrorKind::kInvalidArgument);
}

TEST(JpegEncoderTest, WritesBaselineJfifWithDefaultSubsampling) {
  const struct {
    int width;
    int height;
  } sizes[] = {{173, 91}, {1, 1}, {kMaxJpegSide, 1}, {1, kMaxJpegSide}};
  for (const auto& s : sizes) {
    SCOPED_TRACE(std::to_string(s.width) + " x " + std::to_string(s.height));
    const std::vector<unsigned char> jpeg = Encode(SyntheticPicture(s.width, s.height), 85);
    const std::vector<Segment> segments = ParseHeaders(jpeg);
    ASSERT_GE(segments.size(), 2u);

    const Segment& app0 = segments[0];
    ASSERT_EQ(app0.marker, 0xE0) << "APP0 does not follow SOI";
    ASSERT_GE(app0.payload.size(), 14u);
    EXPECT_EQ(std::string(app0.payload.begin(), app0.payload.begin() + 5),
              std::string("JFIF\0", 5));
    EXPECT_EQ(app0.payload[5], 1) << "JFIF major version";
    EXPECT_EQ(app0.payload[6], 1) << "JFIF minor version";
    EXPECT_EQ(app0.payload[7], 0) << "density unit";
    EXPECT_EQ((app0.payload[8] << 8) | app0.payload[9], 1) << "X density";
    EXPECT_EQ((app0.payload[10] << 8) | app0.payload[11], 1) << "Y density";

    int frames = 0;
    for (const Segment& seg : segments) {
      if (seg.marker == 0xDB) {
        EXPECT_EQ(seg.payload[0] >> 4, 0) << "quantisation table not 8-bit";
      }
      if (!IsStartOfFrame(seg.marker)) continue;
      ++frames;
      EXPECT_EQ(seg.marker, 0xC0) << "not a baseline frame";
      ASSERT_EQ(seg.payload.size(), 6u + 3 * 3);
      EXPECT_EQ(seg.payload[0], 8) << "sample precision";
      EXPECT_EQ((seg.payload[1] << 8) | seg.payload[2], s.height);
      EXPECT_EQ((seg.payload[3] << 8) | seg.payload[4], s.width);
      EXPECT_EQ(seg.payload[5], 3) << "component count";
      EXPECT_EQ(seg.payload[6 + 1], 0x22) << "luma sampling";
      EXPECT_EQ(seg.payload[9 + 1], 0x11) << "Cb sampling";
      EXPECT_EQ(seg.payload[12 + 1], 0x11) << "Cr sampling";
    }
    EXPECT_EQ(frames, 1);
    EXPECT_EQ(segments.back().marker, 0xDA) << "no scan";
  }
}

// Decodes with libjpeg into packed RGB.
std::vector<unsigned char> DecodeRgb(const std::vector<unsigned char>& jpeg, int* width,
                                     int* height) {
  jpeg_decompress_struct cinfo;
  jpeg_error_mgr err;
  cinfo.err = jpeg_std_error(&err);
  jpeg_create_decompress(&cinfo);
  jpeg_mem_src(&cinfo, jpeg.data(), jpeg.size());
  jpeg_read_header(&cinfo, TRUE);
  cinfo.out_color_space = JCS_RGB;
  jpeg_start_decompress(&cinfo);
  *width = static_cast<int>(cinfo.output_width);
  *height = static_cast<int>(cinfo.output_height);
  std::vector<unsigned char> rgb(static_cast<size_t>(*width) * *height * 3);
  while (cinfo.output_scanline < cinfo.output_height) {
    JSAMPROW row = &rgb[static_cast<size_t>(cinfo.output_scanline) * *width * 3];
    jpeg_read_scanlines(&cinfo, &row, 1);
  }
  jpeg_finish_decompress(&cinfo);
  jpeg_destroy_decompress(&cinfo);
  return rgb;
}

TEST(JpegEncoderTest, SolidColourBlocksDecodeToTheirColours) {
  struct Rgb {
    int r, g, b;
  };
  // Three blocks across, two down: a swapped channel, a mirrored or
  // upside-down picture all put the wrong colour at some centre.
  const Rgb blocks[2][3] = {{{255, 0, 0}, {0, 255, 0}, {0, 0, 255}},
                            {{255, 255, 255}, {0, 0, 0}, {128, 128, 128}}};
  constexpr int kBlock = 32;
  Picture picture = BlankPicture(3 * kBlock, 2 * kBlock, 8, 0x77);
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      const Rgb& c = blocks[y / kBlock][x / kBlock];
      picture.Set(x, y, c.r, c.g, c.b);
    }
  }
  int width = 0, height = 0;
  const std::vector<unsigned char> rgb = DecodeRgb(Encode(picture, 90), &width, &height);
  ASSERT_EQ(width, picture.width);
  ASSERT_EQ(height, picture.height);
  constexpr int kTolerance = 6;
  for (int row = 0; row < 2; ++row) {
    for (int col = 0; col < 3; ++col) {
      const int x = col * kBlock + kBlock / 2;
      const int y = row * kBlock + kBlock / 2;
      const unsigned char* got = &rgb[(static_cast<size_t>(y) * width + x) * 3];
      const Rgb& want = blocks[row][col];
      SCOPED_TRACE("block " + std::to_string(row) + "," + std::to_string(col));
      EXPECT_NEAR(got[0], want.r, kTolerance) << "red";
      EXPECT_NEAR(got[1], want.g, kTolerance) << "green";
      EXPECT_NEAR(got[2], want.b, kTolerance) << "blue";
    }
  }
}

TEST(JpegEncoderTest, RefusesBadArgumentsAndOversizedPicturesWithoutEnding) {
  // One buffer large enough for every case, so a missing check shows as a
  // wrong result rather than a read past the end.
  const std::vector<unsigned char> pixels(static_cast<size_t>(kMaxJpegSide + 1) * 4, 0x80);
  const struct {
    int width, height, stride, quality;
    ErrorKind kind;
  } cases[] = {
      {kMaxJpegSide + 1, 1, (kMaxJpegSide + 1) * 4, 85, ErrorKind::kPageTooLarge},
      {1, kMaxJpegSide + 1, 4, 85, ErrorKind::kPageTooLarge},
      {0, 10, 0, 85, ErrorKind::kInvalidArgument},
      {10, 0, 40, 85, ErrorKind::kInvalidArgument},
      {-4, 10, 40, 85, ErrorKind::kInvalidArgument},
      {10, 10, 39, 85, ErrorKind::kInvalidArgument},
      {10, 10, 40, 0, ErrorKind::kInvalidArgument},
      {10, 10, 40, 101, ErrorKind::kInvalidArgument},
      {10, 10, 40, -85, ErrorKind::kInvalidArgument},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", stride " +
                 std::to_string(c.stride) + ", quality " + std::to_string(c.quality));
    auto result = EncodeJpeg(pixels.data(), c.width, c.height, c.stride, c.quality);
    ASSERT_FALSE(result.ok());
    EXPECT_EQ(result.error().kind, c.kind);
    EXPECT_FALSE(result.error().message.empty());
  }
  auto too_wide = EncodeJpeg(pixels.data(), kMaxJpegSide + 1, 1, (kMaxJpegSide + 1) * 4, 85);
  ASSERT_FALSE(too_wide.ok());
  EXPECT_NE(too_wide.error().message.find("65501 x 1"), std::string::npos)
      << too_wide.error().message;

  auto no_pixels = EncodeJpeg(nullptr, 10, 10, 40, 85);
  ASSERT_FALSE(no_pixels.ok());
  EXPECT_EQ(no_pixels.error().kind, ErrorKind::kInvalidArgument);
  // Still running, and still encoding.
  EXPECT_FALSE(Encode(SyntheticPicture(20, 20), 85).empty());
}

TEST(JpegEncoderTest, LibjpegsOwnErrorComesBackAsAnErrorAndPrintsNothing) {
  // Past this program's own size check, libjpeg itself rejects the picture in
  // jpeg_start_compress; its error must come back here through the error
  // manager instead of ending the process, also from the compressor of the
  // first strip when the picture is encoded in strips.
  const std::vector<unsigned char> pixels(static_cast<size_t>(kMaxJpegSide + 1) * 4, 0x80);
  const struct {
    int width, height, threads;
  } cases[] = {
      {kMaxJpegSide + 1, 1, 1},
      {1, kMaxJpegSide + 1, 1},
      {1, kMaxJpegSide + 1, 4},
  };
  // Twice: a failure leaves nothing behind that changes the next one.
  for (int repeat = 0; repeat < 2; ++repeat) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::to_string(c.width) + " x " + std::to_string(c.height) + ", " +
                   std::to_string(c.threads) + " threads, run " + std::to_string(repeat + 1));
      testing::internal::CaptureStderr();
      auto result = jpeg_internal::EncodeJpegWithoutSizeLimit(pixels.data(), c.width, c.height,
                                                              c.width * 4, 85, c.threads);
      EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
      ASSERT_FALSE(result.ok());
      EXPECT_EQ(result.error().kind, ErrorKind::kPageTooLarge);
      EXPECT_NE(result.error().detail.find("65500"), std::string::npos)
          << "libjpeg's message missing: " << result.error().detail;
    }
  }
  EXPECT_FALSE(Encode(SyntheticPicture(20, 20), 85).empty());
  EXPECT_FALSE(Encode(SyntheticPicture(20, 40), 85, 3).empty());
}

}  // namespace
}  // namespace tolvane
