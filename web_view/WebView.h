#pragma once
// The browser role: one WebKitWebView, its engine context and the pieces a
// capture works with -- the load's state, the view's size, the page's
// layout, its drawing and its settings.
//
// The engine runs its pages in helper processes; every operation either
// returns at once or waits on the main loop for the engine's answer, each wait
// with its own time limit, so a page can never hang the program.

#include <chrono>
#include <memory>
#include <optional>
#include <string>

#include "base/GObjectPtr.h"
#include "base/MainLoopWait.h"
#include "base/Result.h"
#include "base/Stopwatch.h"
#include "web_view/EngineCalls.h"
#include "web_view/EngineOptions.h"
#include "web_view/LoadState.h"
#include "web_view/PageDrawer.h"
#include "web_view/PageLayout.h"
#include "web_view/PageLogin.h"
#include "web_view/PageSettings.h"
#include "web_view/ViewSignals.h"
#include "web_view/ViewSizer.h"
#include "web_view/WebViewLimits.h"

typedef struct _GtkWidget GtkWidget;
typedef struct _WebKitWebView WebKitWebView;
typedef struct _WebKitWebContext WebKitWebContext;

namespace tolvane {

class PageMemoryWatch;

class WebView {
 public:
  explicit WebView(const EngineOptions& options = {});
  ~WebView();
  WebView(const WebView&) = delete;
  WebView& operator=(const WebView&) = delete;

  // The engine's widget, to be put in a container by the owner.
  GtkWidget* widget() const;

  void set_limits(const WebViewLimits& limits) { limits_ = limits; }
  const WebViewLimits& limits() const { return limits_; }

  // Waits end with kCancelled once this is cancelled (the user is quitting).
  CancelToken& cancel_token() { return cancel_; }

  // Starts loading `address` and returns without waiting for the load. An
  // address without a scheme is taken as a web address ("example.com" ->
  // "http://example.com"), an absolute path as a file. Spaces around the
  // address are dropped; nothing but spaces is refused ("주소를 입력하세요."),
  // and so is a javascript: address. A page being left (LeavePage) is left
  // first. Once the view has shown a page, Navigate then clears all website
  // data (cookies, storage, caches), waiting for that within
  // limits().clear_data, so that no capture sees what an earlier page left;
  // the settings keep service workers off for the same reason.
  Status Navigate(const std::string& address);
  // Starts loading `html` as the page at `base_uri`, which its relative
  // links are resolved against (a javascript: address is refused), and
  // returns without waiting; the website data is cleared first as for
  // Navigate.
  Status LoadHtml(const std::string& html, const std::string& base_uri);

  // Removes every kind of website data the context holds (cookies, storage,
  // caches), within limits().clear_data. Navigate does it before each load
  // that follows a page, unless it was done since that page.
  Status ClearWebsiteData();

  // Leaves the page the view shows, or finishes leaving it, and clears the
  // website data, so that the next Navigate, which would do both, starts
  // the load at once: for a view that waits between captures.
  Status ForgetPage();

  // The state of the last load: its ready state, its error, its HTTP status.
  const LoadState& load() const { return load_; }

  // From now until the next Navigate the page stays: a load it starts by
  // itself is stopped before it replaces the page.
  void HoldPage() { load_.Hold(); }

  // Waits for what the page fetches after its load event: loads in flight
  // when it finished and those that start within a short quiet time after,
  // and for the page to stop adding elements or text (a page that renders
  // what it fetched), within `limit`. A page that fetches and changes
  // nothing late returns at once.
  Status WaitForLateLoads(std::chrono::milliseconds limit);

  // Starts taking the view off a page a capture is done with, onto an empty
  // page, so that nothing the page left running (a timer that sends it
  // elsewhere) can cut the next load off; returns at once. The empty page
  // loads while the caller goes on (encodes the picture, answers its
  // client); the next Navigate, or FinishLeaving, waits until it shows.
  void LeavePage();
  // Waits until the page LeavePage started leaving is off the view: the
  // empty page shows, or, for a page that does not let go, its process is
  // ended. Returns at once when no page is being left; fails only when the
  // wait was cancelled, and the next call then finishes it.
  Status FinishLeaving();

  // Ends a page whose process no longer answers (a script that never returns
  // keeps it busy for good), so the next load gets a fresh process.
  void AbandonPage() { calls_.AbandonPage(); }

  // The error for a load whose page process ended before the page showed
  // anything because the address redirects to a local file: the engine ends
  // the process on such a redirect without a word. Asks the server once more,
  // itself; nothing when the load ended otherwise.
  std::optional<Error> LocalFileRedirectError();

  // The pieces, each working on this view's page.
  ViewSizer& sizer() { return sizer_; }
  PageLayout& layout() { return layout_; }
  PageDrawer& drawer() { return drawer_; }
  PageSettings& settings() { return settings_; }
  PageLogin& login() { return login_; }

 private:
  // Finishes leaving the last page, clears what an earlier page left and
  // gives the engine this page's cookies: before each load.
  Status BeforeLoad();
  // True when no page is there to add website data: the view rests on the
  // empty page (or on none), or its page's process has gone.
  bool OffPage() const;
  // Starts loading `uri` (already checked), or `html` at `uri` when given;
  // returns at once.
  void StartLoad(const std::string& uri, const std::string* html = nullptr);

  WebViewLimits limits_;
  CancelToken cancel_;
  GObjectPtr<WebKitWebContext> context_;
  // Holds the page process to the context's memory limit from outside it.
  std::unique_ptr<PageMemoryWatch> memory_watch_;
  GObjectPtr<WebKitWebView> view_;
  LoadState load_;
  ViewSignals signals_;
  EngineCalls calls_;
  ViewSizer sizer_;
  PageLayout layout_;
  PageDrawer drawer_;
  PageSettings settings_;
  PageLogin login_;
  // A page has been loaded since website data was last cleared.
  bool data_may_exist_ = false;
  // LeavePage has started loading the empty page this many times (0: no
  // page is being left), the last time at `leave_started_`.
  int leave_attempts_ = 0;
  Clock::time_point leave_started_;
};

}  // namespace tolvane
