#pragma once
// The browser role: one WebKitWebView and the operations a capture uses on it.
//
// The engine runs its pages in helper processes; every operation here either
// returns at once or waits on the main loop for the engine's answer, each wait
// with its own time limit, so a page can never hang the program.

#include <chrono>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/GObjectPtr.h"
#include "platform/MainLoopWait.h"
#include "platform/PageBitmap.h"
#include "platform/Result.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _JSCValue JSCValue;
typedef struct _GCancellable GCancellable;

namespace tolvane {

// The states a load passes through; kComplete means the document and its body
// can be scripted and measured.
enum class ReadyState { kUninitialized = 0, kLoading = 1, kLoaded = 2, kInteractive = 3, kComplete = 4 };

enum class BodyExtent { kScrollHeight, kScrollWidth };

// What a size change waits for before it returns.
enum class AfterResize {
  kLayout,   // the page has been laid out at the new size
  kContent,  // ...and what the new size brought into view has loaded and been painted
};

struct WebViewLimits {
  std::chrono::milliseconds script{10000};    // one script call into the page
  std::chrono::milliseconds layout{10000};    // a size change to be laid out
  std::chrono::milliseconds snapshot{30000};  // one snapshot of the view
  std::chrono::milliseconds content{3000};    // loads started by a size change
};

// The largest view side one snapshot can hold; taller views are drawn in bands.
constexpr int kMaxSnapshotSide = 32767;

class WebView {
 public:
  WebView();
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The engine's widget, to be put in a container by the owner.
  GtkWidget* widget() const;
  WebKitWebView* engine_view() const { return view_.get(); }

  void set_limits(const WebViewLimits& limits) { limits_ = limits; }
  const WebViewLimits& limits() const { return limits_; }

  // Waits end with kCancelled once this is cancelled (the user is quitting).
  CancelToken& cancel_token() { return cancel_; }

  // Starts loading `address`; returns at once. An address without a scheme is
  // taken as a web address ("example.com" -> "http://example.com"), an
  // absolute path as a file. Spaces around the address are dropped; nothing
  // but spaces is refused ("주소를 입력하세요.").
  Status Navigate(const std::string& address);

  // The state of the last load. It reaches kComplete only when the load has
  // finished without failure; a failed load stays below it and load_error()
  // tells why.
  ReadyState GetReadyState() const { return ready_state_; }
  const std::optional<Error>& load_error() const { return load_error_; }

  // Sets CSS properties of the document's body inline, in order, each from
  // a fresh look at the document ({"overflow-x", "hidden"}, ...); one call
  // into the page for all of them.
  Status SetBodyStyles(const std::vector<std::pair<std::string, std::string>>& styles);

  // The body's scrolled extent in pixels.
  Result<int> GetBodyExtent(BodyExtent which);

  // The view's size as last set.
  int Height() const;
  int Width() const;

  // Changes the view's size and returns once the page has followed it.
  Status SetHeight(int height, AfterResize after = AfterResize::kContent);
  Status SetWidth(int width, AfterResize after = AfterResize::kContent);

  // Returns once the page has been laid out at the view's current size.
  Status WaitForSize();

  // Draws the view's current content, width x height pixels, into a new bitmap.
  // Views taller than one snapshot allows are drawn in bands.
  Result<PageBitmap> Draw(int width, int height);

  // From now until the next Navigate the page stays: a load it starts by
  // itself is stopped before it replaces the page.
  void HoldPage() { held_ = true; }

  // Takes the view off a page a capture is done with, onto an empty page, so
  // that nothing the page left running (a timer that sends it elsewhere) can
  // cut the next load off. A page that does not let go loses its process.
  void LeavePage();
  // The loaded page, or a frame in it, has asked to go elsewhere and that
  // load has not started yet.
  bool page_leaving() const { return page_leaving_; }

  // Ends a page whose process no longer answers (a script that never returns
  // keeps it busy for good), so the next load gets a fresh process.
  void AbandonPage();

  // Loads that the engine has started for the current page and not finished.
  int LoadsInFlight() const { return loads_in_flight_; }

  // Page options (WebViewPage.cpp), which the command line applies to every page.

  // The HTTP status of the main document's response, once the load has
  // committed; 0 when there was none (a file, a load that failed).
  int http_status() const { return http_status_; }
  // "HTTP 404 Not Found" for http_status().
  std::string DescribeHttpStatus() const;
  // The User-Agent of later requests and navigator.userAgent; empty gives
  // back the engine's own.
  void SetUserAgent(const std::string& user_agent);
  // Headers sent with the main document's request by every later Navigate.
  void SetRequestHeaders(std::vector<std::pair<std::string, std::string>> headers);
  // Tells pages whether the reader prefers a dark colour scheme
  // (prefers-color-scheme); one setting of the toolkit for every view.
  static void PreferDarkColorScheme(bool dark);
  // Applies the page's style sheets as for print: media queries and media
  // attributes of style sheets that name print match, those that name screen
  // do not.
  Status UsePrintMedia();
  // Runs `code` in the page's own world: an expression's value, or a
  // returned promise, is awaited within `limit`; an exception fails with its
  // message.
  Status RunPageScript(const std::string& code, std::chrono::milliseconds limit);
  // Evaluates `expression` in the page's world until it is true, within `limit`.
  Status WaitForPageExpression(const std::string& expression, std::chrono::milliseconds limit);
  enum class Conceal { kRemove, kHide };
  // Takes every element matching each selector out of the layout (kRemove)
  // or makes it invisible in place (kHide).
  Status ConcealElements(const std::vector<std::string>& selectors, Conceal how);

 private:
  struct Signals;
  friend struct Signals;

  // Runs `body` as an async function in the program's own script world, with
  // `arguments` (a GVariant dictionary or null) as its parameters.
  Result<GObjectPtr<JSCValue>> CallScript(const char* body, void* arguments,
                                          std::chrono::milliseconds limit);
  // Waits for the reply to an engine call (`done`) within `limit`; returns
  // the error that ended the wait instead, if any.
  std::optional<Error> AwaitReply(const bool& done, GCancellable* call,
                                  std::chrono::milliseconds limit, const char* timeout_message);
  // The error for a call the engine answered with a failure.
  Error FailedReply(Error error);
  Status ApplySize(int width, int height, AfterResize after);
  Status WaitForLayout(int width, int height);
  Status WaitForContent();
  Result<CairoSurfacePtr> Snapshot();
  Status DrawBands(PageBitmap& bitmap);
  // Fails the load when the engine showed an empty page in place of the address.
  void CheckCommitted();
  Error EngineGone() const;
  // Starts the load of `uri` with the request headers set (WebViewPage.cpp).
  void LoadUri(const std::string& uri);
  // Notes the main document's response once a load has committed (WebViewPage.cpp).
  void NoteMainResponse();
  // Calls `body` in the page's own world (WebViewPage.cpp).
  Result<GObjectPtr<JSCValue>> CallPageScript(const std::string& body,
                                              std::chrono::milliseconds limit);

  GObjectPtr<WebKitWebContext> context_;
  GObjectPtr<WebKitWebView> view_;
  WebViewLimits limits_;
  CancelToken cancel_;

  ReadyState ready_state_ = ReadyState::kUninitialized;
  std::optional<Error> load_error_;
  bool awaiting_start_ = false;
  bool awaiting_commit_ = false;
  bool held_ = false;
  bool page_leaving_ = false;
  // The state before the load the page started itself, while it runs.
  std::optional<ReadyState> state_before_page_load_;
  std::string requested_uri_;
  bool process_gone_ = false;
  int loads_in_flight_ = 0;
  int http_status_ = 0;
  std::vector<std::pair<std::string, std::string>> request_headers_;
};

}  // namespace tolvane
