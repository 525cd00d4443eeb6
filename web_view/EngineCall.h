#pragma once
// Inside the web view: arguments for the program's scripts, and waiting for
// the engine's reply to an asynchronous call (a script, a snapshot).

#include <webkit2/webkit2.h>

#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "web_view/WebView.h"

namespace tolvane {

// `text` as a JSON string literal.
inline std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// `items` as a JSON list of strings.
inline std::string JsonList(const std::vector<std::string>& items) {
  std::string json = "[";
  for (const std::string& item : items) {
    if (json.size() > 1) json += ",";
    json += JsonString(item);
  }
  return json + "]";
}

// The named parameters of a script call, as the GVariant dictionary the
// engine takes: ScriptArgs().Int("width", 640).Text("name", "scrollHeight").
class ScriptArgs {
 public:
  ScriptArgs() { g_variant_dict_init(&dict_, nullptr); }
  ~ScriptArgs() {
    if (!taken_) g_variant_dict_clear(&dict_);
  }
  ScriptArgs(const ScriptArgs&) = delete;
  ScriptArgs& operator=(const ScriptArgs&) = delete;

  ScriptArgs& Int(const char* name, int value) {
    g_variant_dict_insert(&dict_, name, "i", value);
    return *this;
  }
  ScriptArgs& Text(const char* name, const std::string& value) {
    g_variant_dict_insert(&dict_, name, "s", value.c_str());
    return *this;
  }
  // The dictionary as a floating GVariant, which the engine's call sinks.
  GVariant* Take() {
    taken_ = true;
    return g_variant_dict_end(&dict_);
  }

 private:
  GVariantDict dict_;
  bool taken_ = false;
};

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
