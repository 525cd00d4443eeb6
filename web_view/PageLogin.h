#pragma once
// Pages behind a login: the cookies a page is loaded with, the credentials
// that answer HTTP authentication of the page's own origin, and whether a
// certificate that does not verify is let through.

#include <string>
#include <vector>

#include "base/MainLoopWait.h"
#include "base/Result.h"
#include "web_view/Cookie.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitAuthenticationRequest WebKitAuthenticationRequest;

namespace tolvane {

struct WebViewLimits;

class PageLogin {
 public:
  // Everything given must outlive this. Answers the view's authentication
  // requests while it lives.
  PageLogin(WebKitWebView* view, WebKitWebContext* context, CancelToken& cancel,
            const WebViewLimits& limits);
  ~PageLogin();
  PageLogin(const PageLogin&) = delete;
  PageLogin& operator=(const PageLogin&) = delete;

  // The cookies the next loads start with; none by default.
  void SetCookies(std::vector<Cookie> cookies) { cookies_ = std::move(cookies); }
  // Hands the cookies to the engine's cookie store, within
  // limits.clear_data: before each load, once earlier website data is gone.
  Status AddCookies();

  // The user and password that answer HTTP authentication (Basic, Digest)
  // of the origin (scheme, host and port) of the page being loaded, and of
  // no other; an empty user: none, every request for credentials is
  // declined. A second request for the same load (the server refused them)
  // is declined too. A declined request goes on without credentials, to the
  // server's answer (401).
  void SetCredentials(std::string user, std::string password);
  // The address of the load that starts now: its origin alone gets the
  // credentials.
  void NoteLoad(const std::string& uri) { page_uri_ = uri; }

  // True once the engine's session holds what one page was given and would
  // hand it to later pages unasked: credentials it was given (it sends them
  // to that host again), or a connection whose certificate was let through
  // (it is used again). No call of the engine lets them go: a view that
  // holds them is to be replaced before another page.
  bool session_holds_page_grants() const {
    return credentials_given_ || certificate_errors_ignored_;
  }

  // Lets a page whose certificate does not verify load (TLS errors
  // ignored), or refuses it (the default).
  void IgnoreCertificateErrors(bool ignore);

 private:
  static int OnAuthenticate(WebKitWebView*, WebKitAuthenticationRequest* request, PageLogin* self);

  WebKitWebView* view_;
  WebKitWebContext* context_;
  CancelToken& cancel_;
  const WebViewLimits& limits_;
  std::vector<Cookie> cookies_;
  std::string user_;
  std::string password_;
  std::string page_uri_;
  bool credentials_given_ = false;
  bool certificate_errors_ignored_ = false;
};

}  // namespace tolvane
