#include "capture/RenderViewToJpeg.h"

#include <algorithm>
#include <cstring>

#include "base/Stopwatch.h"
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

Result<PageBitmap> FramePicture(const PageBitmap& picture, const PictureFrame& frame) {
  const int cw = frame.clip_width > 0 ? frame.clip_width : picture.width();
  const int ch = frame.clip_width > 0 ? frame.clip_height : picture.height();
  const int cx = frame.clip_width > 0 ? frame.clip_x : 0;
  const int cy = frame.clip_width > 0 ? frame.clip_y : 0;
  if (cx < 0 || cy < 0 || cw <= 0 || ch <= 0 || cx + cw > picture.width() ||
      cy + ch > picture.height()) {
    return MakeError(ErrorKind::kInvalidArgument, "그림에서 잘라 낼 부분이 그림 밖에 있습니다.",
                     std::to_string(cx) + "," + std::to_string(cy) + " " + std::to_string(cw) +
                         " x " + std::to_string(ch));
  }
  auto framed = TOLVANE_TRY(PageBitmap::Create(cw + 2 * frame.margin, ch + 2 * frame.margin));
  const uint32_t fill = 0xff000000u | frame.margin_color;
  for (int y = 0; y < framed.height(); ++y) {
    auto* row = reinterpret_cast<uint32_t*>(framed.Row(y));
    const bool inside = y >= frame.margin && y < frame.margin + ch;
    if (!inside) {
      std::fill(row, row + framed.width(), fill);
      continue;
    }
    std::fill(row, row + frame.margin, fill);
    std::memcpy(row + frame.margin,
                picture.Row(cy + y - frame.margin) + 4 * static_cast<size_t>(cx),
                4 * static_cast<size_t>(cw));
    std::fill(row + frame.margin + cw, row + framed.width(), fill);
  }
  return framed;
}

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
                        const ProgressFn& progress, StageTimes* times, PictureSink* sink,
                        const PictureFrame* frame) {
  if (browser == nullptr) {
    return MakeError(ErrorKind::kEngine, "그릴 웹 보기가 없습니다.");
  }
  StageTimes local;
  StageTimes& t = times ? *times : local;

  auto start = Clock::now();
  auto drawn = TOLVANE_TRY(browser->drawer().Draw(sourceWidth, sourceHeight));
  const int scale = browser->sizer().ScaleFactor();
  Result<PageBitmap> target = Stretch(std::move(drawn), targetWidth * scale, targetHeight * scale);
  if (target.ok() && frame != nullptr && !frame->empty()) {
    target = FramePicture(target.value(), *frame);
  }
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
