#include "web_view/ViewSignals.h"

#include <webkit2/webkit2.h>

#include <string>

#include "web_view/LoadState.h"
#include "web_view/PageMemoryWatch.h"
#include "web_view/Sandbox.h"

namespace tolvane {
namespace {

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

// The address the view shows, "" before any.
std::string ShownUri(WebKitWebView* view) {
  const char* shown = webkit_web_view_get_uri(view);
  return shown != nullptr ? shown : "";
}

// The HTTP status of the main document's response; 0 when it is not an HTTP
// answer (only there does a status mean something).
int MainResponseStatus(WebKitWebView* view) {
  WebKitWebResource* resource = webkit_web_view_get_main_resource(view);
  WebKitURIResponse* response = resource ? webkit_web_resource_get_response(resource) : nullptr;
  if (response == nullptr) return 0;
  const char* uri = webkit_uri_response_get_uri(response);
  if (uri == nullptr ||
      (g_ascii_strncasecmp(uri, "http:", 5) != 0 && g_ascii_strncasecmp(uri, "https:", 6) != 0)) {
    return 0;
  }
  return static_cast<int>(webkit_uri_response_get_status_code(response));
}

LoadFailure FailureOf(const GError* error) {
  if (g_error_matches(error, WEBKIT_NETWORK_ERROR, WEBKIT_NETWORK_ERROR_CANCELLED)) {
    return LoadFailure::kCancelled;
  }
  if (g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
    // Not a stop of ours (those are the engine's own "cancelled" above): the
    // engine opens an https connection ahead of a load and gives it up when
    // it refuses the certificate; a load that took that connection over
    // meanwhile ends with its cancel instead of the certificate's verdict.
    return LoadFailure::kCutOff;
  }
  if (g_error_matches(error, WEBKIT_POLICY_ERROR,
                      WEBKIT_POLICY_ERROR_FRAME_LOAD_INTERRUPTED_BY_POLICY_CHANGE)) {
    return LoadFailure::kDownload;
  }
  if (g_error_matches(error, WEBKIT_POLICY_ERROR, WEBKIT_POLICY_ERROR_CANNOT_SHOW_URI)) {
    return LoadFailure::kCannotShow;
  }
  return LoadFailure::kOther;
}

// Page processes that ended, of every view (the main loop's thread only).
long g_processes_ended = 0;

ProcessEnd EndOf(WebKitWebProcessTerminationReason reason) {
  switch (reason) {
    case WEBKIT_WEB_PROCESS_CRASHED:
      // A process this program's watch ended for its memory looks to the
      // engine like one that crashed.
      return PageMemoryWatch::ClaimEnded() ? ProcessEnd::kMemoryLimit : ProcessEnd::kCrashed;
    case WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT:
      return ProcessEnd::kMemoryLimit;
    default:
      return ProcessEnd::kEndedByProgram;
  }
}

}  // namespace

// The handlers, each with the ViewSignals as its user data.
struct ViewSignals::Handlers {
  static void LoadChanged(WebKitWebView* view, WebKitLoadEvent event, ViewSignals* self) {
    if (event == WEBKIT_LOAD_STARTED) {
      if (!self->load_.Started()) webkit_web_view_stop_loading(view);
    } else if (event == WEBKIT_LOAD_COMMITTED) {
      if (self->load_.Committed(ShownUri(view), MainResponseStatus(view))) {
        CheckPageProcessSandbox();
        GTlsCertificate* certificate = nullptr;
        GTlsCertificateFlags errors = G_TLS_CERTIFICATE_NO_FLAGS;
        if (webkit_web_view_get_tls_info(view, &certificate, &errors) &&
            errors != G_TLS_CERTIFICATE_NO_FLAGS) {
          self->load_.CertificateLetThrough(DescribeTlsErrors(errors));
        }
      }
    } else if (event == WEBKIT_LOAD_FINISHED) {
      self->load_.Finished(ShownUri(view));
    }
  }

  static gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, const char* uri, GError* error,
                             ViewSignals* self) {
    self->load_.Failed(FailureOf(error), uri != nullptr ? uri : "", error->message);
    // TRUE: the engine's own error page is not shown, so it can never be
    // captured as if it were the page.
    return TRUE;
  }

  static gboolean TlsFailed(WebKitWebView*, const char*, GTlsCertificate*,
                            GTlsCertificateFlags errors, ViewSignals* self) {
    self->load_.CertificateRefused(DescribeTlsErrors(errors));
    return TRUE;
  }

  static void ProcessTerminated(WebKitWebView*, WebKitWebProcessTerminationReason reason,
                                ViewSignals* self) {
    ++g_processes_ended;
    self->load_.ProcessEnded(EndOf(reason));
  }

  static gboolean DecidePolicy(WebKitWebView*, WebKitPolicyDecision* decision,
                               WebKitPolicyDecisionType type, ViewSignals* self) {
    if (type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION) self->load_.NavigationRequested();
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

  static GtkWidget* Create(WebKitWebView*, WebKitNavigationAction*, ViewSignals*) {
    return nullptr;
  }

  static gboolean ScriptDialog(WebKitWebView*, WebKitScriptDialog* dialog, ViewSignals*) {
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

  static gboolean PermissionRequest(WebKitWebView*, WebKitPermissionRequest* request,
                                    ViewSignals*) {
    webkit_permission_request_deny(request);
    return TRUE;
  }

  static gboolean Refuse(WebKitWebView*, gpointer, ViewSignals*) { return TRUE; }
  static gboolean RefuseMenu(WebKitWebView*, WebKitContextMenu*, GdkEvent*, WebKitHitTestResult*,
                             ViewSignals*) {
    return TRUE;
  }

  static void ResourceFinished(WebKitWebResource* resource, ViewSignals* self) {
    g_signal_handlers_disconnect_by_data(resource, self);
    std::erase_if(self->loading_, [resource](const GObjectPtr<WebKitWebResource>& loading) {
      return loading.get() == resource;
    });
    self->load_.ResourceFinished();
  }
  static void ResourceFailed(WebKitWebResource* resource, GError*, ViewSignals* self) {
    ResourceFinished(resource, self);
  }
  static void ResourceStarted(WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*,
                              ViewSignals* self) {
    self->load_.ResourceStarted();
    self->loading_.push_back(GObjectPtr<WebKitWebResource>::Ref(resource));
    g_signal_connect(resource, "finished", G_CALLBACK(ResourceFinished), self);
    g_signal_connect(resource, "failed", G_CALLBACK(ResourceFailed), self);
  }
};

ViewSignals::ViewSignals(WebKitWebView* view, LoadState& load) : view_(view), load_(load) {
  auto connect = [this](const char* signal, GCallback handler) {
    g_signal_connect(view_, signal, handler, this);
  };
  connect("load-changed", G_CALLBACK(Handlers::LoadChanged));
  connect("load-failed", G_CALLBACK(Handlers::LoadFailed));
  connect("load-failed-with-tls-errors", G_CALLBACK(Handlers::TlsFailed));
  connect("web-process-terminated", G_CALLBACK(Handlers::ProcessTerminated));
  connect("decide-policy", G_CALLBACK(Handlers::DecidePolicy));
  connect("create", G_CALLBACK(Handlers::Create));
  connect("script-dialog", G_CALLBACK(Handlers::ScriptDialog));
  connect("permission-request", G_CALLBACK(Handlers::PermissionRequest));
  connect("run-file-chooser", G_CALLBACK(Handlers::Refuse));
  connect("print", G_CALLBACK(Handlers::Refuse));
  connect("show-notification", G_CALLBACK(Handlers::Refuse));
  connect("context-menu", G_CALLBACK(Handlers::RefuseMenu));
  connect("resource-load-started", G_CALLBACK(Handlers::ResourceStarted));
}

long ViewSignals::ProcessesEnded() { return g_processes_ended; }

void ViewSignals::Disconnect() {
  if (view_ != nullptr) g_signal_handlers_disconnect_by_data(view_, this);
  view_ = nullptr;
  for (const GObjectPtr<WebKitWebResource>& resource : loading_) {
    g_signal_handlers_disconnect_by_data(resource.get(), this);
  }
  loading_.clear();
}

}  // namespace tolvane
