#include "capture/PageCapture.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <utility>

#include "base/Stopwatch.h"
#include "capture/Messages.h"
#include "platform/InputBlocker.h"
#include "web_view/Messages.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

// How many times a page may send the view on to another once loaded.
constexpr int kMaxPageHops = 5;
// Loads of an address whose connection the engine gave up under it.
constexpr int kCutOffAttempts = 5;
// How long a load the page has asked for gets to start.
constexpr std::chrono::milliseconds kLeaveStartWait{300};
// How often the extent is read again after a change of size, before the
// page counts as settled: a page that reflows at its new width, or whose
// resize handlers restyle it, gets this many rounds.
constexpr int kMaxMeasureRounds = 4;
// How many viewports down a reader is taken through a page that listens for
// its scrolling, at most.
constexpr int kMaxScrollSteps = 200;
// Content outside the body by less than this (a child's margin collapsing
// through it) is no reason to measure the document instead of the body.
constexpr int kOutsideBodySlack = 64;
// A page whose content height and widest box differ by no more than this
// between two widths of the view is laid out at a width of its own: the
// difference is the rounding of fractional lengths.
constexpr int kShapeSlack = 2;

// The rule a picture is measured by, and the margin it adds.
struct Rule {
  Measure measure = Measure::kWindow;
  int margin = 0;
};

// Waits until `deadline` for the load to finish; `limit` is the whole time
// the page was given, for the message.
Status WaitForPage(WebView& wb, Clock::time_point deadline, std::chrono::milliseconds limit) {
  // The engine reports progress as events; the loop sleeps until one arrives.
  const WaitOutcome outcome = WaitUntil(
      [&wb] {
        return wb.load().ready_state() == ReadyState::kComplete || wb.load().error().has_value();
      },
      TimeLeft(deadline), &wb.cancel_token());
  if (outcome == WaitOutcome::kCancelled) return CancelledError();
  if (wb.load().error()) {
    if (auto redirected = wb.LocalFileRedirectError()) return *redirected;
    return *wb.load().error();
  }
  if (outcome == WaitOutcome::kTimedOut) {
    // The page may be stuck in a script, and its process would take the next
    // load with it; it goes, and the next load starts a fresh one.
    wb.AbandonPage();
    return messages::LoadTimedOut(std::chrono::duration_cast<std::chrono::seconds>(limit).count());
  }
  return Ok{};
}

// Loads the address and holds the page that it ends on: the engine starts
// what a page's script asks for while it loads (location.replace, a
// redirecting page) only once the load has finished; it has begun by the
// time the styles are set, and the page it leads to is the one captured.
// From then on the page stays where it is. The body loses its scroll bars
// and border on the way.
Status LoadAndHold(WebView& wb, const std::string& address, const CaptureOptions& options) {
  const auto deadline = Clock::now() + options.load_limit;
  auto load = [&] {
    return options.html ? wb.LoadHtml(*options.html, address) : wb.Navigate(address);
  };
  TOLVANE_TRY(load());
  Status loaded = WaitForPage(wb, deadline, options.load_limit);
  for (int attempt = 1; !loaded.ok(); ++attempt) {
    // Once in a while the engine commits an empty page in place of the
    // address, or cuts the address's load off: an empty page that the last
    // capture's leaving asked for, kept pending by the page process when the
    // page sent itself elsewhere as it was left. Its next loads in that
    // process can fare the same, so the process goes and a fresh one loads
    // the address (a port the engine refuses fails the same way again).
    const bool empty_page = wb.load().ended_on_empty_page() && attempt == 1;
    // Or the connection it opened ahead of the load was given up under it
    // (a refused certificate); each load opens its own, and the race that
    // cut this one off comes about one load in five under load.
    const bool cut_off = wb.load().connection_cut_off() && attempt < kCutOffAttempts;
    if (!empty_page && !cut_off) break;
    if (empty_page) wb.AbandonPage();
    TOLVANE_TRY(load());
    loaded = WaitForPage(wb, deadline, options.load_limit);
  }
  TOLVANE_TRY(loaded);
  for (int hops = 0;; ++hops) {
    if (hops > 0) TOLVANE_TRY(WaitForPage(wb, deadline, options.load_limit));
    const Status styled = wb.layout().SetBodyStyles(
        {{"overflow-x", "hidden"}, {"overflow-y", "hidden"}, {"border", "none"}});
    if (wb.load().page_leaving()) {
      // Asked for, not started yet; a frame's load never starts here.
      WaitUntil([&wb] { return wb.load().ready_state() != ReadyState::kComplete; }, kLeaveStartWait,
                &wb.cancel_token());
    }
    if (wb.load().ready_state() == ReadyState::kComplete) {
      TOLVANE_TRY(styled);
      break;
    }
    if (hops == kMaxPageHops) {
      // It would go on while the next page loads: its process goes.
      wb.AbandonPage();
      return messages::EndlessRedirects(hops);
    }
  }
  wb.HoldPage();
  // What the page fetches after its load event is part of it.
  return wb.WaitForLateLoads(wb.limits().content);
}

// Gives the view back the size it had before the capture, whatever happened.
class SizeRestorer {
 public:
  explicit SizeRestorer(WebView& wb) : SizeRestorer(wb, wb.sizer().Width(), wb.sizer().Height()) {}
  SizeRestorer(WebView& wb, int width, int height) : wb_(wb), height_(height), width_(width) {}
  ~SizeRestorer() {
    if (!done_) (void)Restore();
  }
  // The view keeps the size it has when this goes.
  void Dismiss() { done_ = true; }
  // `after`: what the resize waits for.
  Status Restore(AfterResize after = AfterResize::kLayout) {
    done_ = true;
    if (wb_.sizer().Height() == height_ && wb_.sizer().Width() == width_) return Ok{};
    // Restoring must not be cut short by a cancel: the view has to shrink.
    const bool cancelled = wb_.cancel_token().cancelled();
    wb_.cancel_token().Reset();
    // Both sides in one change, before anything waits for the page (its
    // process may have ended): the view's size is ours to give back.
    Status status = wb_.sizer().SetSize(width_, height_, after);
    if (cancelled) wb_.cancel_token().Cancel();
    return status;
  }

 private:
  WebView& wb_;
  int height_;
  int width_;
  bool done_ = false;
};

// The body's extent, or the document's where content lies outside the body
// (an absolutely placed wrapper, a pane opened out over a body of no
// height) and overflows the viewport.
int ContentHeight(const PageExtent& e) {
  if (e.doc_height > e.view_height &&
      e.doc_height > e.body_height + e.body_margin_v + kOutsideBodySlack) {
    return e.doc_height;
  }
  return e.body_height;
}
int ContentWidth(const PageExtent& e) {
  if (e.doc_width > e.view_width &&
      e.doc_width > e.body_width + e.body_margin_h + kOutsideBodySlack) {
    return e.doc_width;
  }
  return e.body_width;
}

// The view's size for the page's picture, in CSS pixels.
// The view's size for the page's picture, and the picture's width, in CSS
// pixels: wider than the view where the page scrolls sideways past it.
struct ViewSize {
  long long width = 0;
  long long height = 0;
  long long picture_width = 0;
  bool operator==(const ViewSize&) const = default;
};

ViewSize WantedSize(const PageExtent& e, const Rule& rule) {
  if (rule.measure == Measure::kDocument) {
    // The view keeps the layout viewport's width: widening it would lay the
    // whole page out anew at another width. The picture holds what the page
    // scrolls to sideways beyond it (a wide table), drawn in columns of the
    // view's width, unless the page keeps its viewport from scrolling
    // sideways.
    // A page that does not scroll is one viewport high, whatever overflows.
    if (!e.scrolls) return {e.view_width, e.view_height, e.view_width};
    const long long picture_width =
        e.scrolls_x ? std::max(e.doc_width, e.view_width) : e.view_width;
    return {e.view_width, std::max(e.doc_height, e.view_height), picture_width};
  }
  const long long width = ContentWidth(e) + static_cast<long long>(rule.margin);
  return {width, ContentHeight(e) + static_cast<long long>(rule.margin), width};
}

// True when the page's layout follows the view's width: between the layout
// viewport it loaded in and the view at `width` x `height`, its content's
// height or its widest box changed. The view is left at that size. Each
// reading waits for the page to have the view's size in the same call.
Result<bool> FollowsViewWidth(WebView& wb, int width, int height) {
  const PageShape wide =
      TOLVANE_TRY(wb.layout().GetPageShape(wb.sizer().Width(), wb.sizer().Height()));
  TOLVANE_TRY(wb.sizer().SetSize(width, height, AfterResize::kAllocation));
  const PageShape narrow = TOLVANE_TRY(wb.layout().GetPageShape(width, height));
  // Without a body the capture fails the way the window's rule says.
  if (!wide.extent.has_body() || !narrow.extent.has_body()) return false;
  return std::abs(ContentHeight(wide.extent) - ContentHeight(narrow.extent)) > kShapeSlack ||
         std::abs(wide.widest_box - narrow.widest_box) > kShapeSlack;
}

// Makes `call` into the page at the view's size: given the viewport it
// first waits for in the same call, where the page has yet to be seen laid
// out at that size, which is noted once the call has seen it.
template <typename Call>
auto AtViewSize(WebView& wb, Call call) -> decltype(call(std::optional<std::pair<int, int>>{})) {
  const auto unseen = TOLVANE_TRY(wb.sizer().UnseenViewport());
  auto answer = TOLVANE_TRY(call(unseen));
  if (unseen) wb.sizer().NoteLaidOut();
  return answer;
}

// The page's extent at the view's size, seen laid out at it in the same call.
Result<PageExtent> ExtentAtViewSize(WebView& wb) {
  return AtViewSize(wb, [&wb](auto viewport) { return wb.layout().GetPageExtent(viewport); });
}

// Reads the page's extent (or takes `first`, one just read); a page that
// reacts to its size by script first gets its handlers run, and is read until
// two readings agree.
Result<PageExtent> ReadSettled(WebView& wb, bool reacts,
                               std::optional<PageExtent> first = std::nullopt) {
  PageExtent extent = first ? *first : TOLVANE_TRY(ExtentAtViewSize(wb));
  if (!extent.has_body()) return messages::NoBody();
  for (int round = 0; reacts && round < kMaxMeasureRounds; ++round) {
    TOLVANE_TRY(wb.layout().LetPageReact());
    const PageExtent again = TOLVANE_TRY(wb.layout().GetPageExtent());
    if (again == extent) break;
    extent = again;
  }
  return extent;
}

// Measures the page as its options say and gives the view the page's whole
// extent. The window's rule reads the height while the view keeps its width,
// then the width at the new height, then the height again at the final width
// for pages that reflow. The document's rule reads the document's extent at
// the layout viewport's width.
Result<ViewSize> MeasureAndEnlarge(WebView& wb, const Rule& rule, const CaptureOptions& options,
                                   int scale) {
  // First make sure the page has the view's size, whatever the view went
  // through before; then keep what depends on that size as it is.
  if (rule.measure == Measure::kDocument && options.viewport_only) {
    TOLVANE_TRY(wb.sizer().WaitForSize());
    // The first screen, as a browser window shows the page: the view stays
    // the layout viewport, nothing is opened out; what moves is brought to
    // rest.
    TOLVANE_TRY(wb.layout().SettleAnimations());
    const int width = wb.sizer().Width();
    const int height = wb.sizer().Height();
    const int edge = 2 * rule.margin;
    TOLVANE_TRY(CheckPictureSize((width + edge) * scale, (height + edge) * scale, options.max_side,
                                 options.max_side_format));
    return ViewSize{width, height, width};
  }
  // Animations end (or hold) before the page is measured too: an element
  // sliding or turning takes room on its way.
  // The page is seen at the view's size in the same call.
  const PreparedPage prepared = TOLVANE_TRY(
      AtViewSize(wb, [&wb](auto viewport) { return wb.layout().PrepareToEnlarge(viewport); }));
  const bool reacts = prepared.reacts;
  const int edge = rule.measure == Measure::kDocument ? 2 * rule.margin : 0;
  // A part of the page (an element's box, a rectangle) is held to the
  // format's side once it is known; the whole view only to what can be drawn.
  const bool part = !options.selector.empty() || options.clip.has_value();
  auto check = [&](ViewSize size) {
    return CheckPictureSize((size.picture_width + edge) * scale, (size.height + edge) * scale,
                            part ? 0 : options.max_side, options.max_side_format);
  };

  PageExtent extent = TOLVANE_TRY(ReadSettled(wb, reacts, prepared.extent));
  ViewSize wanted = WantedSize(extent, rule);
  ViewSize size{wb.sizer().Width(), wanted.height, wb.sizer().Width()};
  if (rule.measure == Measure::kWindow) {
    // The width the page has as it stands is a first measure of the
    // picture's: a page too large with it is refused, with the size of the
    // picture it would make, before the view grows to the page's height.
    const long long widest = std::max(size.width, wanted.width);
    TOLVANE_TRY(check({widest, size.height, widest}));
    // The page is seen laid out at the new height as it is read.
    TOLVANE_TRY(wb.sizer().SetHeight(static_cast<int>(size.height), AfterResize::kAllocation));
    extent = TOLVANE_TRY(ReadSettled(wb, reacts));
    size.width = WantedSize(extent, rule).width;
    size.picture_width = size.width;
  } else {
    size.width = wanted.width;
    size.picture_width = wanted.picture_width;
  }
  for (int round = 0;; ++round) {
    TOLVANE_TRY(check(size));
    TOLVANE_TRY(wb.sizer().SetSize(static_cast<int>(size.width), static_cast<int>(size.height),
                                   AfterResize::kContent));
    // The page's scripts see a reader scroll through it at every size it
    // is given: what they show as it comes into view is in the picture.
    // What that brings is waited for as after a resize.
    // A walk that took no step read the extent on its way.
    const ScrollWalk walk = TOLVANE_TRY(wb.layout().ScrollThrough(kMaxScrollSteps));
    if (walk.steps > 0) {
      TOLVANE_TRY(wb.layout().SettleAnimations());
      TOLVANE_TRY(wb.sizer().SetSize(static_cast<int>(size.width), static_cast<int>(size.height),
                                     AfterResize::kContent));
    }
    extent = TOLVANE_TRY(ReadSettled(wb, reacts, walk.extent));
    wanted = WantedSize(extent, rule);
    if (rule.measure == Measure::kWindow) {
      // The window's rule keeps the width it measured; only the height
      // follows a reflow at that width. Content exactly as high as the view
      // is sized by it (a frameset, a body of min-height:100%) and would
      // grow with every enlargement: it keeps the height it has.
      wanted.width = size.width;
      wanted.picture_width = size.width;
      if (std::abs(ContentHeight(extent) - extent.view_height) <= 1) wanted.height = size.height;
    }
    if (wanted == size || round + 1 == kMaxMeasureRounds) break;
    size = wanted;
  }
  return size;
}

// The frame that cuts the picture to the selector's element or the clip's
// rectangle and adds the document rule's margin, in device pixels.
Result<PictureFrame> FrameFor(WebView& wb, const Rule& rule, const CaptureOptions& options,
                              const ViewSize& size, int scale) {
  PictureFrame frame;
  if (rule.measure == Measure::kDocument && rule.margin > 0) {
    // The margin is the page's own background, or nothing with the view's
    // background left out.
    frame.margin = rule.margin * scale;
    frame.margin_transparent = options.transparent;
    if (!options.transparent) {
      frame.margin_color = TOLVANE_TRY(wb.layout().GetPageExtent()).background;
    }
  }
  const std::string& selector = options.selector;
  std::optional<PageBox> box;
  if (options.clip) {
    const CssRect& clip = *options.clip;
    if (clip.x >= size.picture_width || clip.y >= size.height) {
      return messages::ClipOutsidePage(clip.x, clip.y, clip.width, clip.height, size.picture_width,
                                       size.height);
    }
    // A rectangle that runs past the page keeps the part on it.
    box = PageBox{double(clip.x), double(clip.y), double(clip.width), double(clip.height)};
  } else if (!selector.empty()) {
    box = TOLVANE_TRY(wb.layout().GetElementBox(selector));
    if (!box) return messages::SelectorMissing(selector);
  } else {
    return frame;
  }
  // The box in whole device pixels, inside the picture. The engine paints a
  // box at a fractional place from its edges rounded to device pixels, so
  // those are its pixels (flooring the top of a box at 10.5 gave a row of
  // what lies above it).
  const double width = double(size.picture_width * scale);
  const double height = double(size.height * scale);
  const double left = std::clamp(std::round(box->x * scale), 0.0, width);
  const double top = std::clamp(std::round(box->y * scale), 0.0, height);
  const double right = std::clamp(std::round((box->x + box->width) * scale), 0.0, width);
  const double bottom = std::clamp(std::round((box->y + box->height) * scale), 0.0, height);
  if (right - left < 1 || bottom - top < 1) {
    if (options.clip) {
      return messages::ClipOutsidePage(options.clip->x, options.clip->y, options.clip->width,
                                       options.clip->height, size.picture_width, size.height);
    }
    return messages::SelectorEmpty(selector);
  }
  frame.clip_x = static_cast<int>(left);
  frame.clip_y = static_cast<int>(top);
  frame.clip_width = static_cast<int>(right - left);
  frame.clip_height = static_cast<int>(bottom - top);
  return frame;
}

}  // namespace

Status CheckPictureSize(long long width, long long height, int max_side, const char* format) {
  if (max_side > 0 && (width > max_side || height > max_side)) {
    return messages::PageTooLarge(width, height, max_side, format);
  }
  if (width > kMaxSnapshotSide) return messages::PageTooWide(width, height);
  if (width * height > kMaxPicturePixels) return messages::PageTooLargeForMemory(width, height);
  return Ok{};
}

// What a capture holds from the loaded page on, let go in reverse order: the
// view's size given back, input let through again, the page left.
struct PageCapture::Held {
  // Once the capture is over, successful or not, the view leaves the page:
  // nothing the page left running may take over the next capture's load.
  // The empty page loads while the picture is encoded; the next load waits
  // for it. A cancelled capture leaves that to whoever cancelled it.
  struct Leaver {
    WebView& wb;
    bool done = false;
    ~Leaver() { Leave(); }
    void Leave() {
      if (!std::exchange(done, true) && !wb.cancel_token().cancelled()) wb.LeavePage();
    }
  };
  // `width` x `height`: the size the view gets back.
  Held(WebView& wb, int width, int height) : leaver{wb}, restorer(wb, width, height) {}

  Leaver leaver;
  // From measuring the page to giving the view its size back, no user input
  // reaches the window: the view is briefly huge, and nothing may act on it
  // meanwhile.
  InputBlocker no_input;
  SizeRestorer restorer;
};

PageCapture::PageCapture(WebView& wb, const CaptureOptions& options, ProgressFn progress)
    : wb_(wb), options_(options), progress_(std::move(progress)) {}

PageCapture::~PageCapture() = default;

Status PageCapture::Enlarge(const std::string& address) {
  Milestone(10);
  // The window's rule lays the page out in the window's view once the page
  // has loaded in its layout viewport, and gives the view that size back
  // whatever happens from here.
  const bool sorts_pages = options_.measure == Measure::kWindow && options_.viewport_width > 0 &&
                           options_.viewport_height > 0;
  const int window_width =
      options_.window_view_width > 0 ? options_.window_view_width : wb_.sizer().Width();
  const int window_height =
      options_.window_view_height > 0 ? options_.window_view_height : wb_.sizer().Height();
  std::optional<SizeRestorer> until_loaded;
  if (sorts_pages) until_loaded.emplace(wb_, window_width, window_height);
  // The page loads in its layout viewport from the first byte: pages that
  // choose their layout once, at load, choose it for that size.
  // What the view shows until then (the empty page the last capture left
  // it on, or a page process that has gone) does not matter.
  if (options_.viewport_width > 0 || options_.viewport_height > 0) {
    TOLVANE_TRY(wb_.sizer().SetSize(
        options_.viewport_width > 0 ? options_.viewport_width : wb_.sizer().Width(),
        options_.viewport_height > 0 ? options_.viewport_height : wb_.sizer().Height(),
        AfterResize::kAllocation));
  }
  auto start = Clock::now();
  TOLVANE_TRY(LoadAndPrepare(address));
  report_.times.load = Since(start);
  Milestone(30);

  // The window's rule gives the view the window's size back; the
  // document's keeps its layout viewport between pages.
  held_ = sorts_pages ? std::make_unique<Held>(wb_, window_width, window_height)
                      : std::make_unique<Held>(wb_, wb_.sizer().Width(), wb_.sizer().Height());
  if (until_loaded) until_loaded->Dismiss();
  start = Clock::now();
  Rule rule{options_.measure, options_.margin};
  std::chrono::microseconds reloaded{0};
  if (sorts_pages && TOLVANE_TRY(FollowsViewWidth(wb_, window_width, window_height))) {
    rule = {Measure::kDocument, 0};
    report_.fluid = true;
    // The page has seen the window's narrow view, and what its scripts did
    // there can stay (a header an observer pinned as it went out of view,
    // a menu folded): it is loaded again, fresh, in its layout viewport, and
    // measured as the command line measures it.
    TOLVANE_TRY(wb_.sizer().SetSize(options_.viewport_width, options_.viewport_height,
                                    AfterResize::kAllocation));
    wb_.LeavePage();
    const auto reload = Clock::now();
    TOLVANE_TRY(LoadAndPrepare(address));
    reloaded = Since(reload);
    report_.times.load += reloaded;
  }
  const int scale = wb_.sizer().ScaleFactor();
  const ViewSize size = TOLVANE_TRY(MeasureAndEnlarge(wb_, rule, options_, scale));
  frame_ = TOLVANE_TRY(FrameFor(wb_, rule, options_, size, scale));
  report_.times.measure = Since(start) - reloaded;
  Milestone(50);

  // The view's width, or in the document's rule the page's where it is wider.
  picture_width_ = rule.measure == Measure::kDocument ? static_cast<int>(size.picture_width)
                                                      : static_cast<int>(size.width);
  const bool clipped = frame_.clip_width > 0;
  report_.width = (clipped ? frame_.clip_width : picture_width_ * scale) + 2 * frame_.margin;
  report_.height =
      (clipped ? frame_.clip_height : static_cast<int>(size.height) * scale) + 2 * frame_.margin;
  TOLVANE_TRY(
      CheckPictureSize(report_.width, report_.height, options_.max_side, options_.max_side_format));
  return Ok{};
}

Status PageCapture::LoadAndPrepare(const std::string& address) {
  if (options_.before_load) TOLVANE_TRY(options_.before_load(wb_, address));
  TOLVANE_TRY(LoadAndHold(wb_, address, options_));
  report_.certificate_problems = wb_.load().certificate_problems();
  if (options_.prepare) TOLVANE_TRY(options_.prepare(wb_));
  return Ok{};
}

Result<PageBitmap> PageCapture::Draw() {
  const auto start = Clock::now();
  PageBitmap drawn = TOLVANE_TRY(
      wb_.drawer().Draw(std::max(wb_.sizer().Width(), picture_width_), wb_.sizer().Height()));
  if (!frame_.empty()) drawn = TOLVANE_TRY(FramePicture(drawn, frame_));
  report_.times.draw = Since(start);
  Milestone(70);
  return drawn;
}

void PageCapture::Restore() {
  if (held_) {
    // The empty page starts loading first: the page that is left need not
    // be laid out again at the old size, nor waited for.
    held_->leaver.Leave();
    (void)held_->restorer.Restore(AfterResize::kAllocation);
  }
  Milestone(100);
}

Result<CapturedPicture> CapturePage(WebView& wb, const std::string& address,
                                    const CaptureOptions& options, const ProgressFn& progress) {
  PageCapture capture(wb, options, progress);
  TOLVANE_TRY(capture.Enlarge(address));
  PageBitmap picture = TOLVANE_TRY(capture.Draw());
  capture.Restore();
  return CapturedPicture{std::move(picture), capture.report()};
}

}  // namespace tolvane
