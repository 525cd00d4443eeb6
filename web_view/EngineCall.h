#pragma once
// Inside the web view: waiting for the engine's reply to an asynchronous call
// (a script, a snapshot).

#include <webkit2/webkit2.h>

#include <memory>

#include "web_view/WebView.h"

namespace tolvane {

// `start(cancellable, callback, user_data)` begins the engine's call;
// `finish(source, result, &error)` takes its value (an owner: GObjectPtr or
// CairoSurfacePtr) once the reply comes. The reply's state is shared with
// the callback, which may run after the wait has given up on it.
template <typename T, typename Start, typename Finish>
Result<T> WebView::CallEngine(Start start, Finish finish, std::chrono::milliseconds limit,
                              ErrorKind failure_kind, const char* failure_message,
                              const char* timeout_message) {
  if (process_gone_) return EngineGone();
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
  TOLVANE_TRY(AwaitReply(reply->done, cancellable.get(), limit, timeout_message));
  if (reply->error || !reply->value) {
    return FailedReply(MakeError(failure_kind, failure_message,
                                 reply->error ? reply->error->message : "no answer"));
  }
  return std::move(reply->value);
}

}  // namespace tolvane
