#include "web_view/WebView.h"

#include <sys/resource.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "web_view/AddressText.h"
#include "web_view/EngineContext.h"
#include "web_view/PageMemoryWatch.h"
#include "web_view/PageScripts.h"
#include "web_view/RedirectCheck.h"
#include "web_view/Sandbox.h"

namespace tolvane {
namespace {

// How long the server may take to say again where the address leads, once
// the page process has ended on it.
constexpr std::chrono::milliseconds kRedirectCheckLimit{5000};

std::string DescribeTlsErrors(GTlsCertificateFlags errors) {
  std::string text;
  auto add = [&text](const char* what) {
    if (!text.empty()) text += ", ";
    text += what;
  };
  if (errors & G_TLS_CERTIFICATE_UNKNOWN_CA) add("unknown certificate authority");
  if (errors & G_TLS_CERTIFICATE_BAD_IDENTITY) add("certificate does not match the host");
  if (errors & G_TLS_CERTIFICATE_NOT_ACTIVATED) add("certificate not yet valid");
  if (errors & G_TLS_CERTIFICATE_EXPIRED) add("certificate expired");
  if (errors & G_TLS_CERTIFICATE_REVOKED) add("certificate revoked");
  if (errors & G_TLS_CERTIFICATE_INSECURE) add("insecure certificate");
  if (text.empty()) text = "certificate error";
  return text;
}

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

}  // namespace

// Signal handlers, kept together; each receives the WebView as user data.
struct WebView::Signals {
  static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, WebView* self) {
    if (event == WEBKIT_LOAD_STARTED) {
      if (!self->awaiting_start_ && self->held_) {
        // The page goes elsewhere by itself while it is being captured (a
        // timer, a script's click): what is captured is the page that
        // loaded, so the new load is stopped before it replaces it.
        webkit_web_view_stop_loading(view);
        return;
      }
      // A load we did not ask for is one the page started itself.
      self->state_before_page_load_ =
          self->awaiting_start_ ? std::nullopt : std::optional<ReadyState>(self->ready_state_);
      self->awaiting_start_ = false;
      self->page_leaving_ = false;
      self->laid_out_at_.reset();
      self->ready_state_ = ReadyState::kLoading;
      self->load_error_.reset();
      return;
    }
    // Events of a load that a newer Navigate replaced are not ours.
    if (self->awaiting_start_) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
      CheckPageProcessSandbox();
      self->ready_state_ = ReadyState::kInteractive;
      self->NoteMainResponse();
      // A commit that shows the empty page in place of the address may be
      // an earlier empty page's, cut off and committed late, with the
      // address's own commit still to come; whether the engine refused the
      // address is known once the load has finished.
      if (self->awaiting_commit_ && !self->ShowsEmptyPageInstead()) self->awaiting_commit_ = false;
    } else if (event == WEBKIT_LOAD_FINISHED && !self->load_error_) {
      if (self->awaiting_commit_) {
        self->awaiting_commit_ = false;
        self->CheckCommitted();
        if (self->load_error_) return;
      }
      self->ready_state_ = ReadyState::kComplete;
    }
  }

  static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                             WebView* self) {
    // A load cancelled because another one replaced it is no failure of the
    // page; the newer load reports for itself.
    if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) return TRUE;
    if (self->awaiting_start_) return TRUE;
    // A load the page started after its own had finished is not ours either.
    if (self->ready_state_ == ReadyState::kComplete) return TRUE;
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE) &&
        self->state_before_page_load_) {
      // The page sent itself to a download (a script clicked a link to one),
      // which is refused: the page stays as it was, as in a browser.
      self->ready_state_ = *self->state_before_page_load_;
      self->state_before_page_load_.reset();
      return TRUE;
    }
    if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                        WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
      self->load_error_ =
          MakeError(ErrorKind::kLoadFailed, "이 주소는 웹 페이지가 아니라 내려받는 파일입니다.",
                    ShortDetail(uri));
    } else if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
      // An unknown scheme ("foo://x") or an address the engine cannot parse.
      self->load_error_ = MakeError(ErrorKind::kLoadFailed, "웹 엔진이 열 수 없는 주소입니다.",
                                    ShortDetail(error->message));
    } else {
      self->load_error_ = MakeError(ErrorKind::kLoadFailed, "페이지를 불러오지 못했습니다.",
                                    ShortDetail(error->message));
    }
    self->ready_state_ = ReadyState::kLoaded;
    // TRUE: the engine's own error page is not shown, so it can never be
    // captured as if it were the page.
    return TRUE;
  }

  static gboolean TlsFailed(WebKitWebView*, const char*, GTlsCertificate*,
                            GTlsCertificateFlags errors, WebView* self) {
    if (self->awaiting_start_) return TRUE;
    self->load_error_ =
        MakeError(ErrorKind::kLoadFailed, "인증서가 올바르지 않아 페이지를 열지 않았습니다.",
                  DescribeTlsErrors(errors));
    self->ready_state_ = ReadyState::kLoaded;
    return TRUE;
  }

  static void ProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                WebView* self) {
    self->process_gone_ = true;
    self->laid_out_at_.reset();
    // A process this program's watch ended for its memory looks to the
    // engine like one that crashed.
    self->memory_exceeded_ =
        reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ||
        (reason == WEBKIT_WEB_PROCESS_CRASHED && PageMemoryWatch::ClaimEnded());
    self->gone_before_commit_ = reason == WEBKIT_WEB_PROCESS_CRASHED && !self->memory_exceeded_ &&
                                self->ready_state_ == ReadyState::kLoading;
    self->loads_in_flight_ = 0;
    if (self->ready_state_ != ReadyState::kComplete || !self->load_error_) {
      self->load_error_ = self->EngineGone();
    }
    if (self->ready_state_ != ReadyState::kComplete) self->ready_state_ = ReadyState::kLoaded;
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, WebView* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION && !self->awaiting_start_ &&
        self->ready_state_ == ReadyState::kComplete) {
      // The loaded page (or a frame in it) is about to go elsewhere.
      self->page_leaving_ = true;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
    if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) {
      auto* response = WEBKIT_RESPONSE_POLICY_DECISION(decision);
      // What the engine cannot show would become a download: refuse it.
      if (!webkit_response_policy_decision_is_mime_type_supported(response)) {
        webkit_policy_decision_ignore(decision);
        return TRUE;
      }
    }
    return FALSE;
  }

  static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction*, WebView*) { return nullptr; }

  static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, WebView*) {
    // Answered at once, never shown: a capture has nobody to answer them.
    switch (webkit_script_dialog_get_dialog_type(dialog)) {
      case WEBKIT_SCRIPT_DIALOG_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, FALSE);
        break;
      case WEBKIT_SCRIPT_DIALOG_BEFORE_UNLOAD_CONFIRM:
        webkit_script_dialog_confirm_set_confirmed(dialog, TRUE);
        break;
      default:
        break;
    }
    return TRUE;
  }

  static gboolean PermissionRequest(WebKitWebView*, WebKitPermissionRequest* request, WebView*) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean Authenticate(WebKitWebView*, WebKitAuthenticationRequest* request, WebView*) {
    webkit_authentication_request_cancel(request);
    return TRUE;
  }

  static gboolean Refuse(WebKitWebView*, gpointer, WebView*) { return TRUE; }
  static gboolean RefuseMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             WebView*) {
    return TRUE;
  }

  static void ResourceFinished(WebKitWebResource* resource, WebView* self) {
    g_signal_handlers_disconnect_by_data(resource, self);
    if (self->loads_in_flight_ > 0) --self->loads_in_flight_;
  }
  static void ResourceFailed(WebKitWebResource* resource, GError*, WebView* self) {
    ResourceFinished(resource, self);
  }
  static void ResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                              WebView* self) {
    ++self->loads_in_flight_;
    ++self->loads_started_;
    g_signal_connect(resource, "finished", G_CALLBACK(ResourceFinished), self);
    g_signal_connect(resource, "failed", G_CALLBACK(ResourceFailed), self);
  }
};

WebView::WebView(const EngineOptions& options)
    : context_(CreateEngineContext(options)),
      memory_watch_(std::make_unique<PageMemoryWatch>(EffectiveMemoryLimitMb(options))) {
  GObjectPtr<WebKitSettings> settings = CreateEngineSettings();
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* watch = webkit_user_script_new(
      RunOnceSource(page_scripts::kObserverWatch).c_str(), WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), watch);
  webkit_user_script_unref(watch);
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings", settings.get(),
                   "user-content-manager", content.get(), nullptr));
  view_.reset(WEBKIT_WEB_VIEW(g_object_ref_sink(view)));

  auto connect = [this](const char* signal, GCallback handler) {
    g_signal_connect(view_.get(), signal, handler, this);
  };
  connect("load-changed", G_CALLBACK(Signals::LoadChanged));
  connect("load-failed", G_CALLBACK(Signals::LoadFailed));
  connect("load-failed-with-tls-errors", G_CALLBACK(Signals::TlsFailed));
  connect("web-process-terminated", G_CALLBACK(Signals::ProcessTerminated));
  connect("decide-policy", G_CALLBACK(Signals::DecidePolicy));
  connect("create", G_CALLBACK(Signals::Create));
  connect("script-dialog", G_CALLBACK(Signals::ScriptDialog));
  connect("permission-request", G_CALLBACK(Signals::PermissionRequest));
  connect("authenticate", G_CALLBACK(Signals::Authenticate));
  connect("run-file-chooser", G_CALLBACK(Signals::Refuse));
  connect("print", G_CALLBACK(Signals::Refuse));
  connect("show-notification", G_CALLBACK(Signals::Refuse));
  connect("context-menu", G_CALLBACK(Signals::RefuseMenu));
  connect("resource-load-started", G_CALLBACK(Signals::ResourceStarted));
}

WebView::~WebView() {
  if (view_) {
    g_signal_handlers_disconnect_by_data(view_.get(), this);
    webkit_web_view_stop_loading(view_.get());
  }
  view_.reset();
  context_.reset();
  RemoveSandboxLeftovers();
}

GtkWidget* WebView::widget() const { return GTK_WIDGET(view_.get()); }

Error WebView::EngineGone() const {
  if (memory_exceeded_) {
    return MakeError(ErrorKind::kEngine,
                     "페이지가 메모리를 너무 많이 써서 웹 엔진이 멈추게 했습니다.",
                     "the page used too much memory");
  }
  // A file size limit (ulimit -f) is inherited by the page process, whose
  // drawing goes through memory files: it then ends at its first picture,
  // and that is the reason to give.
  rlimit file_size{};
  if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY) {
    return MakeError(ErrorKind::kEngine, "웹 엔진의 페이지 프로세스가 멈췄습니다.",
                     "the page process ended: it cannot work under the file size limit (ulimit "
                     "-f) of " +
                         std::to_string(file_size.rlim_cur / 1024) + " KB it inherits");
  }
  return MakeError(ErrorKind::kEngine, "웹 엔진의 페이지 프로세스가 멈췄습니다.",
                   "the page process ended");
}

std::optional<Error> WebView::LocalFileRedirectError() {
  if (!gone_before_commit_) return std::nullopt;
  // Asked as the page's load asked, so that a server that answers by its
  // headers (a login, a user agent) answers the same.
  const char* agent = webkit_settings_get_user_agent(webkit_web_view_get_settings(view_.get()));
  const auto target = LocalFileRedirect(requested_uri_, agent ? agent : "", request_headers_,
                                        kRedirectCheckLimit, &cancel_);
  if (!target) return std::nullopt;
  return MakeError(ErrorKind::kLoadFailed,
                   "이 주소는 이 컴퓨터의 파일로 넘겨 보내서 열지 않았습니다.",
                   "redirected to a local file: " + AddressForMessage(*target));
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
    return MakeError(ErrorKind::kEngine, "이전 페이지가 남긴 웹사이트 데이터를 지우지 못했습니다.",
                     outcome ? *outcome : "no answer from the engine");
  }
  return Ok{};
}

Status WebView::Navigate(const std::string& typed) {
  const std::string address = TrimAddress(typed);
  if (address.empty()) return MakeError(ErrorKind::kInvalidArgument, "주소를 입력하세요.");
  const std::string uri = AddressToUri(address);
  GErrorPtr parse_error;
  {
    GError* raw = nullptr;
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, &raw)) {
      parse_error.reset(raw);
      // What was given is no address at all: the caller's mistake, not a
      // page that failed to load.
      return MakeError(ErrorKind::kInvalidArgument, "주소가 올바르지 않습니다.",
                       ShortDetail(parse_error ? parse_error->message : uri.c_str()));
    }
  }
  if (IsScriptAddress(uri)) {
    return MakeError(ErrorKind::kInvalidArgument,
                     "javascript: 주소는 페이지가 아니라서 저장할 수 없습니다.",
                     ShortDetail(uri.c_str()));
  }
  // A context that has shown no page holds no website data yet; the first
  // capture does not wait for the engine's network process to say so.
  if (data_may_exist_) {
    TOLVANE_TRY(ClearWebsiteData());
    data_may_exist_ = false;
  }
  StartLoad(uri);
  return Ok{};
}

void WebView::StartLoad(const std::string& uri) {
  if (uri != "about:blank") data_may_exist_ = true;
  process_gone_ = false;
  memory_exceeded_ = false;
  gone_before_commit_ = false;
  laid_out_at_.reset();
  loads_in_flight_ = 0;
  loads_started_ = 0;
  load_error_.reset();
  ready_state_ = ReadyState::kLoading;
  awaiting_start_ = true;
  held_ = false;
  page_leaving_ = false;
  requested_uri_ = uri;
  awaiting_commit_ = true;
  ended_on_empty_page_ = false;
  http_status_ = 0;
  LoadUri(uri);
}

void WebView::LeavePage() {
  constexpr int kAttempts = 3;
  constexpr std::chrono::milliseconds kEachLimit{500};
  for (int attempt = 0; attempt < kAttempts && !process_gone_; ++attempt) {
    StartLoad("about:blank");
    const WaitOutcome outcome = WaitUntil(
        [this] { return ready_state_ == ReadyState::kComplete || load_error_.has_value(); },
        kEachLimit, &cancel_);
    if (outcome == WaitOutcome::kCancelled) return;
    // The page's own navigation may have cut the empty page's load off
    // before it showed; then the view still shows (or goes to) a page.
    const char* shown = webkit_web_view_get_uri(view_.get());
    if (ready_state_ == ReadyState::kComplete && shown != nullptr &&
        std::strcmp(shown, "about:blank") == 0) {
      return;
    }
  }
  if (!process_gone_) AbandonPage();
}

bool WebView::ShowsEmptyPageInstead() const {
  const char* shown = webkit_web_view_get_uri(view_.get());
  return shown != nullptr && std::strcmp(shown, "about:blank") == 0 &&
         requested_uri_.rfind("about:", 0) != 0;
}

void WebView::CheckCommitted() {
  // An address the engine will not fetch (a port it keeps closed, such as 1
  // or 25) does not fail: the engine quietly shows an empty page instead.
  // That page is not what the user asked for, so the load counts as failed.
  if (!ShowsEmptyPageInstead()) return;
  std::string message = "웹 엔진이 이 주소를 열지 않았습니다.";
  if (GUri* parsed = g_uri_parse(requested_uri_.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
    if (g_uri_get_port(parsed) > 0) {
      message = "웹 엔진이 막아 둔 포트(" + std::to_string(g_uri_get_port(parsed)) +
                ")라 이 주소를 열 수 없습니다.";
    }
    g_uri_unref(parsed);
  }
  ended_on_empty_page_ = true;
  load_error_ = MakeError(ErrorKind::kLoadFailed, message, ShortDetail(requested_uri_.c_str()));
  ready_state_ = ReadyState::kLoaded;
}

void WebView::AbandonPage() {
  webkit_web_view_terminate_web_process(view_.get());
  process_gone_ = true;
}

}  // namespace tolvane
