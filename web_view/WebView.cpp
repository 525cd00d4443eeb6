#include "web_view/WebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "base/Stopwatch.h"
#include "web_view/AddressText.h"
#include "web_view/EngineContext.h"
#include "web_view/Messages.h"
#include "web_view/PageMemoryWatch.h"
#include "web_view/PageScript.h"
#include "web_view/PageScripts.h"
#include "web_view/RedirectCheck.h"
#include "web_view/Sandbox.h"
#include "web_view/ScriptArgs.h"

namespace tolvane {
namespace {

// How long the server may take to say again where the address leads, once
// the page process has ended on it.
constexpr std::chrono::milliseconds kRedirectCheckLimit{5000};

// How many times the view loads the empty page to leave a page, and how long
// each load may take, before the page loses its process instead.
constexpr int kLeaveAttempts = 3;
constexpr std::chrono::milliseconds kLeaveAttemptLimit{500};

// How long a page that fetched something after its load may stay quiet
// before its content counts as complete.
constexpr std::chrono::milliseconds kLateLoadQuiet{150};

// The engine's and GLib's reasons quote the address, which may be thousands
// of characters long and hold a password.
std::string ShortDetail(const char* text) {
  return text == nullptr ? std::string() : AddressForMessage(text);
}

// True for a "javascript:" address, in any case.
bool IsScriptAddress(const std::string& uri) {
  GCharPtr scheme(g_uri_parse_scheme(uri.c_str()));
  return scheme && g_ascii_strcasecmp(scheme.get(), "javascript") == 0;
}

void WebsiteDataCleared(GObject* manager, GAsyncResult* result, gpointer data) {
  auto* outcome = static_cast<std::optional<std::string>*>(data);
  GError* raw = nullptr;
  if (webkit_website_data_manager_clear_finish(WEBKIT_WEBSITE_DATA_MANAGER(manager), result,
                                               &raw)) {
    *outcome = std::string();
  } else {
    GErrorPtr error(raw);
    *outcome = error ? error->message : "failed";
  }
}

// A view on `context` with capture settings, and the script that watches
// what the page observes (pageReacts reads it) in every page it shows.
GObjectPtr<WebKitWebView> CreateView(WebKitWebContext* context) {
  GObjectPtr<WebKitSettings> settings = CreateEngineSettings();
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* watch = webkit_user_script_new(
      RunOnceSource(page_scripts::kObserverWatch).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), watch);
  webkit_user_script_unref(watch);
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings.get(),
                   "user-content-manager", content.get(), nullptr));
  return GObjectPtr<WebKitWebView>(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));
}

}  // namespace

WebView::WebView(const EngineOptions& options)
    : context_(CreateEngineContext(options)),
      memory_watch_(std::make_unique<PageMemoryWatch>(EffectiveMemoryLimitMb(options))),
      view_(CreateView(context_.get())),
      signals_(view_.get(), load_),
      calls_(view_.get(), load_, cancel_),
      sizer_(GTK_WIDGET(view_.get()), calls_, load_, cancel_, limits_),
      layout_(calls_, limits_),
      drawer_(calls_, sizer_, limits_),
      settings_(view_.get(), context_.get(), calls_, cancel_, limits_),
      login_(view_.get(), context_.get(), cancel_, limits_) {}

WebView::~WebView() {
  signals_.Disconnect();
  if (view_) webkit_web_view_stop_loading(view_.get());
  view_.reset();
  context_.reset();
  RemoveSandboxLeftovers();
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_.get()); }

std::optional<Error> WebView::LocalFileRedirectError() {
  if (!load_.gone_before_commit()) return std::nullopt;
  // Asked as the page's load asked, so that a server that answers by its
  // headers (a login, a user agent) answers the same.
  const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_.get()));
  const auto target = LocalFileRedirect(load_.requested_uri(), agent ? agent : "",
                                        settings_.request_headers(), kRedirectCheckLimit, &cancel_);
  if (!target) return std::nullopt;
  return messages::RedirectedToLocalFile(AddressForMessage(*target));
}

Status WebView::ClearWebsiteData() {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_.get());
  GObjectPtr<GCancellable> call(g_cancellable_new());
  // Owned here, filled by the callback; the wait below outlives the call,
  // which is cancelled and answered before this frame goes.
  std::optional<std::string> outcome;
  webkit_website_data_manager_clear(data, WEBKIT_WEBSITE_DATA_ALL, 0, call.get(),
                                    WebsiteDataCleared, &outcome);
  const WaitOutcome waited =
      WaitUntil([&] { return outcome.has_value(); }, limits_.clear_data, &cancel_);
  if (!outcome) {
    g_cancellable_cancel(call.get());
    // A cancelled call still answers, and must do so while `outcome` lives.
    WaitUntil([&] { return outcome.has_value(); }, std::chrono::milliseconds(1000));
  }
  if (waited == WaitOutcome::kCancelled) {
    return CancelledError();
  }
  if (waited == WaitOutcome::kTimedOut || !outcome || !outcome->empty()) {
    return messages::WebsiteDataNotCleared(outcome ? *outcome : "no answer from the engine");
  }
  // Until a page loads again, the next load has nothing to clear; but a page
  // still there (one being left) may add more meanwhile.
  if (OffPage()) data_may_exist_ = false;
  return Ok{};
}

Status WebView::Navigate(const std::string& typed) {
  const std::string address = TrimAddress(typed);
  if (address.empty()) return messages::NoAddress();
  const std::string uri = AddressToUri(address);
  GErrorPtr parse_error;
  {
    GError* raw = nullptr;
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, &raw)) {
      parse_error.reset(raw);
      // What was given is no address at all: the caller's mistake, not a
      // page that failed to load.
      return messages::AddressInvalid(
          ShortDetail(parse_error ? parse_error->message : uri.c_str()));
    }
  }
  if (IsScriptAddress(uri)) {
    return messages::ScriptAddressRefused(ShortDetail(uri.c_str()));
  }
  TOLVANE_TRY(BeforeLoad());
  StartLoad(uri);
  return Ok{};
}

Status WebView::LoadHtml(const std::string& html, const std::string& base_uri) {
  if (IsScriptAddress(base_uri) ||
      !g_uri_is_valid(base_uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
    return messages::HtmlBaseInvalid(ShortDetail(base_uri.c_str()));
  }
  TOLVANE_TRY(BeforeLoad());
  StartLoad(base_uri, &html);
  return Ok{};
}

Status WebView::BeforeLoad() {
  // The last page is left first: nothing it runs may add website data once
  // that is cleared, nor cut the new load off.
  TOLVANE_TRY(FinishLeaving());
  // A context that has shown no page holds no website data yet; the first
  // capture does not wait for the engine's network process to say so.
  if (data_may_exist_) TOLVANE_TRY(ClearWebsiteData());
  TOLVANE_TRY(login_.AddCookies());
  return Ok{};
}

void WebView::StartLoad(const std::string& uri, const std::string* html) {
  if (uri != "about:blank") data_may_exist_ = true;
  load_ = LoadState(uri);
  login_.NoteLoad(uri);
  if (html != nullptr) {
    settings_.LoadHtml(*html, uri);
  } else {
    settings_.Load(uri);
  }
}

void WebView::LeavePage() {
  if (load_.process_gone()) return;
  StartLoad("about:blank");
  leave_attempts_ = 1;
  leave_started_ = Clock::now();
}

Status WebView::FinishLeaving() {
  while (leave_attempts_ > 0) {
    const WaitOutcome outcome = WaitUntil(
        [this] {
          return load_.process_gone() || load_.ready_state() == ReadyState::kComplete ||
                 load_.error().has_value();
        },
        TimeLeft(leave_started_ + kLeaveAttemptLimit), &cancel_);
    // A cancelled wait leaves the page as it is; the next one finishes it.
    if (outcome == WaitOutcome::kCancelled) return CancelledError();
    // The page's own navigation may have cut the empty page's load off
    // before it showed; then the view still shows (or goes to) a page.
    const char* shown = webkit_web_view_get_uri(view_.get());
    if (load_.process_gone() || (load_.ready_state() == ReadyState::kComplete && shown != nullptr &&
                                 std::strcmp(shown, "about:blank") == 0)) {
      leave_attempts_ = 0;
      return Ok{};
    }
    if (leave_attempts_ == kLeaveAttempts) {
      leave_attempts_ = 0;
      AbandonPage();
      return Ok{};
    }
    StartLoad("about:blank");
    ++leave_attempts_;
    leave_started_ = Clock::now();
  }
  return Ok{};
}

Status WebView::ForgetPage() {
  if (!data_may_exist_) return Ok{};
  // Whatever the view shows or still loads goes first.
  if (!OffPage() && leave_attempts_ == 0) LeavePage();
  TOLVANE_TRY(FinishLeaving());
  return ClearWebsiteData();
}

bool WebView::OffPage() const {
  if (load_.process_gone()) return true;
  if (leave_attempts_ > 0 || webkit_web_view_is_loading(view_.get())) return false;
  const char* shown = webkit_web_view_get_uri(view_.get());
  return shown == nullptr || std::strcmp(shown, "about:blank") == 0;
}

Status WebView::WaitForLateLoads(std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  auto left = [&deadline] { return TimeLeft(deadline); };
  // One task of the page's first: what its load handlers fetch has started
  // (and been reported) by the time it has run; and what the page builds
  // from what it had by then is built.
  auto built = [&]() -> Status {
    TOLVANE_TRY(calls_.CallScript(page_scripts::kPageBuilt,
                                  ScriptArgs().Int(static_cast<int>(left().count())),
                                  left() + limits_.script));
    return Ok{};
  };
  TOLVANE_TRY(built());
  if (load_.loads_in_flight() == 0) return Ok{};
  while (left().count() > 0) {
    // What is in flight, then a quiet time in which the page may start more
    // (the next request of a chain, once the first answer is handled).
    WaitUntil([this] { return load_.loads_in_flight() == 0 || load_.process_gone(); }, left(),
              &cancel_);
    if (cancel_.cancelled()) return CancelledError();
    if (load_.process_gone()) return load_.EngineGone();
    const int started = load_.loads_started();
    WaitUntil([this, started] { return load_.loads_started() != started || load_.process_gone(); },
              std::min(left(), kLateLoadQuiet), &cancel_);
    if (cancel_.cancelled()) return CancelledError();
    // What came in is built into the page (an API viewer renders the
    // document it fetched) before the page counts as loaded.
    if (load_.loads_started() == started) return built();
  }
  // At the bound the page is drawn as it is.
  return Ok{};
}

}  // namespace tolvane
