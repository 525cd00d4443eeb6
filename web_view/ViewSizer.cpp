#include "web_view/ViewSizer.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>

#include <algorithm>
#include <string>

#include "base/Stopwatch.h"
#include "web_view/EngineCalls.h"
#include "web_view/LoadState.h"
#include "web_view/Messages.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/WebViewLimits.h"

namespace tolvane {

int ViewSizer::Height() const {
  int height = -1;
  gtk_widget_get_size_request(view_, nullptr, &height);
  return height;
}

int ViewSizer::Width() const {
  int width = -1;
  gtk_widget_get_size_request(view_, &width, nullptr);
  return width;
}

Status ViewSizer::SetHeight(int height, AfterResize after) {
  return SetSize(Width(), height, after);
}

Status ViewSizer::SetWidth(int width, AfterResize after) { return SetSize(width, Height(), after); }

Status ViewSizer::SetSize(int width, int height, AfterResize after) {
  gtk_widget_set_size_request(view_, width, height);
  // Allocate now rather than at the window's next frame, up to 16 ms away.
  GtkWidget* toplevel = gtk_widget_get_toplevel(view_);
  if (gtk_widget_is_toplevel(toplevel) && gtk_widget_get_mapped(toplevel)) {
    gtk_container_check_resize(GTK_CONTAINER(toplevel));
  }
  if (after == AfterResize::kAllocation) return WaitForAllocation(width, height);
  if (after == AfterResize::kLayout) return WaitForLayout(width, height);
  const bool unseen = TOLVANE_TRY(WaitForToolkit(width, height));
  return WaitForContent(width, height, unseen);
}

int ViewSizer::ScaleFactor() const { return std::max(1, gtk_widget_get_scale_factor(view_)); }

Status ViewSizer::WaitForSize() { return WaitForLayout(Width(), Height()); }

Result<std::optional<std::pair<int, int>>> ViewSizer::UnseenViewport() {
  const int width = Width();
  const int height = Height();
  std::optional<std::pair<int, int>> unseen;
  if (TOLVANE_TRY(WaitForToolkit(width, height))) unseen.emplace(width, height);
  return unseen;
}

void ViewSizer::NoteLaidOut() { load_.NoteLaidOut(Width(), Height()); }

Status ViewSizer::WaitForAllocation(int width, int height) {
  GtkWidget* w = view_;
  // A view that is not in a shown window is never allocated; its page keeps
  // its old size, and only the widget's requested size changes.
  if (!gtk_widget_get_mapped(w)) return Ok{};
  const auto allocated = [w, width, height] {
    return gtk_widget_get_allocated_width(w) == width &&
           gtk_widget_get_allocated_height(w) == height;
  };
  const WaitOutcome outcome = WaitUntil(allocated, limits_.layout, &cancel_);
  if (outcome == WaitOutcome::kCancelled) return CancelledError();
  if (outcome == WaitOutcome::kTimedOut) {
    return messages::ViewNotResized(width, height);
  }
  return Ok{};
}

Result<bool> ViewSizer::WaitForToolkit(int width, int height) {
  if (load_.process_gone()) return load_.EngineGone();
  if (!gtk_widget_get_mapped(view_)) return false;
  TOLVANE_TRY(WaitForAllocation(width, height));
  if (load_.process_gone()) return load_.EngineGone();
  if (load_.ready_state() == ReadyState::kUninitialized) return false;
  return load_.laid_out_at() != std::make_pair(width, height);
}

Status ViewSizer::WaitForLayout(int width, int height) {
  if (!TOLVANE_TRY(WaitForToolkit(width, height))) return Ok{};
  // The page learns its new size from the engine a moment later.
  auto result = TOLVANE_TRY(calls_.CallScript(page_scripts::kWaitForViewport,
                                              ScriptArgs().Int(width).Int(height), limits_.layout));
  if (!jsc_value_to_boolean(result.get())) {
    return messages::PageNotLaidOut(width, height);
  }
  load_.NoteLaidOut(width, height);
  return Ok{};
}

Status ViewSizer::WaitForContent(int width, int height, bool unseen) {
  // Loads that the new size started (lazy images, scripts that fetch what
  // comes into view) and web fonts, then one painted frame; bounded, since a
  // page may keep loading forever. At the bound the page is drawn as it is.
  // The bound counts from when the page has its new size: the first look
  // waits for that in the same call.
  auto deadline = Clock::now() + limits_.content;
  while (true) {
    const auto left = TimeLeft(deadline);
    if (left.count() <= 0) return unseen ? WaitForLayout(width, height) : Ok{};
    ScriptArgs args;
    if (unseen) {
      args.Int(width).Int(height);
    } else {
      args.Int(-1).Int(-1);
    }
    const std::chrono::milliseconds limit =
        left + limits_.script + (unseen ? limits_.layout : std::chrono::milliseconds{0});
    auto result = calls_.CallScript(page_scripts::kSettledAtViewport,
                                    args.Int(static_cast<int>(left.count())), limit);
    if (!result.ok()) {
      // A page that stopped answering here has lost its process (the next
      // call into it says so); other errors (the process died, the user
      // quit) end the capture here, and so does a page that never took its
      // new size.
      if (result.error().kind == ErrorKind::kTimeout && !unseen) return Ok{};
      return result.error();
    }
    JSCValue* reply = result.value().get();
    if (unseen) {
      if (!ReplyFlag(reply, "laidOut")) return messages::PageNotLaidOut(width, height);
      load_.NoteLaidOut(width, height);
      unseen = false;
      GObjectPtr<JSCValue> waited(jsc_value_object_get_property(reply, "waited"));
      if (waited && jsc_value_is_number(waited.get())) {
        deadline += std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double, std::milli>(jsc_value_to_double(waited.get())));
      }
    }
    const bool page_idle = ReplyFlag(reply, "settled");
    if (load_.loads_in_flight() == 0 && page_idle) return Ok{};
    // Something is still loading: sleep until the engine reports progress.
    const int before = load_.loads_in_flight();
    WaitUntil(
        [&] {
          return load_.loads_in_flight() < before || load_.loads_in_flight() == 0 ||
                 load_.process_gone();
        },
        std::min(TimeLeft(deadline), std::chrono::milliseconds(50)), &cancel_);
    if (cancel_.cancelled()) return CancelledError();
    if (load_.process_gone()) return load_.EngineGone();
  }
}

}  // namespace tolvane
