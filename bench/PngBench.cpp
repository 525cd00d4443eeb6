// PNG against JPEG: encodes the pixels of a captured page (read from a PNG
// file the command wrote) with EncodePng and with EncodeJpeg at quality 85,
// five times each, and prints the median times, the sizes and the ratio.
#include <png.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "codec/JpegEncoder.h"
#include "codec/PngEncoder.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr int kRuns = 5;

template <typename Encode>
std::pair<double, size_t> MedianMs(Encode encode) {
  std::vector<double> times;
  size_t size = 0;
  for (int i = 0; i < kRuns; ++i) {
    const auto start = Clock::now();
    auto bytes = encode();
    times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    if (!bytes.ok()) {
      std::fprintf(stderr, "encoding failed: %s\n", bytes.error().Describe().c_str());
      std::exit(1);
    }
    size = bytes.value().size();
  }
  std::sort(times.begin(), times.end());
  return {times[kRuns / 2], size};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s PICTURE.png\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::string file((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, file.data(), file.size())) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  // The capture's own layout: blue, green, red, a fourth byte.
  image.format = PNG_FORMAT_BGRA;
  std::vector<unsigned char> bgrx(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, bgrx.data(), 0, nullptr)) {
    std::fprintf(stderr, "%s: %s\n", argv[1], image.message);
    return 1;
  }
  const int width = static_cast<int>(image.width);
  const int height = static_cast<int>(image.height);
  const int stride = width * 4;
  const auto [jpeg_ms, jpeg_size] =
      MedianMs([&] { return tolvane::EncodeJpeg(bgrx.data(), width, height, stride, 85); });
  const auto [png_ms, png_size] =
      MedianMs([&] { return tolvane::EncodePng(bgrx.data(), width, height, stride); });
  std::printf("%d x %d: JPEG (quality 85) %.0f ms, %zu bytes; PNG %.0f ms, %zu bytes\n", width,
              height, jpeg_ms, jpeg_size, png_ms, png_size);
  std::printf("PNG takes %.2f times the JPEG encoder's time (median of %d; target at most 2)\n",
              png_ms / jpeg_ms, kRuns);
  return 0;
}
