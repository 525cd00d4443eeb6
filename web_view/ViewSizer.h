#pragma once
// The view's size, and waiting for the page to follow a change of it.

#include <optional>
#include <utility>

#include "base/MainLoopWait.h"
#include "base/Result.h"

typedef struct _GtkWidget GtkWidget;

namespace tolvane {

class EngineCalls;
class LoadState;
struct WebViewLimits;

// What a size change waits for before it returns.
enum class AfterResize {
  kAllocation,  // the toolkit has given the view its new size (the page may follow later)
  kLayout,      // the page has been laid out at the new size
  kContent,     // ...and what the new size brought into view has loaded and been painted
};

class ViewSizer {
 public:
  // Everything given must outlive this.
  ViewSizer(GtkWidget* view, EngineCalls& calls, LoadState& load, CancelToken& cancel,
            const WebViewLimits& limits)
      : view_(view), calls_(calls), load_(load), cancel_(cancel), limits_(limits) {}
  ViewSizer(const ViewSizer&) = delete;
  ViewSizer& operator=(const ViewSizer&) = delete;

  // The view's size as last set.
  int Height() const;
  int Width() const;

  // Changes the view's size and returns once the page has followed it.
  Status SetHeight(int height, AfterResize after = AfterResize::kContent);
  Status SetWidth(int width, AfterResize after = AfterResize::kContent);
  Status SetSize(int width, int height, AfterResize after = AfterResize::kContent);

  // Returns once the page has been laid out at the view's current size.
  Status WaitForSize();
  // Returns once the toolkit has given the view its current size; that size
  // when the page has yet to be seen laid out at it (its viewport follows a
  // moment later), which the caller's next script call into the page waits
  // for (PageLayout::PrepareToEnlarge) before it says so with NoteLaidOut.
  // None when the page is known to be laid out at it, or never will be (a
  // view in no shown window, no page).
  Result<std::optional<std::pair<int, int>>> UnseenViewport();
  // The page has been seen laid out at the view's current size.
  void NoteLaidOut();

  // How many device pixels a CSS pixel of the view is on each side (the
  // toolkit's scale: 1, or 2 with GDK_SCALE=2).
  int ScaleFactor() const;

 private:
  Status WaitForAllocation(int width, int height);
  Status WaitForLayout(int width, int height);
  // Waits for the toolkit to give the view width x height; true when the
  // page has yet to be seen laid out at it (see UnseenViewport).
  Result<bool> WaitForToolkit(int width, int height);
  // `unseen`: the page's viewport has yet to be seen at width x height; the
  // first look at the content waits for it in the same call.
  Status WaitForContent(int width, int height, bool unseen);

  GtkWidget* view_;
  EngineCalls& calls_;
  LoadState& load_;
  CancelToken& cancel_;
  const WebViewLimits& limits_;
};

}  // namespace tolvane
