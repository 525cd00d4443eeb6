#include "web_view/PageLogin.h"

#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <memory>

#include "base/GObjectPtr.h"
#include "web_view/Messages.h"
#include "web_view/WebViewLimits.h"

namespace tolvane {
namespace {

struct SoupCookieDeleter {
  void operator()(SoupCookie* cookie) const { soup_cookie_free(cookie); }
};
using SoupCookiePtr = std::unique_ptr<SoupCookie, SoupCookieDeleter>;

struct DateTimeDeleter {
  void operator()(GDateTime* time) const { g_date_time_unref(time); }
};

SoupCookiePtr ToSoup(const Cookie& cookie) {
  SoupCookiePtr out(soup_cookie_new(cookie.name.c_str(), cookie.value.c_str(),
                                    cookie.domain.c_str(), cookie.path.c_str(), -1));
  if (cookie.expires != 0) {
    const std::unique_ptr<GDateTime, DateTimeDeleter> expires(
        g_date_time_new_from_unix_utc(cookie.expires));
    soup_cookie_set_expires(out.get(), expires.get());
  }
  soup_cookie_set_secure(out.get(), cookie.secure);
  soup_cookie_set_http_only(out.get(), cookie.http_only);
  return out;
}

// The port an origin means: the one given, or its scheme's own.
int PortOf(const char* scheme, int port) {
  if (port > 0) return port;
  if (scheme && g_ascii_strcasecmp(scheme, "https") == 0) return 443;
  if (scheme && g_ascii_strcasecmp(scheme, "http") == 0) return 80;
  return port;
}

// True when the request asks for the credentials of `page_uri`'s origin.
bool SameOrigin(WebKitAuthenticationRequest* request, const std::string& page_uri) {
  GUriPtr page(g_uri_parse(page_uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr));
  WebKitSecurityOrigin* origin = webkit_authentication_request_get_security_origin(request);
  bool same = false;
  if (page && origin && g_uri_get_host(page.get()) && webkit_security_origin_get_host(origin) &&
      webkit_security_origin_get_protocol(origin)) {
    const char* scheme = g_uri_get_scheme(page.get());
    same = g_ascii_strcasecmp(scheme, webkit_security_origin_get_protocol(origin)) == 0 &&
           g_ascii_strcasecmp(g_uri_get_host(page.get()),
                              webkit_security_origin_get_host(origin)) == 0 &&
           PortOf(scheme, g_uri_get_port(page.get())) ==
               PortOf(webkit_security_origin_get_protocol(origin),
                      webkit_security_origin_get_port(origin));
  }
  if (origin) webkit_security_origin_unref(origin);
  return same;
}

}  // namespace

PageLogin::PageLogin(WebKitWebView* view, WebKitWebContext* context, CancelToken& cancel,
                     const WebViewLimits& limits)
    : view_(view), context_(context), cancel_(cancel), limits_(limits) {
  g_signal_connect(view_, "authenticate", G_CALLBACK(OnAuthenticate), this);
}

PageLogin::~PageLogin() { g_signal_handlers_disconnect_by_data(view_, this); }

Status PageLogin::AddCookies() {
  if (cookies_.empty()) return Ok{};
  WebKitCookieManager* manager = webkit_website_data_manager_get_cookie_manager(
      webkit_web_context_get_website_data_manager(context_));
  struct Pending {
    size_t left = 0;
    std::string error;
  };
  // Owned here and filled by the callbacks; the waits below outlive the calls.
  Pending pending{cookies_.size(), {}};
  GObjectPtr<GCancellable> call(g_cancellable_new());
  for (const Cookie& cookie : cookies_) {
    const SoupCookiePtr soup = ToSoup(cookie);
    webkit_cookie_manager_add_cookie(
        manager, soup.get(), call.get(),
        [](GObject* source, GAsyncResult* result, gpointer data) {
          auto* pending = static_cast<Pending*>(data);
          GError* raw = nullptr;
          if (!webkit_cookie_manager_add_cookie_finish(WEBKIT_COOKIE_MANAGER(source), result,
                                                       &raw)) {
            const GErrorPtr error(raw);
            if (pending->error.empty()) pending->error = error ? error->message : "failed";
          }
          --pending->left;
        },
        &pending);
  }
  const WaitOutcome waited =
      WaitUntil([&] { return pending.left == 0; }, limits_.clear_data, &cancel_);
  if (pending.left > 0) {
    g_cancellable_cancel(call.get());
    // Cancelled calls still answer, and must do so while `pending` lives.
    WaitUntil([&] { return pending.left == 0; }, std::chrono::milliseconds(1000));
  }
  if (waited == WaitOutcome::kCancelled) return CancelledError();
  if (waited == WaitOutcome::kTimedOut || !pending.error.empty()) {
    return messages::CookiesNotAdded(pending.error.empty() ? "no answer from the engine"
                                                           : pending.error);
  }
  return Ok{};
}

void PageLogin::SetCredentials(std::string user, std::string password) {
  user_ = std::move(user);
  password_ = std::move(password);
}

void PageLogin::IgnoreCertificateErrors(bool ignore) {
  certificate_errors_ignored_ = certificate_errors_ignored_ || ignore;
  webkit_website_data_manager_set_tls_errors_policy(
      webkit_web_context_get_website_data_manager(context_),
      ignore ? WEBKIT_TLS_ERRORS_POLICY_IGNORE : WEBKIT_TLS_ERRORS_POLICY_FAIL);
}

int PageLogin::OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request,
                              PageLogin* self) {
  // Credentials go to the page's own origin alone, once per load: another
  // host, a proxy, or a second request (the server refused them) gets none,
  // and the request goes on without them to what the server answers then
  // (401: for the page itself an HTTP error). Cancelling instead would cut
  // the load off unseen, and an empty view would be captured as the page.
  if (self->user_.empty() || webkit_authentication_request_is_for_proxy(request) ||
      webkit_authentication_request_is_retry(request) || !SameOrigin(request, self->page_uri_)) {
    webkit_authentication_request_authenticate(request, nullptr);
    return TRUE;
  }
  WebKitCredential* credential = webkit_credential_new(self->user_.c_str(), self->password_.c_str(),
                                                       WEBKIT_CREDENTIAL_PERSISTENCE_NONE);
  webkit_authentication_request_authenticate(request, credential);
  webkit_credential_free(credential);
  self->credentials_given_ = true;
  return TRUE;
}

}  // namespace tolvane
