/*
 * Turns the parsed options into settings of a web view and into the options of a capture.
 * ToCaptureOptions ties it together: it fills in the measures and hands the capture two callbacks,
 * SetUpPage to run before the load and PreparePage to run on the loaded page. Settings made once
 * for a view are in EngineOptionsFor and SetUpView instead. A step that fails ends its function at
 * once, and the steps after it do not run.
 */
#include "host/CaptureSetup.h"

#include <glib.h>

#include <chrono>

#include "base/GObjectPtr.h"
#include "base/MainLoopWait.h"
#include "host/Cookies.h"
#include "web_view/AddressText.h"
#include "web_view/ViewPlacement.h"
#include "web_view/WebView.h"

namespace tolvane::cli {
namespace {

// Where the page-process extension that sends --header is, beside the
// program as the build and the installation place it.
std::string ExtensionDir() {
  // The folder is found from the running program's own path, not from the working directory. The
  // result is empty when that path cannot be read or the module is not a regular file there.
  GCharPtr program(g_file_read_link("/proc/self/exe", nullptr));
  if (!program) return {};
  GCharPtr bin(g_path_get_dirname(program.get()));
  GCharPtr dir(g_build_filename(bin.get(), TOLVANE_EXTENSIONS_FROM_BIN, nullptr));
  GCharPtr module(g_build_filename(dir.get(), "tolvane-request-headers.so", nullptr));
  return g_file_test(module.get(), G_FILE_TEST_IS_REGULAR) ? dir.get() : "";
}

}  // namespace

EngineOptions EngineOptionsFor(const Options& options) {
  EngineOptions engine;
  engine.memory_limit_mb = static_cast<std::size_t>(options.memory_limit_mb);
  return engine;
}

// The page options that are engine settings, set once before the first load.
void SetUpView(WebView& view, const PageOptions& page) {
  if (!page.user_agent.empty()) view.settings().SetUserAgent(page.user_agent);
  if (!page.headers.empty()) view.settings().SetRequestHeaders(page.headers, ExtensionDir());
  // An empty scheme leaves the preference alone; "light" sets it to false.
  if (!page.color_scheme.empty()) PageSettings::PreferDarkColorScheme(page.color_scheme == "dark");
}

Status SetUpPage(WebView& view, const Options& options, const std::string& address) {
  const PageOptions& page = options.page;
  view.settings().SetUserAgent(EffectiveUserAgent(page));
  view.settings().SetLanguages(LocaleLanguages(page));
  view.settings().SetTouch(MobileView(page));
  view.settings().SetTransparentBackground(page.omit_background);
  // The cookies of the file come first and those of --cookie after them. A bad line returns before
  // SetCookies, when the user agent, languages, touch and background are already set.
  std::vector<Cookie> cookies = page.cookie_file;
  const std::string uri = AddressToUri(TrimAddress(address));
  for (const std::string& line : page.cookies) {
    cookies.push_back(TOLVANE_TRY(CookieForPage(line, uri)));
  }
  view.login().SetCookies(std::move(cookies));
  // Without --auth the user and password are set to empty text, which replaces those of the page
  // before.
  view.login().SetCredentials(page.auth ? page.auth->user : "",
                              page.auth ? page.auth->password : "");
  view.login().IgnoreCertificateErrors(page.ignore_https_errors);
  return Ok{};
}

Status PreparePage(WebView& view, const Options& options) {
  // Checked before the page is touched: a 404 ends here unless HTTP errors are allowed, and no
  // script or wait is spent on it.
  if (!options.allow_http_errors && view.load().http_status() >= 400) {
    return MakeError(ErrorKind::kLoadFailed, view.load().DescribeHttpStatus());
  }
  const PageOptions& page = options.page;
  const std::chrono::milliseconds limit = std::chrono::seconds(options.timeout_seconds);
  // A width given with --width wins over the page's meta viewport.
  if (MobileView(page) && !options.width) {
    // A phone lays a page out at the width its meta viewport asks for: 980
    // CSS pixels for a page made for a desktop.
    const int width = TOLVANE_TRY(view.layout().MetaViewportWidth(EffectiveWidth(options)));
    if (width != view.sizer().Width()) {
      TOLVANE_TRY(view.sizer().SetWidth(width, AfterResize::kLayout));
    }
  }
  TOLVANE_TRY(view.settings().AddStyleSheets(page.styles));
  if (page.media == "print") TOLVANE_TRY(view.settings().UsePrintMedia());
  // The script and the wait below are each given the whole limit: with 60 seconds, the two may
  // take up to 120 together.
  if (!page.javascript.empty()) TOLVANE_TRY(view.settings().RunPageScript(page.javascript, limit));
  if (!page.wait_for.empty())
    TOLVANE_TRY(view.settings().WaitForPageExpression(page.wait_for, limit));
  if (page.delay_ms > 0) {
    // The condition is never true, so the wait ends when the delay has passed, which is the normal
    // outcome, or when the capture is cancelled.
    const auto outcome = WaitUntil([] { return false; }, std::chrono::milliseconds(page.delay_ms),
                                   &view.cancel_token());
    if (outcome == WaitOutcome::kCancelled) {
      return CancelledError();
    }
  }
  // Done after the script and the waits, so the selectors also match elements which those brought
  // into the page.
  TOLVANE_TRY(view.settings().ConcealElements(page.remove, PageSettings::Conceal::kRemove));
  TOLVANE_TRY(view.settings().ConcealElements(page.hide, PageSettings::Conceal::kHide));
  return Ok{};
}

CaptureOptions ToCaptureOptions(const Options& options) {
  CaptureOptions capture;
  capture.load_limit = std::chrono::seconds(options.timeout_seconds);
  // The selector, clip, viewport_only and transparent settings are not copied in this branch;
  // CheckOptionsTogether refuses them together with --window.
  if (options.window) {
    // The window's own rule, views and margin: the window's bytes. A page
    // of fixed width is measured in the window's 50 x 312, whatever size an
    // earlier request of the service's left the view at.
    capture.measure = Measure::kWindow;
    capture.viewport_width = kReaderViewWidth;
    capture.viewport_height = kReaderViewHeight;
    capture.window_view_width = kViewPlacement.width;
    capture.window_view_height = kViewPlacement.height;
    capture.margin = kPageMargin;
  } else {
    capture.measure = Measure::kDocument;
    capture.viewport_width = EffectiveWidth(options);
    capture.viewport_height = EffectiveHeight(options);
    capture.margin = options.margin.value_or(0);
    capture.selector = options.page.selector;
    if (const auto& clip = options.page.clip) {
      capture.clip = CssRect{clip->x, clip->y, clip->width, clip->height};
    }
    capture.viewport_only = options.page.viewport_only;
    capture.transparent = options.page.omit_background;
  }
  capture.html = options.html;
  capture.before_load = [&options](WebView& view, const std::string& address) {
    return SetUpPage(view, options, address);
  };
  capture.prepare = [&options](WebView& view) { return PreparePage(view, options); };
  return capture;
}

}  // namespace tolvane::cli
