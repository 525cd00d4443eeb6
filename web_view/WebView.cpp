#include "web_view/WebView.h"

#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>

#include "web_view/EngineContext.h"
#include "web_view/Scripts.h"

namespace tolvane {
namespace {

// The program's scripts run in a world of their own, so a page that replaces
// its globals (requestAnimationFrame, Promise, ...) cannot confuse them.
constexpr const char* kScriptWorld = "tolvane";

// How long a failed call waits for the engine to report that the page's
// process has ended, which it does a moment after the call's own answer.
constexpr std::chrono::milliseconds kEndReportWait{250};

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
// of characters long; a message keeps the first 200 of them.
std::string ShortDetail(const char* text) {
  if (text == nullptr) return {};
  constexpr glong kKeep = 200;
  if (!g_utf8_validate(text, -1, nullptr) || g_utf8_strlen(text, -1) <= kKeep) {
    return std::string(text).substr(0, 4 * kKeep);
  }
  GCharPtr head(g_utf8_substring(text, 0, kKeep));
  return std::string(head.get()) + "…";
}

// `text` as a JSON string literal.
std::string JsonString(const std::string& text) {
  std::string out = "\"";
  for (const char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// The address the engine is asked to load for what the user typed.
std::string ToUri(const std::string& address) {
  if (g_uri_peek_scheme(address.c_str()) != nullptr) return address;
  if (!address.empty() && address[0] == '/') {
    GCharPtr uri(g_filename_to_uri(address.c_str(), nullptr, nullptr));
    if (uri) return uri.get();
  }
  return "http://" + address;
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
      self->ready_state_ = ReadyState::kLoading;
      self->load_error_.reset();
      return;
    }
    // Events of a load that a newer Navigate replaced are not ours.
    if (self->awaiting_start_) return;
    if (event == WEBKIT_LOAD_COMMITTED) {
      self->ready_state_ = ReadyState::kInteractive;
      if (self->awaiting_commit_) {
        self->awaiting_commit_ = false;
        self->CheckCommitted();
      }
    } else if (event == WEBKIT_LOAD_FINISHED && !self->load_error_) {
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
      self->load_error_ = MakeError(ErrorKind::kLoadFailed,
                                    "이 주소는 웹 페이지가 아니라 내려받는 파일입니다.",
                                    ShortDetail(uri));
    } else if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
      // An unknown scheme ("foo://x") or an address the engine cannot parse.
      self->load_error_ = MakeError(ErrorKind::kLoadFailed, "웹 엔진이 열 수 없는 주소입니다.",
                                    ShortDetail(error->message));
    } else {
      self->load_error_ =
          MakeError(ErrorKind::kLoadFailed, "페이지를 불러오지 못했습니다.",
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
    self->load_error_ = MakeError(ErrorKind::kLoadFailed,
                                  "인증서가 올바르지 않아 페이지를 열지 않았습니다.",
                                  DescribeTlsErrors(errors));
    self->ready_state_ = ReadyState::kLoaded;
    return TRUE;
  }

  static void ProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                WebView* self) {
    self->process_gone_ = true;
    self->loads_in_flight_ = 0;
    if (self->ready_state_ != ReadyState::kComplete || !self->load_error_) {
      self->load_error_ = self->EngineGone();
      self->load_error_->detail = reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT
                                      ? "the page used too much memory"
                                      : "the page process ended";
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
    g_signal_connect(resource, "finished", G_CALLBACK(ResourceFinished), self);
    g_signal_connect(resource, "failed", G_CALLBACK(ResourceFailed), self);
  }
};

WebView::WebView() : context_(CreateEngineContext()) {
  GObjectPtr<WebKitSettings> settings(CreateEngineSettings());
  GObjectPtr<WebKitUserContentManager> content(webkit_user_content_manager_new());
  WebKitUserScript* watch = webkit_user_script_new(
      scripts::kObserverWatch, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr);
  webkit_user_content_manager_add_script(content.get(), watch);
  webkit_user_script_unref(watch);
  auto* view = static_cast<WebKitWebView*>(
      g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context_.get(), "settings",
                   settings.get(), "user-content-manager", content.get(), nullptr));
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
  return MakeError(ErrorKind::kEngine, "웹 엔진의 페이지 프로세스가 멈췄습니다.");
}

Status WebView::Navigate(const std::string& typed) {
  // Spaces around what was typed are no part of the address.
  const auto first = typed.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) {
    return MakeError(ErrorKind::kInvalidArgument, "주소를 입력하세요.");
  }
  const std::string address = typed.substr(first, typed.find_last_not_of(" \t\r\n") - first + 1);
  const std::string uri = ToUri(address);
  GErrorPtr parse_error;
  {
    GError* raw = nullptr;
    if (!g_uri_is_valid(uri.c_str(), G_URI_FLAGS_PARSE_RELAXED, &raw)) {
      parse_error.reset(raw);
      return MakeError(ErrorKind::kLoadFailed, "주소가 올바르지 않습니다.",
                       ShortDetail(parse_error ? parse_error->message : uri.c_str()));
    }
  }
  process_gone_ = false;
  loads_in_flight_ = 0;
  load_error_.reset();
  ready_state_ = ReadyState::kLoading;
  awaiting_start_ = true;
  held_ = false;
  page_leaving_ = false;
  requested_uri_ = uri;
  awaiting_commit_ = true;
  webkit_web_view_load_uri(view_.get(), uri.c_str());
  return Ok{};
}

void WebView::CheckCommitted() {
  // An address the engine will not fetch (a port it keeps closed, such as 1
  // or 25) does not fail: the engine quietly shows an empty page instead.
  // That page is not what the user asked for, so the load counts as failed.
  const char* shown = webkit_web_view_get_uri(view_.get());
  if (shown == nullptr || std::strcmp(shown, "about:blank") != 0) return;
  if (requested_uri_.rfind("about:", 0) == 0) return;
  std::string message = "웹 엔진이 이 주소를 열지 않았습니다.";
  if (GUri* parsed = g_uri_parse(requested_uri_.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
    if (g_uri_get_port(parsed) > 0) {
      message = "웹 엔진이 막아 둔 포트(" + std::to_string(g_uri_get_port(parsed)) +
                ")라 이 주소를 열 수 없습니다.";
    }
    g_uri_unref(parsed);
  }
  load_error_ = MakeError(ErrorKind::kLoadFailed, message, ShortDetail(requested_uri_.c_str()));
  ready_state_ = ReadyState::kLoaded;
}

void WebView::AbandonPage() {
  webkit_web_view_terminate_web_process(view_.get());
  process_gone_ = true;
}

Result<GObjectPtr<JSCValue>> WebView::CallScript(const char* body, void* arguments,
                                                 std::chrono::milliseconds limit) {
  if (process_gone_) return EngineGone();
  // The reply may come after we stopped waiting; its state lives until then.
  struct Call {
    bool done = false;
    GObjectPtr<JSCValue> value;
    GErrorPtr error;
  };
  auto call = std::make_shared<Call>();
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  webkit_web_view_call_async_javascript_function(
      view_.get(), body, -1, static_cast<GVariant*>(arguments), kScriptWorld, nullptr,
      cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Call>> holder(static_cast<std::shared_ptr<Call>*>(data));
        Call& c = **holder;
        GError* error = nullptr;
        c.value.reset(webkit_web_view_call_async_javascript_function_finish(
            WEBKIT_WEB_VIEW(source), result, &error));
        c.error.reset(error);
        c.done = true;
      },
      new std::shared_ptr<Call>(call));

  if (auto ended = AwaitReply(call->done, cancellable.get(), limit,
                              "페이지의 스크립트가 응답하지 않습니다.")) {
    return *ended;
  }
  if (call->error) {
    return FailedReply(MakeError(ErrorKind::kScript, "페이지에서 스크립트를 실행하지 못했습니다.",
                                 call->error->message));
  }
  return std::move(call->value);
}

std::optional<Error> WebView::AwaitReply(const bool& done, GCancellable* call,
                                         std::chrono::milliseconds limit,
                                         const char* timeout_message) {
  const WaitOutcome outcome = WaitUntil([&] { return done || process_gone_; }, limit, &cancel_);
  if (outcome == WaitOutcome::kCancelled) {
    g_cancellable_cancel(call);
    return MakeError(ErrorKind::kCancelled, "작업이 취소되었습니다.");
  }
  if (outcome == WaitOutcome::kTimedOut) {
    // A page that does not answer in time is stuck (a script that never
    // returns); its process goes, so the next load gets a fresh one.
    g_cancellable_cancel(call);
    AbandonPage();
    return MakeError(ErrorKind::kTimeout, timeout_message,
                     "no answer within " + std::to_string(limit.count()) + " ms");
  }
  if (!done) return EngineGone();
  return std::nullopt;
}

Error WebView::FailedReply(Error error) {
  // A page process that dies answers with an error before the engine reports
  // its end; that report gets a moment to arrive.
  WaitUntil([&] { return process_gone_; }, kEndReportWait, &cancel_);
  return process_gone_ ? EngineGone() : std::move(error);
}

Status WebView::SetBodyStyles(const std::vector<std::pair<std::string, std::string>>& styles) {
  // The engine passes strings and numbers to scripts, not lists: the pairs
  // go as one JSON text.
  std::string json = "[";
  for (const auto& [property, value] : styles) {
    if (json.size() > 1) json += ",";
    json += "[" + JsonString(property) + "," + JsonString(value) + "]";
  }
  json += "]";
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "styles", "s", json.c_str());
  auto result = CallScript(scripts::kSetBodyStyle, g_variant_dict_end(&dict), limits_.script);
  if (!result.ok()) return result.error();
  if (!jsc_value_to_boolean(result.value().get())) {
    return MakeError(ErrorKind::kNoBody, "문서에 본문(body)이 없습니다.");
  }
  return Ok{};
}

Result<int> WebView::GetBodyExtent(BodyExtent which) {
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "name", "s",
                        which == BodyExtent::kScrollHeight ? "scrollHeight" : "scrollWidth");
  auto result = CallScript(scripts::kBodyExtent, g_variant_dict_end(&dict), limits_.script);
  if (!result.ok()) return result.error();
  JSCValue* value = result.value().get();
  if (!jsc_value_is_number(value)) {
    return MakeError(ErrorKind::kNoBody, "문서에 본문(body)이 없습니다.");
  }
  const double extent = jsc_value_to_double(value);
  if (!(extent >= 0) || extent > 1e9) {
    return MakeError(ErrorKind::kScript, "페이지의 크기를 잴 수 없습니다.",
                     std::to_string(extent));
  }
  return static_cast<int>(extent);
}

int WebView::Height() const {
  int height = -1;
  gtk_widget_get_size_request(widget(), nullptr, &height);
  return height;
}

int WebView::Width() const {
  int width = -1;
  gtk_widget_get_size_request(widget(), &width, nullptr);
  return width;
}

Status WebView::SetHeight(int height, AfterResize after) {
  return ApplySize(Width(), height, after);
}

Status WebView::SetWidth(int width, AfterResize after) {
  return ApplySize(width, Height(), after);
}

Status WebView::ApplySize(int width, int height, AfterResize after) {
  gtk_widget_set_size_request(widget(), width, height);
  // Allocate now rather than at the window's next frame, up to 16 ms away.
  GtkWidget* toplevel = gtk_widget_get_toplevel(widget());
  if (gtk_widget_is_toplevel(toplevel) && gtk_widget_get_mapped(toplevel)) {
    gtk_container_check_resize(GTK_CONTAINER(toplevel));
  }
  TOLVANE_TRY(WaitForLayout(width, height));
  if (after == AfterResize::kContent) TOLVANE_TRY(WaitForContent());
  return Ok{};
}

Status WebView::WaitForSize() { return WaitForLayout(Width(), Height()); }

Status WebView::WaitForLayout(int width, int height) {
  GtkWidget* w = widget();
  // A view that is not in a shown window is never allocated; its page keeps
  // its old size, and only the widget's requested size changes.
  if (!gtk_widget_get_mapped(w)) return Ok{};
  const auto allocated = [w, width, height] {
    return gtk_widget_get_allocated_width(w) == width &&
           gtk_widget_get_allocated_height(w) == height;
  };
  const WaitOutcome outcome =
      WaitUntil([&] { return allocated() || process_gone_; }, limits_.layout, &cancel_);
  if (outcome == WaitOutcome::kCancelled) {
    return MakeError(ErrorKind::kCancelled, "작업이 취소되었습니다.");
  }
  if (outcome == WaitOutcome::kTimedOut) {
    return MakeError(ErrorKind::kTimeout, "웹 보기의 크기를 바꾸지 못했습니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  if (process_gone_) return EngineGone();
  if (ready_state_ == ReadyState::kUninitialized) return Ok{};

  // The page learns its new size from the engine a moment later.
  GVariantDict dict;
  g_variant_dict_init(&dict, nullptr);
  g_variant_dict_insert(&dict, "width", "i", width);
  g_variant_dict_insert(&dict, "height", "i", height);
  auto result = CallScript(scripts::kWaitForViewport, g_variant_dict_end(&dict), limits_.layout);
  if (!result.ok()) return result.error();
  if (!jsc_value_to_boolean(result.value().get())) {
    return MakeError(ErrorKind::kTimeout, "페이지가 새 크기에 맞춰 다시 배치되지 않았습니다.",
                     std::to_string(width) + " x " + std::to_string(height));
  }
  return Ok{};
}

Status WebView::WaitForContent() {
  // Loads that the new size started (lazy images, scripts that fetch what
  // comes into view) and web fonts, then one painted frame; bounded, since a
  // page may keep loading forever. At the bound the page is drawn as it is.
  const auto deadline = std::chrono::steady_clock::now() + limits_.content;
  auto remaining = [&deadline] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
  };
  while (true) {
    auto left = remaining();
    if (left.count() <= 0) return Ok{};
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "limit", "i", static_cast<int>(left.count()));
    auto result = CallScript(scripts::kContentSettled, g_variant_dict_end(&dict), left + limits_.script);
    if (!result.ok()) {
      // A page that stopped answering here is drawn as it is; other errors
      // (the process died, the user quit) end the capture.
      if (result.error().kind == ErrorKind::kTimeout) return Ok{};
      return result.error();
    }
    const bool page_idle = jsc_value_to_boolean(result.value().get());
    if (loads_in_flight_ == 0 && page_idle) return Ok{};
    // Something is still loading: sleep until the engine reports progress.
    const int before = loads_in_flight_;
    WaitUntil([&] { return loads_in_flight_ < before || loads_in_flight_ == 0 || process_gone_; },
              std::min(remaining(), std::chrono::milliseconds(50)), &cancel_);
    if (cancel_.cancelled()) return MakeError(ErrorKind::kCancelled, "작업이 취소되었습니다.");
    if (process_gone_) return EngineGone();
  }
}

Result<CairoSurfacePtr> WebView::Snapshot() {
  if (process_gone_) return EngineGone();
  struct Shot {
    bool done = false;
    CairoSurfacePtr surface;
    GErrorPtr error;
  };
  auto shot = std::make_shared<Shot>();
  GObjectPtr<GCancellable> cancellable(g_cancellable_new());
  webkit_web_view_get_snapshot(
      view_.get(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, cancellable.get(),
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::shared_ptr<Shot>> holder(static_cast<std::shared_ptr<Shot>*>(data));
        Shot& s = **holder;
        GError* error = nullptr;
        s.surface.reset(
            webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, &error));
        s.error.reset(error);
        s.done = true;
      },
      new std::shared_ptr<Shot>(shot));
  if (auto ended =
          AwaitReply(shot->done, cancellable.get(), limits_.snapshot, "페이지를 그리지 못했습니다.")) {
    return *ended;
  }
  if (shot->error || !shot->surface) {
    return FailedReply(MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                                 shot->error ? shot->error->message : "no picture"));
  }
  return std::move(shot->surface);
}

namespace {

// Copies rows [from_row, from_row + rows) of `surface` into `bitmap` at `to_row`.
Status CopyRows(cairo_surface_t* surface, int from_row, int rows, PageBitmap& bitmap, int to_row) {
  cairo_surface_flush(surface);
  const int sw = cairo_image_surface_get_width(surface);
  const int sh = cairo_image_surface_get_height(surface);
  if (cairo_image_surface_get_format(surface) != CAIRO_FORMAT_ARGB32 &&
      cairo_image_surface_get_format(surface) != CAIRO_FORMAT_RGB24) {
    return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.", "unexpected pixel format");
  }
  if (sw != bitmap.width() || from_row + rows > sh) {
    return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                     "snapshot is " + std::to_string(sw) + " x " + std::to_string(sh));
  }
  const unsigned char* data = cairo_image_surface_get_data(surface);
  const int stride = cairo_image_surface_get_stride(surface);
  for (int y = 0; y < rows; ++y) {
    std::memcpy(bitmap.Row(to_row + y), data + static_cast<size_t>(from_row + y) * stride,
                bitmap.stride());
  }
  return Ok{};
}

}  // namespace

Result<PageBitmap> WebView::Draw(int width, int height) {
  if (width > kMaxSnapshotSide) {
    return MakeError(ErrorKind::kPageTooLarge, "페이지가 너무 넓어 그릴 수 없습니다.",
                     std::to_string(width) + " px");
  }
  if (height <= kMaxSnapshotSide) {
    // One snapshot holds the whole view: the bitmap is the snapshot itself.
    auto shot = Snapshot();
    if (!shot.ok()) return shot.error();
    cairo_surface_t* surface = shot.value().get();
    if (cairo_image_surface_get_width(surface) != width ||
        cairo_image_surface_get_height(surface) != height) {
      return MakeError(ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
                       "snapshot is " + std::to_string(cairo_image_surface_get_width(surface)) +
                           " x " + std::to_string(cairo_image_surface_get_height(surface)));
    }
    return PageBitmap::Adopt(std::move(shot).value());
  }
  auto bitmap = PageBitmap::Create(width, height);
  if (!bitmap.ok()) return bitmap.error();
  TOLVANE_TRY(DrawBands(bitmap.value()));
  return std::move(bitmap).value();
}

Status WebView::DrawBands(PageBitmap& bitmap) {
  // The view is shrunk to one band and the page shifted up under it with a
  // transform on the root element; a scroll could not reach the margin below
  // the document, and fixed headers would repeat in every band.
  constexpr int kBand = 32000;
  const int full_height = bitmap.height();
  const int full_width = Width();
  auto restore = [&]() -> Status {
    auto undo = CallScript(scripts::kShiftPage, [] {
      GVariantDict dict;
      g_variant_dict_init(&dict, nullptr);
      g_variant_dict_insert(&dict, "offset", "i", -1);
      return static_cast<void*>(g_variant_dict_end(&dict));
    }(), limits_.script);
    if (!undo.ok()) return undo.error();
    return ApplySize(full_width, full_height, AfterResize::kLayout);
  };

  TOLVANE_TRY(ApplySize(full_width, kBand, AfterResize::kLayout));
  for (int top = 0; top < full_height; top += kBand) {
    // Every band is a full band; the last one overlaps the one before it.
    const int offset = std::min(top, full_height - kBand);
    GVariantDict dict;
    g_variant_dict_init(&dict, nullptr);
    g_variant_dict_insert(&dict, "offset", "i", offset);
    auto shifted = CallScript(scripts::kShiftPage, g_variant_dict_end(&dict), limits_.script);
    if (!shifted.ok()) return shifted.error();
    auto shot = Snapshot();
    if (!shot.ok()) return shot.error();
    const int rows = std::min(kBand, full_height - top);
    TOLVANE_TRY(CopyRows(shot.value().get(), top - offset, rows, bitmap, top));
  }
  return restore();
}

}  // namespace tolvane
