#include "capture/RenderViewToJpeg.h"

#include "capture/AtomicFile.h"
#include "capture/JpegEncoder.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// Nearest-neighbour copy of `source` into a bitmap of the target size. The
// capture always asks for equal sizes, where the source itself is the target
// and nothing is copied.
Result<PageBitmap> Stretch(PageBitmap source, int width, int height) {
  if (source.width() == width && source.height() == height) return source;
  auto target = PageBitmap::Create(width, height);
  if (!target.ok()) return target.error();
  for (int y = 0; y < height; ++y) {
    const int sy = static_cast<int>(static_cast<long long>(y) * source.height() / height);
    const auto* from = reinterpret_cast<const uint32_t*>(source.Row(sy));
    auto* to = reinterpret_cast<uint32_t*>(target.value().Row(y));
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
  auto jpeg = EncodeJpeg(picture.data(), picture.width(), picture.height(),
                         static_cast<int>(picture.stride()), quality);
  if (!jpeg.ok()) return jpeg.error();
  if (times) times->encode = Since(start);

  start = Clock::now();
  TOLVANE_TRY(WriteFileReplacing(fileName, jpeg.value().data(), jpeg.value().size()));
  if (times) times->write = Since(start);
  return Ok{};
}

Status RenderViewToJpeg(WebView* browser, const std::string& fileName, int sourceHeight,
                        int sourceWidth, int targetHeight, int targetWidth, std::uint8_t quality,
                        const ProgressFn& progress, StageTimes* times, PictureSink* sink) {
  if (browser == nullptr) {
    return MakeError(ErrorKind::kEngine, "그릴 웹 보기가 없습니다.");
  }
  StageTimes local;
  StageTimes& t = times ? *times : local;

  auto start = Clock::now();
  auto drawn = browser->Draw(sourceWidth, sourceHeight);
  if (!drawn.ok()) return drawn.error();
  auto target = Stretch(std::move(drawn).value(), targetWidth, targetHeight);
  if (!target.ok()) return target.error();
  t.draw = Since(start);
  if (progress) progress(70);

  if (sink != nullptr) {
    sink->Take(std::move(target).value(), fileName, quality);
    return Ok{};
  }
  TOLVANE_TRY(WriteJpegFile(target.value(), fileName, quality, &t));
  if (progress) progress(95);
  return Ok{};
}

}  // namespace tolvane
