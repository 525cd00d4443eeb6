#pragma once
// Draws the web view into a bitmap and writes it as a baseline JPEG file.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "platform/Result.h"

namespace tolvane {

class WebView;

// Reports a progress milestone (0 to 100).
using ProgressFn = std::function<void(int)>;

// How long each stage of a capture took, for the benchmark and the command line.
struct StageTimes {
  std::chrono::microseconds load{0};
  std::chrono::microseconds measure{0};
  std::chrono::microseconds draw{0};
  std::chrono::microseconds encode{0};
  std::chrono::microseconds write{0};
};

// Draws `browser`'s view (source size) into a bitmap, copies it to a bitmap of
// the target size, encodes that at `quality` and replaces `fileName` with the
// result. Reports 70 once drawn and copied and 95 once the file is on disk.
// Any failure is returned and leaves an existing file untouched.
Status RenderViewToJpeg(WebView* browser, const std::string& fileName, int sourceHeight,
                        int sourceWidth, int targetHeight, int targetWidth, std::uint8_t quality,
                        const ProgressFn& progress, StageTimes* times = nullptr);

}  // namespace tolvane
