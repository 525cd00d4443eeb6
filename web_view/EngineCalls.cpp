#include "web_view/EngineCalls.h"

#include <webkit2/webkit2.h>

#include <memory>

#include "web_view/LoadState.h"
#include "web_view/Messages.h"
#include "web_view/PageScript.h"
#include "web_view/ScriptArgs.h"

namespace tolvane {
namespace {

// The program's scripts run in a world of their own, so a page that replaces
// its globals (requestAnimationFrame, Promise, ...) cannot confuse them.
constexpr const char* kScriptWorld = "tolvane";

// How long a failed call waits for the engine to report that the page's
// process has ended, which it does a moment after the call's own answer.
constexpr std::chrono::milliseconds kEndReportWait{250};

}  // namespace

bool ReplyFlag(JSCValue* reply, const char* name) {
  if (!jsc_value_is_object(reply)) return false;
  GObjectPtr<JSCValue> value(jsc_value_object_get_property(reply, name));
  return value && jsc_value_to_boolean(value.get());
}

// `start(cancellable, callback, user_data)` begins the engine's call;
// `finish(source, result, &error)` takes its value (an owner: GObjectPtr or
// CairoSurfacePtr) once the reply comes. The reply's state is shared with
// the callback, which may run after the wait has given up on it.
template <typename T, typename Start, typename Finish>
Result<T> EngineCalls::CallEngine(Start start, Finish finish, std::chrono::milliseconds limit,
                                  Error (*failed)(std::string detail),
                                  Error (*timed_out)(std::string detail)) {
  if (load_.process_gone()) return load_.EngineGone();
  struct Reply {
    bool done = false;
    T value;
    GErrorPtr error;
  };
  auto reply = std::make_shared<Reply>();
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  GAsyncReadyCallback callback = [](GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Reply>> holder(static_cast<std::shared_ptr<Reply>*>(data));
    Reply& r = **holder;
    GError* error = nullptr;
    r.value = Finish{}(source, result, &error);
    r.error.reset(error);
    r.done = true;
  };
  (void)finish;  // stateless: called as Finish{} in the callback
  start(cancellable.get(), callback, new std::shared_ptr<Reply>(reply));
  TOLVANE_TRY(AwaitReply(reply->done, cancellable.get(), limit, timed_out));
  if (reply->error || !reply->value) {
    return FailedReply(failed(reply->error ? reply->error->message : "no answer"));
  }
  return std::move(reply->value);
}

Result<GObjectPtr<JSCValue>> EngineCalls::CallScript(const PageScript& script,
                                                     const ScriptArgs& args,
                                                     std::chrono::milliseconds limit) {
  const std::string json = args.Json();
  return CallFunction(ScriptCallBody(script), json.c_str(), kScriptWorld, limit);
}

Result<double> EngineCalls::CallScriptForNumber(const PageScript& script,
                                                std::chrono::milliseconds limit) {
  auto value = TOLVANE_TRY(CallScript(script, ScriptArgs(), limit));
  if (!jsc_value_is_number(value.get())) {
    return messages::ScriptFailed("not a number");
  }
  return jsc_value_to_double(value.get());
}

Result<GObjectPtr<JSCValue>> EngineCalls::CallInPage(const std::string& body,
                                                     std::chrono::milliseconds limit) {
  return CallFunction(body, nullptr, nullptr, limit);
}

Result<GObjectPtr<JSCValue>> EngineCalls::CallFunction(const std::string& body, const char* args,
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
        webkit_web_view_call_async_javascript_function(view_, body.c_str(), -1, arguments, world,
                                                       nullptr, cancellable, callback, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return GObjectPtr<JSCValue>(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, error));
      },
      limit, messages::ScriptFailed, messages::ScriptNotAnswering);
}

Result<CairoSurfacePtr> EngineCalls::Snapshot(std::chrono::milliseconds limit) {
  return CallEngine<CairoSurfacePtr>(
      [&](GCancellable* cancellable, GAsyncReadyCallback callback, gpointer data) {
        // A view without a background of its own is drawn with its
        // transparency, not on white.
        GdkRGBA background{};
        webkit_web_view_get_background_color(view_, &background);
        const WebKitSnapshotOptions options = background.alpha < 1
                                                  ? WEBKIT_SNAPSHOT_OPTIONS_TRANSPARENT_BACKGROUND
                                                  : WEBKIT_SNAPSHOT_OPTIONS_NONE;
        webkit_web_view_get_snapshot(view_, WEBKIT_SNAPSHOT_REGION_VISIBLE, options, cancellable,
                                     callback, data);
      },
      [](GObject* source, GAsyncResult* result, GError** error) {
        return CairoSurfacePtr(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, error));
      },
      limit, messages::DrawFailed, messages::DrawTimedOut);
}

void EngineCalls::AbandonPage() {
  webkit_web_view_terminate_web_process(view_);
  load_.Abandoned();
}

Status EngineCalls::AwaitReply(const bool& done, GCancellable* call,
                               std::chrono::milliseconds limit,
                               Error (*timed_out)(std::string detail)) {
  const WaitOutcome outcome =
      WaitUntil([&] { return done || load_.process_gone(); }, limit, &cancel_);
  if (outcome == WaitOutcome::kCancelled) {
    g_cancellable_cancel(call);
    return CancelledError();
  }
  if (outcome == WaitOutcome::kTimedOut) {
    // A page that does not answer in time is stuck (a script that never
    // returns); its process goes, so the next load gets a fresh one.
    g_cancellable_cancel(call);
    AbandonPage();
    return timed_out("no answer within " + std::to_string(limit.count()) + " ms");
  }
  if (!done) return load_.EngineGone();
  return Ok{};
}

Error EngineCalls::FailedReply(Error error) {
  // A page process that dies answers with an error before the engine reports
  // its end; that report gets a moment to arrive.
  WaitUntil([&] { return load_.process_gone(); }, kEndReportWait, &cancel_);
  return load_.process_gone() ? load_.EngineGone() : std::move(error);
}

}  // namespace tolvane
