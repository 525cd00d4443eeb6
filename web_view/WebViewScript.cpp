// Calls into the page: scripts, the body's styles and extents.
#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>

#include "web_view/EngineCall.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/WebView.h"

namespace tolvane {
namespace {

// The program's scripts run in a world of their own, so a page that replaces
// its globals (requestAnimationFrame, Promise, ...) cannot confuse them.
constexpr const char* kScriptWorld = "tolvane";

// How long a failed call waits for the engine to report that the page's
// process has ended, which it does a moment after the call's own answer.
constexpr std::chrono::milliseconds kEndReportWait{250};

}  // namespace

Result<GObjectPtr<JSCValue>> WebView::CallScript(const PageScript& script, const ScriptArgs& args,
                                                 std::chrono::milliseconds limit) {
  const std::string json = args.Json();
  return CallFunction(ScriptCallBody(script), json.c_str(), kScriptWorld, limit);
}

Result<GObjectPtr<JSCValue>> WebView::CallInPage(const std::string& body,
                                                 std::chrono::milliseconds limit) {
  return CallFunction(body, nullptr, nullptr, limit);
}

Result<GObjectPtr<JSCValue>> WebView::CallFunction(const std::string& body, const char* args,
                                                   const char* world,
                                                   std::chrono::milliseconds limit) {
  return CallEngine<GObjectPtr<JSCValue>>(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // A floating dictionary, which the call takes.
        GVariant* arguments = nullptr;
        if (args != nullptr) {
          GVariantDict dict;
          g_variant_dict_init(&dict, nullptr);
          g_variant_dict_insert(&dict, "args", "s", args);
          arguments = g_variant_dict_end(&dict);
        }
        webkit_web_view_call_async_javascript_function(view_.get(), body.c_str(), -1, arguments,
                                                       world, nullptr, cancellable, callback, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return GObjectPtr<JSCValue>(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error));
      },
      limit, ErrorKind::kScript, "페이지에서 스크립트를 실행하지 못했습니다.",
      "페이지의 스크립트가 응답하지 않습니다.");
}

Status WebView::AwaitReply(const bool& done, GCancellable* call, std::chrono::milliseconds limit,
                           const char* timeout_message) {
  const WaitOutcome outcome = WaitUntil([&] { return done || process_gone_; }, limit, &cancel_);
  if (outcome == WaitOutcome::kCancelled) {
    g_cancellable_cancel(call);
    return CancelledError();
  }
  if (outcome == WaitOutcome::kTimedOut) {
    // A page that does not answer in time is stuck (a script that never
    // returns); its process goes, so the next load gets a fresh one.
    g_cancellable_cancel(call);
    AbandonPage();
    return MakeError(ErrorKind::kTimeout, timeout_message,
                     "no answer within " + std::to_string(limit.count()) + " ms");
  }
  if (!done) return EngineGone();
  return Ok{};
}

Error WebView::FailedReply(Error error) {
  // A page process that dies answers with an error before the engine reports
  // its end; that report gets a moment to arrive.
  WaitUntil([&] { return process_gone_; }, kEndReportWait, &cancel_);
  return process_gone_ ? EngineGone() : std::move(error);
}

Status WebView::SetBodyStyles(const std::vector<std::pair<std::string, std::string>>& styles) {
  auto result = TOLVANE_TRY(
      CallScript(page_scripts::kSetBodyStyle, ScriptArgs().Pairs(styles), limits_.script));
  if (!jsc_value_to_boolean(result.get())) {
    return MakeError(ErrorKind::kNoBody, "문서에 본문(body)이 없습니다.");
  }
  return Ok{};
}

}  // namespace tolvane
