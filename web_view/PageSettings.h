#pragma once
// Page settings: what a front-end changes in the pages it captures (the
// command line's page options) -- the user agent, request headers, the
// reader's languages, a touch screen, style sheets of the user's, the view's
// background, colour scheme and media, scripts of the user's, elements taken
// away. (Cookies, credentials and certificates: PageLogin.)

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/MainLoopWait.h"
#include "base/Result.h"
#include "web_view/EngineContext.h"

typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _WebKitUserScript WebKitUserScript;

namespace tolvane {

class EngineCalls;
struct WebViewLimits;

class PageSettings {
 public:
  // Everything given must outlive this.
  PageSettings(WebKitWebView* view, WebKitWebContext* context, EngineCalls& calls,
               CancelToken& cancel, const WebViewLimits& limits)
      : view_(view), context_(context), calls_(calls), cancel_(cancel), limits_(limits) {}
  PageSettings(const PageSettings&) = delete;
  PageSettings& operator=(const PageSettings&) = delete;

  // The User-Agent of later requests and navigator.userAgent; empty gives
  // back the engine's own.
  void SetUserAgent(const std::string& user_agent);
  // Headers sent with the main document's request by every later load and,
  // when `extension_dir` holds the program's page-process extension, with
  // every HTTP request of the page. Call before the first load.
  void SetRequestHeaders(std::vector<std::pair<std::string, std::string>> headers,
                         const std::string& extension_dir);
  // Every connection the view's engine makes from now on (pages, their
  // subresources, WebSockets) goes through the SOCKS5 or HTTP proxy at `uri`
  // (socks5://user:password@host:port), with no host left out.
  void UseProxy(const std::string& uri);
  // The headers SetRequestHeaders gave.
  const std::vector<std::pair<std::string, std::string>>& request_headers() const {
    return request_headers_;
  }
  // Starts loading `uri` (already checked) with the request headers; returns
  // at once.
  void Load(const std::string& uri);
  // Starts loading `html` as the page at `base_uri` (already checked), which
  // its relative links are resolved against; returns at once.
  void LoadHtml(const std::string& html, const std::string& base_uri);

  // The languages pages are told the reader reads, best first
  // (navigator.language, Accept-Language); none: the environment's. The
  // engine holds one list for the whole program, every context's pages
  // included: views that load side by side share it.
  void SetLanguages(const std::vector<std::string>& languages);
  // Whether pages see a touch screen (a phone's or tablet's view): touch
  // events and points, coarse pointer queries by script.
  void SetTouch(bool touch);
  // Whether the view draws no background of its own: where the page paints
  // none, the picture is transparent.
  void SetTransparentBackground(bool transparent);

  // Tells pages whether the reader prefers a dark colour scheme
  // (prefers-color-scheme); one setting of the toolkit for every view.
  static void PreferDarkColorScheme(bool dark);
  // Adds style sheets to the loaded page, as its own, after its others.
  Status AddStyleSheets(const std::vector<std::string>& sheets);
  // Applies the page's style sheets as for print: media queries and media
  // attributes of style sheets that name print match, those that name screen
  // do not.
  Status UsePrintMedia();

  enum class Conceal { kRemove, kHide };
  // Takes every element matching each selector out of the layout (kRemove)
  // or makes it invisible in place (kHide).
  Status ConcealElements(const std::vector<std::string>& selectors, Conceal how);

  // Runs `code` in the page's own world: an expression's value, or a
  // returned promise, is awaited within `limit`; an exception fails with its
  // message.
  Status RunPageScript(const std::string& code, std::chrono::milliseconds limit);
  // Evaluates `expression` in the page's world until it is true, within `limit`.
  Status WaitForPageExpression(const std::string& expression, std::chrono::milliseconds limit);

 private:
  WebKitWebView* view_;
  WebKitWebContext* context_;
  EngineCalls& calls_;
  CancelToken& cancel_;
  const WebViewLimits& limits_;
  std::vector<std::pair<std::string, std::string>> request_headers_;
  // What the view was last told; the view starts with a white background.
  bool transparent_ = false;
  bool touch_ = false;
  struct UserScriptDeleter {
    void operator()(WebKitUserScript* script) const;
  };
  // The script that shows pages a touch screen, while it is in the view's scripts.
  std::unique_ptr<WebKitUserScript, UserScriptDeleter> touch_script_;
};

}  // namespace tolvane
