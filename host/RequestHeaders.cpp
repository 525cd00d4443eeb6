// A web process extension that adds the headers of --header to every HTTP
// request a page makes (its document, style sheets, scripts, pictures,
// fetches), not only the first one: the engine lets only code inside its page
// process change a request before it is sent ("send-request").
//
// The headers come as the initialisation data the program sets on its
// context: an array of (name, value) pairs.
#include <libsoup/soup.h>
#include <webkit2/webkit-web-extension.h>

namespace {

GVariant* g_headers = nullptr;  // a(ss), held for the life of the process

gboolean OnSendRequest(WebKitWebPage*, WebKitURIRequest* request, WebKitURIResponse*, gpointer) {
  // Requests of other schemes (file:, data:) have no HTTP headers.
  SoupMessageHeaders* headers = webkit_uri_request_get_http_headers(request);
  if (headers == nullptr || g_headers == nullptr) return FALSE;
  GVariantIter iter;
  g_variant_iter_init(&iter, g_headers);
  const char* name = nullptr;
  const char* value = nullptr;
  while (g_variant_iter_next(&iter, "(&s&s)", &name, &value)) {
    soup_message_headers_replace(headers, name, value);
  }
  return FALSE;  // the request goes on
}

void OnPageCreated(WebKitWebExtension*, WebKitWebPage* page, gpointer) {
  g_signal_connect(page, "send-request", G_CALLBACK(OnSendRequest), nullptr);
}

}  // namespace

extern "C" G_MODULE_EXPORT void webkit_web_extension_initialize_with_user_data(
    WebKitWebExtension* extension, const GVariant* data) {
  if (data != nullptr &&
      g_variant_is_of_type(const_cast<GVariant*>(data), G_VARIANT_TYPE("a(ss)"))) {
    g_headers = g_variant_ref(const_cast<GVariant*>(data));
  }
  g_signal_connect(extension, "page-created", G_CALLBACK(OnPageCreated), nullptr);
}
