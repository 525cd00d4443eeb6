#include "web_view/PageSettings.h"

#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <libsoup/soup.h>
#include <webkit2/webkit2.h>

#include <algorithm>

#include "base/GObjectPtr.h"
#include "base/Stopwatch.h"
#include "web_view/EngineCalls.h"
#include "web_view/EngineContext.h"
#include "web_view/Messages.h"
#include "web_view/PageScript.h"
#include "web_view/PageScripts.h"
#include "web_view/ScriptArgs.h"
#include "web_view/WebViewLimits.h"

namespace tolvane {
namespace {

// How often --wait-for's expression is evaluated.
constexpr std::chrono::milliseconds kPollInterval{50};

// True when `code` is one JavaScript expression (it is then awaited as a
// value); otherwise it is run as the statements of a function's body. The
// check parses in a context of this process and runs nothing.
bool IsExpression(const std::string& code) {
  bool expression = false;
  OnThreadStack([&] {
    GObjectPtr<JSCContext> context(jsc_context_new());
    const std::string wrapped = "(async function () { return (" + code + "\n); })";
    expression =
        jsc_context_check_syntax(context.get(), wrapped.c_str(),
                                 static_cast<gssize>(wrapped.size()), JSC_CHECK_SYNTAX_MODE_SCRIPT,
                                 nullptr, 1, nullptr) == JSC_CHECK_SYNTAX_RESULT_SUCCESS;
  });
  return expression;
}

}  // namespace

void PageSettings::SetUserAgent(const std::string& user_agent) {
  WebKitSettings* settings = webkit_web_view_get_settings(view_);
  // Null restores the engine's own.
  webkit_settings_set_user_agent(settings, user_agent.empty() ? nullptr : user_agent.c_str());
}

void PageSettings::SetRequestHeaders(std::vector<std::pair<std::string, std::string>> headers,
                                     const std::string& extension_dir) {
  request_headers_ = std::move(headers);
  if (extension_dir.empty() || request_headers_.empty()) return;
  // Only the page's process can change a request before it goes out; the
  // extension there gets the headers when the process starts.
  GVariantBuilder builder;
  g_variant_builder_init(&builder, G_VARIANT_TYPE("a(ss)"));
  for (const auto& [name, value] : request_headers_) {
    g_variant_builder_add(&builder, "(ss)", name.c_str(), value.c_str());
  }
  webkit_web_context_set_web_extensions_directory(context_, extension_dir.c_str());
  webkit_web_context_set_web_extensions_initialization_user_data(context_,
                                                                 g_variant_builder_end(&builder));
}

void PageSettings::UseProxy(const std::string& uri) {
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context_);
  WebKitNetworkProxySettings* proxy = webkit_network_proxy_settings_new(uri.c_str(), nullptr);
  webkit_website_data_manager_set_network_proxy_settings(data, WEBKIT_NETWORK_PROXY_MODE_CUSTOM,
                                                         proxy);
  webkit_network_proxy_settings_free(proxy);
}

void PageSettings::Load(const std::string& uri) {
  if (request_headers_.empty()) {
    webkit_web_view_load_uri(view_, uri.c_str());
    return;
  }
  GObjectPtr<WebKitURIRequest> request(webkit_uri_request_new(uri.c_str()));
  if (SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request.get())) {
    for (const auto& [name, value] : request_headers_) {
      soup_message_headers_replace(headers, name.c_str(), value.c_str());
    }
  }
  webkit_web_view_load_request(view_, request.get());
}

void PageSettings::LoadHtml(const std::string& html, const std::string& base_uri) {
  webkit_web_view_load_html(view_, html.c_str(), base_uri.c_str());
}

void PageSettings::SetLanguages(const std::vector<std::string>& languages) {
  // Told for every page, even when it asks for the list this view had: the
  // engine keeps one list for the whole program, which another view's page
  // may have changed since, and it tells only the processes of the context
  // it is given (a page process of another context keeps the list it had,
  // and one started since has the last list told).
  const std::vector<std::string> chosen = languages.empty() ? EnvironmentLanguages() : languages;
  std::vector<const char*> list;
  for (const std::string& language : chosen) list.push_back(language.c_str());
  list.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context_, list.data());
}

void PageSettings::UserScriptDeleter::operator()(WebKitUserScript* script) const {
  webkit_user_script_unref(script);
}

void PageSettings::SetTouch(bool touch) {
  if (touch == touch_) return;
  touch_ = touch;
  WebKitUserContentManager* content = webkit_web_view_get_user_content_manager(view_);
  if (touch_script_) {
    webkit_user_content_manager_remove_script(content, touch_script_.get());
    touch_script_.reset();
  }
  if (!touch) return;
  touch_script_.reset(webkit_user_script_new(
      RunOnceSource(page_scripts::kTouchDevice).c_str(), WEBKIT_USER_CONTENT_INJECT_ALL_FRAMES,
      WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
  webkit_user_content_manager_add_script(content, touch_script_.get());
}

void PageSettings::SetTransparentBackground(bool transparent) {
  if (transparent == transparent_) return;
  transparent_ = transparent;
  const GdkRGBA colour{1, 1, 1, transparent ? 0.0 : 1.0};
  webkit_web_view_set_background_color(view_, &colour);
}

void PageSettings::PreferDarkColorScheme(bool dark) {
  // The engine's port for this toolkit answers prefers-color-scheme from the
  // toolkit's dark-theme preference.
  if (GtkSettings* settings = gtk_settings_get_default()) {
    g_object_set(settings, "gtk-application-prefer-dark-theme", dark ? TRUE : FALSE, nullptr);
  }
}

Status PageSettings::AddStyleSheets(const std::vector<std::string>& sheets) {
  if (sheets.empty()) return Ok{};
  // Not the engine's user style sheets: at the author's level they were left
  // out of documents in standards mode (WebKitGTK 2.50), and at the user's
  // level a page's own rules win over them.
  TOLVANE_TRY(
      calls_.CallScript(page_scripts::kAddStyleSheets, ScriptArgs().Texts(sheets), limits_.script));
  return Ok{};
}

Status PageSettings::UsePrintMedia() {
  TOLVANE_TRY(calls_.CallScript(page_scripts::kPrintMedia, ScriptArgs(), limits_.script));
  return Ok{};
}

Status PageSettings::ConcealElements(const std::vector<std::string>& selectors, Conceal how) {
  if (selectors.empty()) return Ok{};
  TOLVANE_TRY(calls_.CallScript(
      page_scripts::kConceal,
      ScriptArgs().Texts(selectors).Text(how == Conceal::kRemove ? "remove" : "hide"),
      limits_.script));
  return Ok{};
}

Status PageSettings::RunPageScript(const std::string& code, std::chrono::milliseconds limit) {
  // What the code gives back is awaited and let go: only the engine's plain
  // values could travel back (a fetch's Response could not).
  const std::string body = IsExpression(code)
                               ? "await (" + code + "\n); return true;"
                               : "await (async () => {\n" + code + "\n})(); return true;";
  TOLVANE_TRY(calls_.CallInPage(body, limit));
  return Ok{};
}

Status PageSettings::WaitForPageExpression(const std::string& expression,
                                           std::chrono::milliseconds limit) {
  const auto deadline = Clock::now() + limit;
  const std::string body = "return !!(" + expression + "\n);";
  while (Clock::now() < deadline) {
    // Each look gets the limit of any call into the page, not what is left
    // of `limit`: a look that starts a moment before the deadline is no
    // page that stopped answering, and must not cost the page its process.
    auto value = calls_.CallInPage(body, limits_.script);
    if (!value.ok()) return value.error();
    if (jsc_value_to_boolean(value.value().get())) return Ok{};
    const auto pause = std::min(kPollInterval, TimeLeft(deadline));
    if (WaitUntil([] { return false; }, pause, &cancel_) == WaitOutcome::kCancelled) {
      return CancelledError();
    }
  }
  return messages::WaitForNeverTrue(expression);
}

}  // namespace tolvane
