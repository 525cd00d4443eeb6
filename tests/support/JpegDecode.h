#pragma once
// The tests' one JPEG decoder: libjpeg with an error manager that jumps back
// instead of exiting, so a corrupt or truncated file fails the test that reads
// it instead of ending the test program; and libpng's for PNG files, into the
// same shape.

#include <array>
#include <cstdint>
#include <filesystem>
#include <span>
#include <vector>

#include "base/Result.h"
#include "base/Rgb.h"

namespace tolvane::test {

// A decoded JPEG: RGB, rows top to bottom.
struct DecodedJpeg {
  int width = 0;
  int height = 0;
  std::vector<std::uint8_t> rgb;  // width * height * 3
  // libjpeg's quantisation tables of the file (index 0: luminance), in
  // natural (row-major) order; empty entries for tables the file lacks.
  std::vector<std::array<std::uint16_t, 64>> quant_tables;

  Rgb At(int x, int y) const;
  // The mean colour of the w x h rectangle at (x, y).
  Rgb Mean(int x, int y, int w, int h) const;
};

// Decodes JPEG bytes; the error says why when libjpeg cannot.
Result<DecodedJpeg> DecodeJpeg(std::span<const std::uint8_t> bytes);
// Decodes the file at `path` the same way.
Result<DecodedJpeg> DecodeJpegFile(const std::filesystem::path& path);

// Decodes a PNG file with libpng into the same shape (no quantisation
// tables); the error says why when libpng cannot.
Result<DecodedJpeg> DecodePngFile(const std::filesystem::path& path);

// The quantisation tables libjpeg makes for `quality` with the standard
// tables (luminance, chrominance), in natural order: what a file encoded at
// that quality carries.
std::vector<std::array<std::uint16_t, 64>> StandardQuantTables(int quality);

}  // namespace tolvane::test
