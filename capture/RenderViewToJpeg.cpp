#include "capture/RenderViewToJpeg.h"

#include <algorithm>
#include <cstring>

#include "base/Stopwatch.h"
#include "capture/Messages.h"
#include "codec/AtomicFile.h"
#include "codec/JpegEncoder.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

// Nearest-neighbour copy of `source` into a bitmap of the target size. The
// capture always asks for equal sizes, where the source itself is the target
// and nothing is copied.
Result<PageBitmap> Stretch(PageBitmap source, int width, int height) {
  if (source.width() == width && source.height() == height) return source;
  auto target = TOLVANE_TRY(PageBitmap::Create(width, height));
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * source.height() / height);
    const auto* from = reinterpret_cast<const uint32_t*>(source.Row(sy));
    auto* to = reinterpret_cast<uint32_t*>(target.Row(y));
    for (int x = 0; x < width; ++x) {
      to[x] = from[static_cast<long long>(x) * source.width() / width];
    }
  }
  return target;
}

}  // namespace

Status WriteJpegFile(const PageBitmap& picture, const std::string& fileName, int quality,
                     StageTimes* times) {
  auto start = Clock::now();
  const auto jpeg = TOLVANE_TRY(EncodeJpeg(picture.data(), picture.width(), picture.height(),
                                           static_cast<int>(picture.stride()), quality));
  if (times) times->encode = Since(start);

  start = Clock::now();
  TOLVANE_TRY(WriteFileReplacing(fileName, jpeg.data(), jpeg.size()));
  if (times) times->write = Since(start);
  return Ok{};
}

Status RenderViewToJpeg(WebView* browser, const std::string& fileName, int sourceHeight,
                        int sourceWidth, int targetHeight, int targetWidth, int quality,
                        const ProgressFn& progress, StageTimes* times) {
  if (browser == nullptr) {
    return messages::NoViewToDraw();
  }
  StageTimes local;
  StageTimes& t = times ? *times : local;

  const auto start = Clock::now();
  auto drawn = TOLVANE_TRY(browser->drawer().Draw(sourceWidth, sourceHeight));
  const int scale = browser->sizer().ScaleFactor();
  const PageBitmap target =
      TOLVANE_TRY(Stretch(std::move(drawn), targetWidth * scale, targetHeight * scale));
  t.draw = Since(start);
  if (progress) progress(70);

  TOLVANE_TRY(WriteJpegFile(target, fileName, quality, &t));
  if (progress) progress(95);
  return Ok{};
}

}  // namespace tolvane
