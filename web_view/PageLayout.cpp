/*
 * Turns the replies of page scripts into checked C++ values. The methods run a script through
 * `calls_`, under a time limit from `limits_`, and a call that fails ends the method with that
 * failure. Replies that carry an extent go through ReadExtent, which takes its numbers with
 * NumberProperty and checks its lengths with WholePixels, so one bad length fails the whole
 * measurement. Nothing is cached here: what the scripts change stays in the page, so the order of
 * calls matters to the caller.
 */
#include "web_view/PageLayout.h"

#include <jsc/jsc.h>

#include <cmath>

#include "base/GObjectPtr.h"
#include "web_view/EngineCalls.h"
#include "web_view/Messages.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/WebViewLimits.h"

namespace tolvane {
namespace {

// The number `name` of the script's object reply, or `fallback`.
double NumberProperty(JSCValue* object, const char* name, double fallback) {
  // A property the object lacks comes back as a JavaScript undefined, which is not a number and so
  // gives `fallback`. A number in a string is not converted either.
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(object, name));
  if (!value || !jsc_value_is_number(value.get())) return fallback;
  return jsc_value_to_double(value.get());
}

// A measured length as whole pixels; the engine's lengths are integers or
// close to them, and NaN, negative or absurd ones are refused.
Result<int> WholePixels(double value, const char* what) {
  // Written as a negated `>=` because every comparison with NaN is false, so NaN is refused here
  // too. -1 passes, since it marks a page without a body, and the upper bound keeps the cast to
  // int in range.
  if (!(value >= -1) || value > 1e9) {
    return messages::PageNotMeasurable(std::string(what) + " = " + std::to_string(value));
  }
  // Rounds up so that a partly covered pixel is kept, but forgives a hundredth of rounding noise:
  // 800.005 gives 800, 800.3 gives 801. The marker survives: -1 becomes -1.01, whose ceiling is
  // -1.
  return static_cast<int>(std::ceil(value - 0.01));
}

// The extent from the object the extent script answers with.
Result<PageExtent> ReadExtent(JSCValue* object) {
  if (!jsc_value_is_object(object)) {
    return messages::PageNotMeasurable("no extents");
  }
  PageExtent e;
  // The body's sizes fall back to -1, which has_body() reads as no body; the lengths after them
  // fall back to 0.
  e.body_width = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyW", -1), "bodyW"));
  e.body_height = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyH", -1), "bodyH"));
  e.body_margin_v = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyMarginV", 0), "margin"));
  e.body_margin_h = TOLVANE_TRY(WholePixels(NumberProperty(object, "bodyMarginH", 0), "margin"));
  e.doc_width = TOLVANE_TRY(WholePixels(NumberProperty(object, "docW", 0), "docW"));
  e.doc_height = TOLVANE_TRY(WholePixels(NumberProperty(object, "docH", 0), "docH"));
  e.view_width = TOLVANE_TRY(WholePixels(NumberProperty(object, "viewW", 0), "viewW"));
  e.view_height = TOLVANE_TRY(WholePixels(NumberProperty(object, "viewH", 0), "viewH"));
  // A colour, not a length, so it bypasses WholePixels; white when the script gives none.
  e.background = static_cast<std::uint32_t>(NumberProperty(object, "background", 0xffffff));
  GObjectPtr<JSCValue> scrolls(jsc_value_object_get_property(object, "scrolls"));
  // Only an explicit false counts as not scrolling. A missing or non-boolean answer leaves the
  // page scrollable, so its overflow is not taken as hidden by mistake.
  e.scrolls =
      !scrolls || !jsc_value_is_boolean(scrolls.get()) || jsc_value_to_boolean(scrolls.get());
  GObjectPtr<JSCValue> scrolls_x(jsc_value_object_get_property(object, "scrollsX"));
  e.scrolls_x =
      !scrolls_x || !jsc_value_is_boolean(scrolls_x.get()) || jsc_value_to_boolean(scrolls_x.get());
  return e;
}

}  // namespace

Status PageLayout::SetBodyStyles(const std::vector<std::pair<std::string, std::string>>& styles) {
  auto result = TOLVANE_TRY(
      calls_.CallScript(page_scripts::kSetBodyStyle, ScriptArgs().Pairs(styles), limits_.script));
  if (!jsc_value_to_boolean(result.get())) {
    return messages::NoBody();
  }
  return Ok{};
}

Result<PageExtent> PageLayout::GetPageExtent(std::optional<std::pair<int, int>> viewport) {
  if (!viewport) {
    // Without a viewport to wait for, the reply is the extent itself, not an object that wraps it
    // as below.
    auto reply =
        TOLVANE_TRY(calls_.CallScript(page_scripts::kSettledExtent, ScriptArgs(), limits_.script));
    return ReadExtent(reply.get());
  }
  const auto [width, height] = *viewport;
  // The script first waits for the layout and then measures, so it gets both time limits added
  // together.
  auto reply = TOLVANE_TRY(calls_.CallScript(page_scripts::kExtentAtViewport,
                                             ScriptArgs().Int(width).Int(height),
                                             limits_.layout + limits_.script));
  if (!jsc_value_is_object(reply.get())) return messages::PageNotMeasurable("no extents");
  // Checked before the extent is read, so that a viewport that never reached the size is reported
  // as that and not as an unmeasurable page.
  if (!ReplyFlag(reply.get(), "laidOut")) return messages::PageNotLaidOut(width, height);
  GObjectPtr<JSCValue> extent(jsc_value_object_get_property(reply.get(), "extent"));
  return ReadExtent(extent.get());
}

Result<PageShape> PageLayout::GetPageShape(int width, int height) {
  auto reply = TOLVANE_TRY(calls_.CallScript(page_scripts::kPageShape,
                                             ScriptArgs().Int(width).Int(height), limits_.layout));
  if (!jsc_value_is_object(reply.get())) {
    return messages::PageNotMeasurable("no shape");
  }
  GObjectPtr<JSCValue> extent(jsc_value_object_get_property(reply.get(), "extent"));
  // This script has no `laidOut` flag to read: a reply without an extent object is what tells that
  // the viewport did not get the size.
  if (!extent || !jsc_value_is_object(extent.get())) {
    return messages::PageNotLaidOut(width, height);
  }
  PageShape shape;
  shape.extent = TOLVANE_TRY(ReadExtent(extent.get()));
  shape.widest_box =
      TOLVANE_TRY(WholePixels(NumberProperty(reply.get(), "widest", 0), "widest box"));
  return shape;
}

Status PageLayout::FreezeViewport() {
  TOLVANE_TRY(calls_.CallScriptForNumber(page_scripts::kFreezeViewport, limits_.script));
  return Ok{};
}

Result<PreparedPage> PageLayout::PrepareToEnlarge(std::optional<std::pair<int, int>> viewport) {
  // The extent is read in the same call, as GetPageExtent reads it.
  const auto [width, height] = viewport.value_or(std::make_pair(-1, -1));
  // -1 x -1 tells the script that no viewport was asked for. The layout time is added only when
  // there is a size to wait for.
  auto reply = TOLVANE_TRY(
      calls_.CallScript(page_scripts::kPrepareAtViewport, ScriptArgs().Int(width).Int(height),
                        viewport ? limits_.layout + limits_.script : limits_.script));
  if (!jsc_value_is_object(reply.get())) {
    return messages::PageNotMeasurable("no extents");
  }
  if (!ReplyFlag(reply.get(), "laidOut")) return messages::PageNotLaidOut(width, height);
  GObjectPtr<JSCValue> reacts(jsc_value_object_get_property(reply.get(), "reacts"));
  GObjectPtr<JSCValue> extent(jsc_value_object_get_property(reply.get(), "extent"));
  PreparedPage page;
  // A missing answer is undefined, which converts to false: the page then counts as not reacting.
  page.reacts = reacts && jsc_value_to_boolean(reacts.get()) != FALSE;
  page.extent = TOLVANE_TRY(ReadExtent(extent.get()));
  return page;
}

Result<int> PageLayout::ExpandScrollPane() {
  const double gained =
      TOLVANE_TRY(calls_.CallScriptForNumber(page_scripts::kExpandScrollPane, limits_.script));
  return WholePixels(gained, "pane");
}

Result<int> PageLayout::MetaViewportWidth(int device_width) {
  auto reply = TOLVANE_TRY(calls_.CallScript(page_scripts::kMetaViewportWidth,
                                             ScriptArgs().Int(device_width), limits_.script));
  // A reply with no numeric meaning, such as undefined, converts to NaN, which WholePixels
  // refuses.
  return WholePixels(jsc_value_to_double(reply.get()), "viewport width");
}

Result<bool> PageLayout::PageReacts() {
  auto reply =
      TOLVANE_TRY(calls_.CallScript(page_scripts::kPageReacts, ScriptArgs(), limits_.script));
  return jsc_value_to_boolean(reply.get()) != FALSE;
}

Status PageLayout::LetPageReact() {
  // The order matters: handlers run first and may change heights, which the second call then puts
  // back. Each call has its own limits.script, so the two together can take twice that.
  TOLVANE_TRY(calls_.CallScript(page_scripts::kLetPageReact, ScriptArgs(), limits_.script));
  TOLVANE_TRY(calls_.CallScriptForNumber(page_scripts::kHoldViewportSizes, limits_.script));
  return Ok{};
}

Result<ScrollWalk> PageLayout::ScrollThrough(int limit) {
  auto reply = TOLVANE_TRY(
      calls_.CallScript(page_scripts::kWalkThenMeasure, ScriptArgs().Int(limit), limits_.script));
  if (!jsc_value_is_object(reply.get())) return messages::PageNotMeasurable("no scroll steps");
  GObjectPtr<JSCValue> steps(jsc_value_object_get_property(reply.get(), "steps"));
  if (!steps || !jsc_value_is_number(steps.get())) {
    return messages::PageNotMeasurable("no scroll steps");
  }
  ScrollWalk walk;
  walk.steps = static_cast<int>(jsc_value_to_double(steps.get()));
  // After one or more steps `extent` stays empty, and the caller has to measure the page again, as
  // its scripts may have changed it during the walk.
  if (walk.steps == 0) {
    GObjectPtr<JSCValue> extent(jsc_value_object_get_property(reply.get(), "extent"));
    walk.extent = TOLVANE_TRY(ReadExtent(extent.get()));
  }
  return walk;
}

Status PageLayout::SettleAnimations() {
  TOLVANE_TRY(calls_.CallScriptForNumber(page_scripts::kSettleAnimations, limits_.script));
  return Ok{};
}

Result<std::optional<PageBox>> PageLayout::GetElementBox(const std::string& selector) {
  auto reply = TOLVANE_TRY(
      calls_.CallScript(page_scripts::kElementBox, ScriptArgs().Text(selector), limits_.script));
  JSCValue* object = reply.get();
  // No match is a success with an empty result; only a selector the page rejects, answered as an
  // `error` string, is a failure.
  if (!jsc_value_is_object(object)) return std::optional<PageBox>();
  GObjectPtr<JSCValue> error(jsc_value_object_get_property(object, "error"));
  if (error && jsc_value_is_string(error.get())) {
    GCharPtr text(jsc_value_to_string(error.get()));
    return messages::SelectorInvalid(selector, text.get());
  }
  // The box keeps its fractions and its sign, unlike the extents: an element may start left of or
  // above the document's corner.
  PageBox box;
  box.x = NumberProperty(object, "x", 0);
  box.y = NumberProperty(object, "y", 0);
  box.width = NumberProperty(object, "width", 0);
  box.height = NumberProperty(object, "height", 0);
  return std::optional<PageBox>(box);
}

}  // namespace tolvane
