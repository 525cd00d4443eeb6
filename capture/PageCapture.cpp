#include "capture/PageCapture.h"

#include <algorithm>
#include <optional>

#include "platform/InputBlocker.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

using Clock = std::chrono::steady_clock;

std::chrono::microseconds Since(Clock::time_point start) {
  return std::chrono::duration_cast<std::chrono::microseconds>(Clock::now() - start);
}

// How many times a page may send the view on to another once loaded.
constexpr int kMaxPageHops = 5;
// How long a load the page has asked for gets to start.
constexpr std::chrono::milliseconds kLeaveStartWait{300};

std::string SizeText(long long width, long long height) {
  return std::to_string(width) + " x " + std::to_string(height) + " 픽셀";
}

// Waits until `deadline` for the load to finish; `limit` is the whole time
// the page was given, for the message.
Status WaitForPage(WebView& wb, Clock::time_point deadline, std::chrono::milliseconds limit) {
  // The engine reports progress as events; the loop sleeps until one arrives.
  const auto left = std::max(std::chrono::milliseconds(0),
                             std::chrono::duration_cast<std::chrono::milliseconds>(
                                 deadline - Clock::now()));
  const WaitOutcome outcome = WaitUntil(
      [&wb] { return wb.GetReadyState() == ReadyState::kComplete || wb.load_error().has_value(); },
      left, &wb.cancel_token());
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
    // Both sides, even when the page does not follow the first (its
    // process may have ended): the view's size is ours to give back.
    Status status = wb_.SetHeight(height_, AfterResize::kLayout);
    Status width_status = wb_.SetWidth(width_, AfterResize::kLayout);
    if (status.ok()) status = std::move(width_status);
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
  const auto deadline = start + options.load_limit;
  auto set_styles = [&wb]() -> Status {
    return wb.SetBodyStyles({{"overflow-x", "hidden"}, {"overflow-y", "hidden"}, {"border", "none"}});
  };
  // The engine starts what a page's script asks for while it loads
  // (location.replace, a redirecting page) only once the load has finished;
  // it has begun by the time the styles are set, and the page it leads to is
  // the one captured. From then on the page stays where it is.
  for (int hops = 0;; ++hops) {
    TOLVANE_TRY(WaitForPage(wb, deadline, options.load_limit));
    const Status styled = set_styles();
    if (wb.page_leaving()) {
      // Asked for, not started yet; a frame's load never starts here.
      WaitUntil([&wb] { return wb.GetReadyState() != ReadyState::kComplete; },
                kLeaveStartWait, &wb.cancel_token());
    }
    if (wb.GetReadyState() == ReadyState::kComplete) {
      TOLVANE_TRY(styled);
      break;
    }
    if (hops == kMaxPageHops) {
      // It would go on while the next page loads: its process goes.
      wb.AbandonPage();
      return MakeError(ErrorKind::kLoadFailed, "페이지가 다른 주소로 끝없이 넘어갑니다.",
                       std::to_string(hops) + " pages");
    }
  }
  wb.HoldPage();
  report.times.load = Since(start);
  progress(30);

  start = Clock::now();

  // Once the capture is over, successful or not, the view leaves the page:
  // nothing the page left running may take over the next capture's load.
  struct Leaver {
    WebView& wb;
    ~Leaver() {
      if (!wb.cancel_token().cancelled()) wb.LeavePage();
    }
  } leaver{wb};
  // From enlarging the view to giving its size back, no user input reaches the
  // window: the view is briefly huge, and nothing may act on it meanwhile.
  InputBlocker no_input;
  SizeRestorer restorer(wb);
  if (options.viewport_width > 0) {
    TOLVANE_TRY(wb.SetWidth(options.viewport_width, AfterResize::kLayout));
  }
  // The height is measured while the view keeps its width, then the width
  // after the height has changed; first make sure the page has the view's
  // size, whatever the view went through before.
  TOLVANE_TRY(wb.WaitForSize());
  auto body_height = wb.GetBodyExtent(BodyExtent::kScrollHeight);
  if (!body_height.ok()) return body_height.error();
  const long long height = static_cast<long long>(body_height.value()) + kPageMargin;
  if (auto too_large = CheckPictureSize(wb.Width(), height)) return *too_large;
  // The width as the page stands is a first measure: a page too large with it
  // is refused before the view grows to the page's height.
  auto first_width = wb.GetBodyExtent(BodyExtent::kScrollWidth);
  if (!first_width.ok()) return first_width.error();
  if (auto too_large = CheckPictureSize(
          std::max<long long>(wb.Width(), first_width.value() + kPageMargin), height)) {
    return *too_large;
  }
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

  // The picture is on disk: a page process that ends now does not undo that.
  // The view is given its size back either way; only the wait for the page
  // to follow it can fail.
  (void)restorer.Restore();
  progress(100);
  return report;
}

}  // namespace tolvane
