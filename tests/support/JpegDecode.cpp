#include "tests/support/JpegDecode.h"

// jpeglib.h expects FILE and size_t to be declared before it.
// clang-format off
#include <cstddef>
#include <cstdio>
#include <jpeglib.h>
// clang-format on
#include <png.h>

#include <algorithm>
#include <csetjmp>
#include <fstream>
#include <iterator>
#include <string>

namespace tolvane::test {
namespace {

// libjpeg's error manager with the place to jump back to and the text of the
// error, or of the first warning (a truncated or damaged file only warns, and
// the rest of the picture would be grey). `pub` must stay first.
struct ErrorTrap {
  jpeg_error_mgr pub;
  std::jmp_buf jump;
  char message[JMSG_LENGTH_MAX];
  char warning[JMSG_LENGTH_MAX];
};

// The default would print the message and exit().
void OnError(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  (*info->err->format_message)(info, trap->message);
  std::longjmp(trap->jump, 1);
}

// Warnings are kept for the result instead of printed.
void OnMessage(j_common_ptr info) {
  auto* trap = reinterpret_cast<ErrorTrap*>(info->err);
  if (trap->warning[0] == '\0') (*info->err->format_message)(info, trap->warning);
}

// The libjpeg calls sit in these two functions, whose frames hold nothing
// with a destructor: the jump back on an error skips no clean-up. Each
// returns false when libjpeg failed.
bool Start(jpeg_decompress_struct* info, ErrorTrap* trap, const std::uint8_t* data,
           std::size_t size) {
  if (setjmp(trap->jump)) return false;
  jpeg_create_decompress(info);
  jpeg_mem_src(info, data, size);
  jpeg_read_header(info, TRUE);
  info->out_color_space = JCS_RGB;
  jpeg_start_decompress(info);
  return true;
}

bool ReadRows(jpeg_decompress_struct* info, ErrorTrap* trap, std::uint8_t* rgb) {
  if (setjmp(trap->jump)) return false;
  const std::size_t row_bytes = static_cast<std::size_t>(info->output_width) * 3;
  while (info->output_scanline < info->output_height) {
    JSAMPROW row = rgb + info->output_scanline * row_bytes;
    jpeg_read_scanlines(info, &row, 1);
  }
  jpeg_finish_decompress(info);
  return true;
}

std::array<std::uint16_t, 64> Table(const JQUANT_TBL& table) {
  std::array<std::uint16_t, 64> out{};
  std::copy(std::begin(table.quantval), std::end(table.quantval), out.begin());
  return out;
}

}  // namespace

Rgb DecodedJpeg::At(int x, int y) const {
  const std::size_t i = (static_cast<std::size_t>(y) * width + x) * 3;
  return Rgb{rgb[i], rgb[i + 1], rgb[i + 2]};
}

Rgb DecodedJpeg::Mean(int x, int y, int w, int h) const {
  long long sum[3] = {0, 0, 0};
  for (int yy = y; yy < y + h; ++yy) {
    for (int xx = x; xx < x + w; ++xx) {
      const Rgb c = At(xx, yy);
      sum[0] += c.r;
      sum[1] += c.g;
      sum[2] += c.b;
    }
  }
  const long long n = static_cast<long long>(w) * h;
  return Rgb{static_cast<std::uint8_t>((sum[0] + n / 2) / n),
             static_cast<std::uint8_t>((sum[1] + n / 2) / n),
             static_cast<std::uint8_t>((sum[2] + n / 2) / n)};
}

Result<DecodedJpeg> DecodeJpeg(std::span<const std::uint8_t> bytes) {
  if (bytes.empty()) return MakeError(ErrorKind::kInvalidArgument, "no bytes to decode");
  jpeg_decompress_struct info{};
  ErrorTrap trap{};
  info.err = jpeg_std_error(&trap.pub);
  trap.pub.error_exit = OnError;
  trap.pub.output_message = OnMessage;

  DecodedJpeg picture;
  bool ok = Start(&info, &trap, bytes.data(), bytes.size());
  if (ok) {
    for (const JQUANT_TBL* table : info.quant_tbl_ptrs) {
      if (table != nullptr) picture.quant_tables.push_back(Table(*table));
    }
    picture.width = static_cast<int>(info.output_width);
    picture.height = static_cast<int>(info.output_height);
    picture.rgb.resize(static_cast<std::size_t>(picture.width) * picture.height * 3);
    ok = ReadRows(&info, &trap, picture.rgb.data());
  }
  const long warnings = trap.pub.num_warnings;
  jpeg_destroy_decompress(&info);
  if (!ok) return MakeError(ErrorKind::kEncode, "not a JPEG libjpeg can read", trap.message);
  if (warnings > 0) return MakeError(ErrorKind::kEncode, "a damaged JPEG", trap.warning);
  return picture;
}

Result<DecodedJpeg> DecodeJpegFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in),
                                        std::istreambuf_iterator<char>()};
  if (bytes.empty()) {
    return MakeError(ErrorKind::kInvalidArgument, "no file or an empty one", path.string());
  }
  auto decoded = DecodeJpeg(bytes);
  if (!decoded.ok()) {
    Error error = decoded.error();
    error.detail = path.string() + ": " + error.detail;
    return error;
  }
  return decoded;
}

Result<DecodedJpeg> DecodePngFile(const std::filesystem::path& path) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) {
    return MakeError(ErrorKind::kEncode, "not a PNG libpng can read",
                     path.string() + ": " + image.message);
  }
  image.format = PNG_FORMAT_RGB;
  DecodedJpeg picture;
  picture.width = static_cast<int>(image.width);
  picture.height = static_cast<int>(image.height);
  picture.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, picture.rgb.data(), 0, nullptr)) {
    return MakeError(ErrorKind::kEncode, "libpng could not decode it",
                     path.string() + ": " + image.message);
  }
  return picture;
}

std::vector<std::array<std::uint16_t, 64>> StandardQuantTables(int quality) {
  jpeg_compress_struct info{};
  jpeg_error_mgr errors{};
  // Setting defaults and quality on a fresh object cannot fail.
  info.err = jpeg_std_error(&errors);
  jpeg_create_compress(&info);
  info.in_color_space = JCS_RGB;
  info.input_components = 3;
  jpeg_set_defaults(&info);
  jpeg_set_quality(&info, quality, TRUE);
  std::vector<std::array<std::uint16_t, 64>> tables;
  for (const JQUANT_TBL* table : info.quant_tbl_ptrs) {
    if (table != nullptr) tables.push_back(Table(*table));
  }
  jpeg_destroy_compress(&info);
  return tables;
}

}  // namespace tolvane::test
