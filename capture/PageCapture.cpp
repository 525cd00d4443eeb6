#include "capture/PageCapture.h"

#include <optional>

#include "platform/InputBlocker.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

std::string SizeText(long long width, long long height) {
  return std::to_string(width) + " x " + std::to_string(height) + " 픽셀";
}

Status WaitForPage(WebView& wb, std::chrono::milliseconds limit) {
  // The engine reports progress as events; the loop sleeps until one arrives.
  const WaitOutcome outcome = WaitUntil(
      [&wb] { return wb.GetReadyState() == ReadyState::kComplete || wb.load_error().has_value(); },
      limit, &wb.cancel_token());
  if (outcome == WaitOutcome::kCancelled) {
    return MakeError(ErrorKind::kCancelled, "작업이 취소되었습니다.");
  }
  if (wb.load_error()) return *wb.load_error();
  if (outcome == WaitOutcome::kTimedOut) {
    // The page may be stuck in a script, and its process would take the next
    // load with it; it goes, and the next load starts a fresh one.
    wb.AbandonPage();
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(limit).count();
    return MakeError(ErrorKind::kTimeout,
                     "페이지를 " + std::to_string(seconds) + "초 안에 다 불러오지 못했습니다.");
  }
  return Ok{};
}

// Gives the view back the size it had before the capture, whatever happened.
class SizeRestorer {
 public:
  explicit SizeRestorer(WebView& wb) : wb_(wb), height_(wb.Height()), width_(wb.Width()) {}
  ~SizeRestorer() {
    if (!done_) (void)Restore();
  }
  Status Restore() {
    done_ = true;
    if (wb_.Height() == height_ && wb_.Width() == width_) return Ok{};
    // Restoring must not be cut short by a cancel: the view has to shrink.
    const bool cancelled = wb_.cancel_token().cancelled();
    wb_.cancel_token().Reset();
    Status status = wb_.SetHeight(height_, AfterResize::kLayout);
    if (status.ok()) status = wb_.SetWidth(width_, AfterResize::kLayout);
    if (cancelled) wb_.cancel_token().Cancel();
    return status;
  }

 private:
  WebView& wb_;
  int height_;
  int width_;
  bool done_ = false;
};

}  // namespace

std::optional<Error> CheckPictureSize(long long width, long long height) {
  if (width > kMaxJpegSide || height > kMaxJpegSide) {
    return MakeError(ErrorKind::kPageTooLarge,
                     "페이지가 너무 커서 JPEG로 저장할 수 없습니다: " + SizeText(width, height) +
                         " (한 변은 65,500 픽셀까지입니다).");
  }
  if (width > kMaxSnapshotSide) {
    return MakeError(ErrorKind::kPageTooLarge,
                     "페이지가 너무 넓어 그릴 수 없습니다: " + SizeText(width, height) +
                         " (너비는 32,767 픽셀까지입니다).");
  }
  if (width * height > kMaxPicturePixels) {
    return MakeError(ErrorKind::kPageTooLarge,
                     "페이지가 너무 커서 메모리에 담을 수 없습니다: " + SizeText(width, height) +
                         ".");
  }
  return std::nullopt;
}

Result<CaptureReport> CapturePage(WebView& wb, const std::string& address,
                                  const std::string& fileName, const CaptureCallbacks& callbacks,
                                  const CaptureOptions& options) {
  auto progress = [&callbacks](int position) {
    if (callbacks.progress) callbacks.progress(position);
  };
  CaptureReport report;

  progress(10);
  auto start = Clock::now();
  TOLVANE_TRY(wb.Navigate(address));
  TOLVANE_TRY(WaitForPage(wb, options.load_limit));
  report.times.load = Since(start);
  progress(30);

  start = Clock::now();
  TOLVANE_TRY(wb.SetBodyStyle("overflow-x", "hidden"));
  TOLVANE_TRY(wb.SetBodyStyle("overflow-y", "hidden"));
  TOLVANE_TRY(wb.SetBodyStyle("border", "none"));

  // From enlarging the view to giving its size back, no user input reaches the
  // window: the view is briefly huge, and nothing may act on it meanwhile.
  InputBlocker no_input;
  SizeRestorer restorer(wb);
  if (options.layout_width > 0) {
    TOLVANE_TRY(wb.SetWidth(options.layout_width, AfterResize::kLayout));
  }
  // The height is measured while the view keeps its width, then the width
  // after the height has changed; first make sure the page has the view's
  // size, whatever the view went through before.
  TOLVANE_TRY(wb.WaitForSize());
  auto body_height = wb.GetBodyExtent(BodyExtent::kScrollHeight);
  if (!body_height.ok()) return body_height.error();
  const long long height = static_cast<long long>(body_height.value()) + kPageMargin;
  if (auto too_large = CheckPictureSize(wb.Width(), height)) return *too_large;
  TOLVANE_TRY(wb.SetHeight(static_cast<int>(height), AfterResize::kLayout));

  auto body_width = wb.GetBodyExtent(BodyExtent::kScrollWidth);
  if (!body_width.ok()) return body_width.error();
  const long long width = static_cast<long long>(body_width.value()) + kPageMargin;
  if (auto too_large = CheckPictureSize(width, height)) return *too_large;
  TOLVANE_TRY(wb.SetWidth(static_cast<int>(width), AfterResize::kContent));
  report.times.measure = Since(start);
  progress(50);

  report.width = wb.Width();
  report.height = wb.Height();
  const int quality = callbacks.quality ? callbacks.quality() : 85;
  TOLVANE_TRY(RenderViewToJpeg(&wb, fileName, wb.Height(), wb.Width(), wb.Height(), wb.Width(),
                               static_cast<std::uint8_t>(quality), callbacks.progress,
                               &report.times, options.sink));

  TOLVANE_TRY(restorer.Restore());
  progress(100);
  return report;
}

}  // namespace tolvane
