#pragma once
// The browser role: one WebKitWebView and the operations a capture uses on it.
//
// The engine runs its pages in helper processes; every operation here either
// returns at once or waits on the main loop for the engine's answer, each wait
// with its own time limit, so a page can never hang the program.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/GObjectPtr.h"
#include "base/MainLoopWait.h"
#include "base/PageBitmap.h"
#include "base/Result.h"
#include "web_view/EngineOptions.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;
typedef struct _JSCValue JSCValue;
typedef struct _GCancellable GCancellable;

namespace tolvane {

class PageMemoryWatch;
struct PageScript;
class ScriptArgs;

// The states a load passes through; kComplete means the document and its body
// can be scripted and measured.
enum class ReadyState {
  kUninitialized = 0,
  kLoading = 1,
  kLoaded = 2,
  kInteractive = 3,
  kComplete = 4
};

// What a size change waits for before it returns.
enum class AfterResize {
  kAllocation,  // the toolkit has given the view its new size (the page may follow later)
  kLayout,      // the page has been laid out at the new size
  kContent,     // ...and what the new size brought into view has loaded and been painted
};

struct WebViewLimits {
  std::chrono::milliseconds script{10000};     // one script call into the page
  std::chrono::milliseconds layout{10000};     // a size change to be laid out
  std::chrono::milliseconds snapshot{30000};   // one snapshot of the view
  std::chrono::milliseconds content{3000};     // loads started by a size change
  std::chrono::milliseconds clear_data{5000};  // clearing website data before a capture
};

// The largest view side one snapshot can hold, in device pixels; taller
// views are drawn in bands of kBandHeight.
constexpr int kMaxSnapshotSide = kMaxCairoSide;
constexpr int kBandHeight = 32000;

// What a capture measures of a page, in CSS pixels.
struct PageExtent {
  int body_width = -1;  // the body's scroll extent; -1 without a body
  int body_height = -1;
  int body_margin_v = 0;  // the body's top plus bottom margin
  int body_margin_h = 0;
  int doc_width = 0;  // the document's scrolling extent
  int doc_height = 0;
  int view_width = 0;  // the viewport
  int view_height = 0;
  std::uint32_t background = 0xffffff;  // the page's background, 0xRRGGBB
  // False for a page that does not let its viewport scroll (a slide deck):
  // a reader sees one viewport of it, whatever overflows.
  bool scrolls = true;
  // False for a page that keeps its viewport from scrolling sideways
  // (overflow-x hidden on the root, or on the body while the root's
  // overflow is visible): a reader sees the viewport's width of it.
  bool scrolls_x = true;
  bool has_body() const { return body_width >= 0; }
  bool operator==(const PageExtent&) const = default;
};

// A page made ready to be enlarged: whether it reacts to its size by script,
// and its extent as it then stands.
struct PreparedPage {
  bool reacts = false;
  PageExtent extent;
};

// An element's box in page pixels from the document's top left corner.
struct PageBox {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class WebView {
 public:
  explicit WebView(const EngineOptions& options = {});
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

  // Starts loading `address` and returns without waiting for the load. An
  // address without a scheme is taken as a web address ("example.com" ->
  // "http://example.com"), an absolute path as a file. Spaces around the
  // address are dropped; nothing but spaces is refused ("주소를 입력하세요."),
  // and so is a javascript: address. Once the view has shown a page, Navigate
  // first clears all website data (cookies, storage, caches), waiting for
  // that within limits().clear_data, so that no capture sees what an earlier
  // page left; the settings keep service workers off for the same reason.
  Status Navigate(const std::string& address);

  // Removes every kind of website data the context holds (cookies, storage,
  // caches), within limits().clear_data; Navigate does it before each load.
  Status ClearWebsiteData();

  // The state of the last load. It reaches kComplete only when the load has
  // finished without failure; a failed load stays below it and load_error()
  // tells why.
  ReadyState GetReadyState() const { return ready_state_; }
  const std::optional<Error>& load_error() const { return load_error_; }

  // Sets CSS properties of the document's body inline, in order, each from
  // a fresh look at the document ({"overflow-x", "hidden"}, ...); one call
  // into the page for all of them.
  Status SetBodyStyles(const std::vector<std::pair<std::string, std::string>>& styles);

  // The view's size as last set.
  int Height() const;
  int Width() const;

  // Changes the view's size and returns once the page has followed it.
  Status SetHeight(int height, AfterResize after = AfterResize::kContent);
  Status SetWidth(int width, AfterResize after = AfterResize::kContent);
  Status SetSize(int width, int height, AfterResize after = AfterResize::kContent);

  // Returns once the page has been laid out at the view's current size.
  Status WaitForSize();

  // How many device pixels a CSS pixel of the view is on each side (the
  // toolkit's scale: 1, or 2 with GDK_SCALE=2).
  int ScaleFactor() const;

  // The page's extents and background once its animations have ended (one
  // call into the page).
  Result<PageExtent> GetPageExtent();
  // Keeps what depends on the viewport's height as it is now (vh lengths,
  // height and orientation media queries, heights scripts took from
  // innerHeight), before the view is enlarged.
  Status FreezeViewport();
  // Before the view is enlarged, in one call into the page: FreezeViewport,
  // SettleAnimations, ExpandScrollPane, PageReacts, then GetPageExtent.
  Result<PreparedPage> PrepareToEnlarge();
  // Where the page shows its content in a scrolling pane, makes the pane as
  // tall as its content; returns the height it gained (0: no such pane).
  Result<int> ExpandScrollPane();
  // True when the page can react to a new size by script (resize handlers,
  // media-query listeners, observers).
  Result<bool> PageReacts();
  // Lets resize handlers and what they start run after a size change, then
  // puts back the heights FreezeViewport holds.
  Status LetPageReact();
  // Ends finite animations and transitions and holds endless ones at their
  // start.
  Status SettleAnimations();
  // The box of the first element `selector` matches, or none.
  Result<std::optional<PageBox>> GetElementBox(const std::string& selector);
  // Waits for what the page fetches after its load event: loads in flight
  // when it finished and those that start within a short quiet time after,
  // and for the page to stop adding elements or text (a page that renders
  // what it fetched), within `limit`. A page that fetches and changes
  // nothing late returns at once.
  Status WaitForLateLoads(std::chrono::milliseconds limit);

  // Draws the page's top left width x height CSS pixels, as the view lays it
  // out, into a new bitmap of the device pixels (ScaleFactor() times each
  // side). A page wider than the view is drawn in columns of the view's
  // width, keeping its layout; views taller than one snapshot allows are
  // drawn in bands, and then keep the band's height.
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

  // The last load ended on the engine's empty page instead of the address
  // (a port the engine keeps closed; or, rarely, an empty page that an
  // earlier load left pending and that the engine committed in its place).
  bool ended_on_empty_page() const { return ended_on_empty_page_; }

  // The error for a load whose page process ended before the page showed
  // anything because the address redirects to a local file: the engine ends
  // the process on such a redirect without a word. Asks the server once more,
  // itself; nothing when the load ended otherwise.
  std::optional<Error> LocalFileRedirectError();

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
  // Headers sent with the main document's request by every later Navigate
  // and, when `extension_dir` holds the program's page-process extension, with
  // every HTTP request of the page. Call before the first Navigate.
  void SetRequestHeaders(std::vector<std::pair<std::string, std::string>> headers,
                         const std::string& extension_dir);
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

  // Calls the page script `script` with `args`, in a world of the program's
  // own, which the page's scripts cannot see or disturb.
  Result<GObjectPtr<JSCValue>> CallScript(const PageScript& script, const ScriptArgs& args,
                                          std::chrono::milliseconds limit);
  // The reply of a page script called with no arguments, as a number (kScript
  // error when it is not one).
  Result<double> CallScriptForNumber(const PageScript& script);
  // Runs `body` (the user's code) as an async function in the page's world.
  Result<GObjectPtr<JSCValue>> CallInPage(const std::string& body, std::chrono::milliseconds limit);
  // Runs `body` as an async function in the world named `world` (null: the
  // page's), with the parameter `args` holding the text `args` (none when
  // null).
  Result<GObjectPtr<JSCValue>> CallFunction(const std::string& body, const char* args,
                                            const char* world, std::chrono::milliseconds limit);
  // Starts an engine call and waits for its reply (web_view/EngineCall.h).
  template <typename T, typename Start, typename Finish>
  Result<T> CallEngine(Start start, Finish finish, std::chrono::milliseconds limit,
                       ErrorKind failure_kind, const char* failure_message,
                       const char* timeout_message);
  // Waits for the reply to an engine call (`done`) within `limit`; fails with
  // what ended the wait instead, if anything did.
  Status AwaitReply(const bool& done, GCancellable* call, std::chrono::milliseconds limit,
                    const char* timeout_message);
  // The error for a call the engine answered with a failure.
  Error FailedReply(Error error);
  Status ApplySize(int width, int height, AfterResize after);
  Status WaitForAllocation(int width, int height);
  Status WaitForLayout(int width, int height);
  Status WaitForContent();
  Result<CairoSurfacePtr> Snapshot();
  // Draws width x height of the page in tiles of the view, each tile_width
  // wide, into `bitmap`.
  Status DrawTiles(PageBitmap& bitmap, int tile_width, int width, int height, int scale);
  // The view shows the empty page although another address was asked for.
  bool ShowsEmptyPageInstead() const;
  // Fails the load when the engine showed an empty page in place of the address.
  void CheckCommitted();
  // Starts loading `uri` (already checked); returns at once.
  void StartLoad(const std::string& uri);
  Error EngineGone() const;
  // Starts the load of `uri` with the request headers set (WebViewPage.cpp).
  void LoadUri(const std::string& uri);
  // Notes the main document's response once a load has committed (WebViewPage.cpp).
  void NoteMainResponse();

  GObjectPtr<WebKitWebContext> context_;
  // Holds the page process to the context's memory limit from outside it.
  std::unique_ptr<PageMemoryWatch> memory_watch_;
  GObjectPtr<WebKitWebView> view_;
  WebViewLimits limits_;
  CancelToken cancel_;

  ReadyState ready_state_ = ReadyState::kUninitialized;
  std::optional<Error> load_error_;
  bool awaiting_start_ = false;
  bool awaiting_commit_ = false;
  bool ended_on_empty_page_ = false;
  bool held_ = false;
  bool page_leaving_ = false;
  // The state before the load the page started itself, while it runs.
  std::optional<ReadyState> state_before_page_load_;
  std::string requested_uri_;
  bool process_gone_ = false;
  // The page process was ended for going over the memory limit.
  bool memory_exceeded_ = false;
  // The page process ended while the page loaded, before it was shown.
  bool gone_before_commit_ = false;
  // The size the current page was last seen laid out at; a size change to
  // it again has nothing to wait for.
  std::optional<std::pair<int, int>> laid_out_at_;
  // A page has been loaded since website data was last cleared.
  bool data_may_exist_ = false;
  int loads_in_flight_ = 0;
  int http_status_ = 0;
  std::vector<std::pair<std::string, std::string>> request_headers_;
  int loads_started_ = 0;  // since the last Navigate
};

}  // namespace tolvane
