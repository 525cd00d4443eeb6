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

Status RenderViewToJpeg(WebView* browser, const std::string& fileName, int sourceHeight,
                        int sourceWidth, int targetHeight, int targetWidth, std::uint8_t quality,
                        const ProgressFn& progress, StageTimes* times) {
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

  start = Clock::now();
  const PageBitmap& bitmap = target.value();
  auto jpeg = EncodeJpeg(bitmap.data(), bitmap.width(), bitmap.height(),
                         static_cast<int>(bitmap.stride()), quality);
  if (!jpeg.ok()) return jpeg.error();
  t.encode = Since(start);

  start = Clock::now();
  TOLVANE_TRY(WriteFileReplacing(fileName, jpeg.value().data(), jpeg.value().size()));
  t.write = Since(start);
  if (progress) progress(95);
  return Ok{};
}

}  // namespace tolvane
