#pragma once
// Laying a page out for its picture, by the program's page scripts: the
// body's styles, the page's extents, what depends on the viewport kept as it
// is before the view is enlarged, a scrolling pane opened out, resize
// handlers and animations let run, and an element's box.

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/Result.h"

namespace tolvane {

class EngineCalls;
struct WebViewLimits;

// What a capture measures of a page, in CSS pixels.
struct PageExtent {
  int body_width = -1;  // the body's scroll extent; -1 without a body
  int body_height = -1;
  int body_margin_v = 0;  // the body's top plus bottom margin
  int body_margin_h = 0;
  int doc_width = 0;  // the document's scrolling extent
  int doc_height = 0;
  int view_width = 0;  // the viewport
  int view_height = 0;
  std::uint32_t background = 0xffffff;  // the page's background, 0xRRGGBB
  // False for a page that does not let its viewport scroll (a slide deck):
  // a reader sees one viewport of it, whatever overflows.
  bool scrolls = true;
  // False for a page that keeps its viewport from scrolling sideways
  // (overflow-x hidden on the root, or on the body while the root's
  // overflow is visible): a reader sees the viewport's width of it.
  bool scrolls_x = true;
  bool has_body() const { return body_width >= 0; }
  bool operator==(const PageExtent&) const = default;
};

// What tells a page whose layout follows the view's width from one laid out
// at a width of its own, read at one size of the view: the page's extent and
// the width of its widest element box near the top of the document.
struct PageShape {
  PageExtent extent;
  int widest_box = 0;
};

// A page made ready to be enlarged: whether it reacts to its size by script,
// and its extent as it then stands.
struct PreparedPage {
  bool reacts = false;
  PageExtent extent;
};

// A walk through the page as a reader scrolls it: how many steps it took,
// and the page's extent, read in the same call, where it took none.
struct ScrollWalk {
  int steps = 0;
  std::optional<PageExtent> extent;
};

// An element's box in page pixels from the document's top left corner.
struct PageBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class PageLayout {
 public:
  // Both must outlive this; each call waits up to limits.script.
  PageLayout(EngineCalls& calls, const WebViewLimits& limits) : calls_(calls), limits_(limits) {}
  PageLayout(const PageLayout&) = delete;
  PageLayout& operator=(const PageLayout&) = delete;

  // Sets CSS properties of the document's body inline, in order, each from
  // a fresh look at the document ({"overflow-x", "hidden"}, ...); one call
  // into the page for all of them.
  Status SetBodyStyles(const std::vector<std::pair<std::string, std::string>>& styles);

  // The page's extents and background once its animations have ended (one
  // call into the page). With `viewport` (width, height), first waits in the
  // same call for the page's viewport to have that size, as PrepareToEnlarge
  // does.
  Result<PageExtent> GetPageExtent(std::optional<std::pair<int, int>> viewport = {});
  // The page's extent, as GetPageExtent reads it, and its widest box, once
  // the page's viewport is `width` x `height` (the view's size: the page
  // learns it a moment after the view), in one call into the page.
  Result<PageShape> GetPageShape(int width, int height);
  // Before the view is enlarged, in one call into the page: FreezeViewport,
  // SettleAnimations, ExpandScrollPane, PageReacts, then GetPageExtent. With
  // `viewport` (width, height), first waits in the same call for the page's
  // viewport to have that size (the view's, which the page learns a moment
  // after the view), and fails as a page not laid out at it when it does not.
  Result<PreparedPage> PrepareToEnlarge(std::optional<std::pair<int, int>> viewport = {});
  // Lets resize handlers and what they start run after a size change, then
  // puts back the heights FreezeViewport holds.
  Status LetPageReact();
  // Once the view shows the whole page: where the page listens for its
  // scrolling, its scripts see a reader scroll through it one held viewport
  // at a time, up to `limit` steps, and what they show as it comes into view
  // stays shown. Returns how many steps it took (0: the page does not
  // listen, or does not scroll) and, where it took none, the page's extent
  // as GetPageExtent reads it, in the same call.
  Result<ScrollWalk> ScrollThrough(int limit);
  // The box of the first element `selector` matches, or none.
  Result<std::optional<PageBox>> GetElementBox(const std::string& selector);
  // The width a phone's browser lays the page out at, by its meta viewport:
  // `device_width` for "width=device-width", the width it names, or 980 for
  // a page without one.
  Result<int> MetaViewportWidth(int device_width);

  // The steps of PrepareToEnlarge one by one (the benchmark times each).
  // Keeps what depends on the viewport's height as it is now (vh lengths,
  // height and orientation media queries, heights scripts took from
  // innerHeight), before the view is enlarged.
  Status FreezeViewport();
  // Ends finite animations and transitions and holds endless ones at their
  // start.
  Status SettleAnimations();
  // Where the page shows its content in a scrolling pane, makes the pane as
  // tall as its content; returns the height it gained (0: no such pane).
  Result<int> ExpandScrollPane();
  // True when the page can react to a new size by script (resize handlers,
  // media-query listeners, observers).
  Result<bool> PageReacts();

 private:
  EngineCalls& calls_;
  const WebViewLimits& limits_;
};

}  // namespace tolvane
