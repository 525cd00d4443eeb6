/*
 * Draws a view into a bitmap, encodes that as JPEG in memory and then replaces the file on disk.
 * The file is touched last, so a failed draw or encode leaves it as it was. A failing step returns
 * at once through TOLVANE_TRY, and only the times of the steps before it are recorded.
 */
#include "capture/RenderViewToJpeg.h"

#include "base/Stopwatch.h"
#include "capture/Messages.h"
#include "codec/AtomicFile.h"
#include "codec/JpegEncoder.h"
#include "web_view/WebView.h"

namespace tolvane {

Status WriteJpegFile(const PageBitmap& picture, const std::string& fileName, int quality,
                     StageTimes* times) {
  auto start = Clock::now();
  const auto jpeg =
      TOLVANE_TRY(EncodeJpeg(picture.rows(), picture.width(), picture.height(), quality));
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
  if (targetWidth != sourceWidth || targetHeight != sourceHeight) {
    return messages::TargetSizeNotSource(sourceWidth, sourceHeight, targetWidth, targetHeight);
  }
  StageTimes local;
  // Without the caller's `times`, the local one takes the values and is dropped on return, so the
  // steps below need no null test.
  StageTimes& t = times ? *times : local;

  const auto start = Clock::now();
  const PageBitmap drawn = TOLVANE_TRY(browser->drawer().Draw(sourceWidth, sourceHeight));
  t.draw = Since(start);
  if (progress) progress(70);

  TOLVANE_TRY(WriteJpegFile(drawn, fileName, quality, &t));
  if (progress) progress(95);
  return Ok{};
}

}  // namespace tolvane
