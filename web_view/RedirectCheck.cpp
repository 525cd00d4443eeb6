#include "web_view/RedirectCheck.h"

#include <libsoup/soup.h>

#include <memory>

#include "base/GObjectPtr.h"

namespace tolvane {
namespace {

struct Answer {
  bool done = false;
  bool abandoned = false;  // the asker has gone; the callback frees it
  guint status = 0;
  std::string location;
};

void Answered(GObject* source, GAsyncResult* result, gpointer data) {
  auto* answer = static_cast<Answer*>(data);
  SoupSession* session = SOUP_SESSION(source);
  GObjectPtr<GInputStream> body(soup_session_send_finish(session, result, nullptr));
  if (body) {
    SoupMessage* message = soup_session_get_async_result_message(session, result);
    answer->status = soup_message_get_status(message);
    const char* location =
        soup_message_headers_get_one(soup_message_get_response_headers(message), "Location");
    if (location != nullptr) answer->location = location;
    // Only the head was wanted.
    g_input_stream_close(body.get(), nullptr, nullptr);
  }
  answer->done = true;
  if (answer->abandoned) delete answer;
}

}  // namespace

std::optional<std::string> LocalFileRedirect(
    const std::string& uri, const std::string& user_agent,
    const std::vector<std::pair<std::string, std::string>>& headers,
    std::chrono::milliseconds limit, const CancelToken* cancel) {
  const char* scheme = g_uri_peek_scheme(uri.c_str());
  if (scheme == nullptr ||
      (g_ascii_strcasecmp(scheme, "http") != 0 && g_ascii_strcasecmp(scheme, "https") != 0)) {
    return std::nullopt;
  }
  GObjectPtr<SoupMessage> message(soup_message_new("GET", uri.c_str()));
  if (!message) return std::nullopt;
  soup_message_add_flags(message.get(), SOUP_MESSAGE_NO_REDIRECT);
  SoupMessageHeaders* sent = soup_message_get_request_headers(message.get());
  for (const auto& [name, value] : headers) {
    soup_message_headers_replace(sent, name.c_str(), value.c_str());
  }
  GObjectPtr<SoupSession> session(soup_session_new());
  if (!user_agent.empty()) soup_session_set_user_agent(session.get(), user_agent.c_str());
  GObjectPtr<GCancellable> call(g_cancellable_new());
  // Filled by the callback. A cancelled call still answers; one that has
  // not answered a second after its cancel is left to free the answer.
  auto answer = std::make_unique<Answer>();
  soup_session_send_async(session.get(), message.get(), G_PRIORITY_DEFAULT, call.get(), Answered,
                          answer.get());
  Answer* asked = answer.get();
  WaitUntil([asked] { return asked->done; }, limit, cancel);
  if (!answer->done) {
    g_cancellable_cancel(call.get());
    WaitUntil([asked] { return asked->done; }, std::chrono::milliseconds(1000));
    if (!answer->done) {
      answer.release()->abandoned = true;
      return std::nullopt;
    }
  }
  if (!SOUP_STATUS_IS_REDIRECTION(answer->status) || answer->location.empty()) {
    return std::nullopt;
  }
  // A relative Location is resolved against the address asked for.
  gchar* target = g_uri_resolve_relative(uri.c_str(), answer->location.c_str(),
                                         G_URI_FLAGS_PARSE_RELAXED, nullptr);
  if (target == nullptr) return std::nullopt;
  std::string resolved(target);
  g_free(target);
  const char* target_scheme = g_uri_peek_scheme(resolved.c_str());
  if (target_scheme == nullptr || g_ascii_strcasecmp(target_scheme, "file") != 0) {
    return std::nullopt;
  }
  return resolved;
}

}  // namespace tolvane
