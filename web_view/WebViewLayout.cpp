// Laying a page out for its picture: its extents, viewport-relative sizes
// kept, a scrolling pane opened out, resize handlers and animations let run,
// late loads waited for, and an element's box.
#include <webkit2/webkit2.h>

#include <cmath>
#include <string>

#include "base/Stopwatch.h"
#include "web_view/EngineCall.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

// How long a page that fetched something after its load may stay quiet
// before its content counts as complete.
constexpr std::chrono::milliseconds kLateLoadQuiet{150};

// The number `name` of the script's object reply, or `fallback`.
double NumberProperty(JSCValue* object, const char* name, double fallback) {
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_number(value.get())) return fallback;
  return jsc_value_to_double(value.get());
}

// A measured length as whole pixels; the engine's lengths are integers or
// close to them, and NaN, negative or absurd ones are refused.
Result<int> WholePixels(double value, const char* what) {
  if (!(value >= -1) || value > 1e9) {
    return MakeError(ErrorKind::kScript, "페이지의 크기를 잴 수 없습니다.",
                     std::string(what) + " = " + std::to_string(value));
  }
  return static_cast<int>(std::ceil(value - 0.01));
}

}  // namespace

Result<double> WebView::CallScriptForNumber(const PageScript& script) {
  auto value = TOLVANE_TRY(CallScript(script, ScriptArgs(), limits_.script));
  if (!jsc_value_is_number(value.get())) {
    return MakeError(ErrorKind::kScript, "페이지에서 스크립트를 실행하지 못했습니다.",
                     "not a number");
  }
  return jsc_value_to_double(value.get());
}

namespace {

// The extent from the object the extent script answers with.
Result<PageExtent> ReadExtent(JSCValue* object) {
  if (!jsc_value_is_object(object)) {
    return MakeError(ErrorKind::kScript, "페이지의 크기를 잴 수 없습니다.", "no extents");
  }
  PageExtent e;
  e.body_width = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyW", -1), "bodyW"));
  e.body_height = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyH", -1), "bodyH"));
  e.body_margin_v = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyMarginV", 0), "margin"));
  e.body_margin_h = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyMarginH", 0), "margin"));
  e.doc_width = TOLVANE_TRY(WholePixels(NumberProperty(object, "docW", 0), "docW"));
  e.doc_height = TOLVANE_TRY(WholePixels(NumberProperty(object, "docH", 0), "docH"));
  e.view_width = TOLVANE_TRY(WholePixels(NumberProperty(object, "viewW", 0), "viewW"));
  e.view_height = TOLVANE_TRY(WholePixels(NumberProperty(object, "viewH", 0), "viewH"));
  e.background = static_cast<std::uint32_t>(NumberProperty(object, "background", 0xffffff));
  GObjectPtr<JSCValue> scrolls(jsc_value_object_get_property(object, "scrolls"));
  e.scrolls =
      !scrolls || !jsc_value_is_boolean(scrolls.get()) || jsc_value_to_boolean(scrolls.get());
  GObjectPtr<JSCValue> scrolls_x(jsc_value_object_get_property(object, "scrollsX"));
  e.scrolls_x =
      !scrolls_x || !jsc_value_is_boolean(scrolls_x.get()) || jsc_value_to_boolean(scrolls_x.get());
  return e;
}

}  // namespace

Result<PageExtent> WebView::GetPageExtent() {
  auto reply = TOLVANE_TRY(CallScript(page_scripts::kSettledExtent, ScriptArgs(), limits_.script));
  return ReadExtent(reply.get());
}

Status WebView::FreezeViewport() {
  TOLVANE_TRY(CallScriptForNumber(page_scripts::kFreezeViewport));
  return Ok{};
}

Result<PreparedPage> WebView::PrepareToEnlarge() {
  // The extent is read in the same call, as GetPageExtent reads it.
  auto reply =
      TOLVANE_TRY(CallScript(page_scripts::kPrepareToEnlarge, ScriptArgs(), limits_.script));
  if (!jsc_value_is_object(reply.get())) {
    return MakeError(ErrorKind::kScript, "페이지의 크기를 잴 수 없습니다.", "no extents");
  }
  GObjectPtr<JSCValue> reacts(jsc_value_object_get_property(reply.get(), "reacts"));
  GObjectPtr<JSCValue> extent(jsc_value_object_get_property(reply.get(), "extent"));
  PreparedPage page;
  page.reacts = reacts && jsc_value_to_boolean(reacts.get()) != FALSE;
  page.extent = TOLVANE_TRY(ReadExtent(extent.get()));
  return page;
}

Result<int> WebView::ExpandScrollPane() {
  const double gained = TOLVANE_TRY(CallScriptForNumber(page_scripts::kExpandScrollPane));
  return WholePixels(gained, "pane");
}

Result<bool> WebView::PageReacts() {
  auto reply = TOLVANE_TRY(CallScript(page_scripts::kPageReacts, ScriptArgs(), limits_.script));
  return jsc_value_to_boolean(reply.get()) != FALSE;
}

Status WebView::LetPageReact() {
  TOLVANE_TRY(CallScript(page_scripts::kLetPageReact, ScriptArgs(), limits_.script));
  TOLVANE_TRY(CallScriptForNumber(page_scripts::kHoldViewportSizes));
  return Ok{};
}

Status WebView::SettleAnimations() {
  TOLVANE_TRY(CallScriptForNumber(page_scripts::kSettleAnimations));
  return Ok{};
}

Result<std::optional<PageBox>> WebView::GetElementBox(const std::string& selector) {
  auto reply = TOLVANE_TRY(
      CallScript(page_scripts::kElementBox, ScriptArgs().Text(selector), limits_.script));
  JSCValue* object = reply.get();
  if (!jsc_value_is_object(object)) return std::optional<PageBox>();
  GObjectPtr<JSCValue> error(jsc_value_object_get_property(object, "error"));
  if (error && jsc_value_is_string(error.get())) {
    GCharPtr text(jsc_value_to_string(error.get()));
    return MakeError(ErrorKind::kInvalidArgument, "선택자가 올바르지 않습니다.",
                     selector + ": " + text.get());
  }
  PageBox box;
  box.x = NumberProperty(object, "x", 0);
  box.y = NumberProperty(object, "y", 0);
  box.width = NumberProperty(object, "width", 0);
  box.height = NumberProperty(object, "height", 0);
  return std::optional<PageBox>(box);
}

Status WebView::WaitForLateLoads(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto left = [&deadline] { return TimeLeft(deadline); };
  // One task of the page's first: what its load handlers fetch has started
  // (and been reported) by the time it has run; and what the page builds
  // from what it had by then is built.
  auto built = [&]() -> Status {
    TOLVANE_TRY(CallScript(page_scripts::kPageBuilt,
                           ScriptArgs().Int(static_cast<int>(left().count())),
                           left() + limits_.script));
    return Ok{};
  };
  TOLVANE_TRY(built());
  if (loads_in_flight_ == 0) return Ok{};
  while (left().count() > 0) {
    // What is in flight, then a quiet time in which the page may start more
    // (the next request of a chain, once the first answer is handled).
    WaitUntil([this] { return loads_in_flight_ == 0 || process_gone_; }, left(), &cancel_);
    if (cancel_.cancelled()) return CancelledError();
    if (process_gone_) return EngineGone();
    const int started = loads_started_;
    WaitUntil([this, started] { return loads_started_ != started || process_gone_; },
              std::min(left(), kLateLoadQuiet), &cancel_);
    if (cancel_.cancelled()) return CancelledError();
    // What came in is built into the page (an API viewer renders the
    // document it fetched) before the page counts as loaded.
    if (loads_started_ == started) return built();
  }
  // At the bound the page is drawn as it is.
  return Ok{};
}

}  // namespace tolvane
