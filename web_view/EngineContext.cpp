#include "web_view/EngineContext.h"

#include <glib/gstdio.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <string>

#include "platform/GObjectPtr.h"

namespace tolvane {
namespace {

void RefuseDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // A page that asks for a download gets nothing: the program writes no file
  // but the one the user chose.
  webkit_download_cancel(download);
}

}  // namespace

bool SandboxAvailable() {
  static const bool available = [] {
    GCharPtr bwrap(g_find_program_in_path("bwrap"));
    GCharPtr proxy(g_find_program_in_path("xdg-dbus-proxy"));
    if (!bwrap || !proxy) return false;
    // bubblewrap needs user namespaces (or setuid); try it once.
    const char* argv[] = {bwrap.get(), "--ro-bind", "/", "/", "--dev", "/dev",
                          "--unshare-all", "true", nullptr};
    gint status = -1;
    if (!g_spawn_sync(nullptr, const_cast<char**>(argv), nullptr,
                      static_cast<GSpawnFlags>(G_SPAWN_STDOUT_TO_DEV_NULL | G_SPAWN_STDERR_TO_DEV_NULL),
                      nullptr, nullptr, nullptr, nullptr, &status, nullptr)) {
      return false;
    }
    return g_spawn_check_wait_status(status, nullptr) == TRUE;
  }();
  return available;
}

void RemoveSandboxLeftovers() {
  GCharPtr folder(g_build_filename(g_get_user_cache_dir(), ".flatpak", nullptr));
  GDir* dir = g_dir_open(folder.get(), 0, nullptr);
  if (dir == nullptr) return;
  const std::string prefix = "webkit-" + std::to_string(getpid()) + "-";
  while (const char* name = g_dir_read_name(dir)) {
    if (std::string(name).rfind(prefix, 0) != 0) continue;
    GCharPtr instance(g_build_filename(folder.get(), name, nullptr));
    GCharPtr info(g_build_filename(instance.get(), "bwrapinfo.json", nullptr));
    g_remove(info.get());
    g_rmdir(instance.get());  // only when nothing else is in it
  }
  g_dir_close(dir);
  g_rmdir(folder.get());  // likewise: only when it is empty now
}

WebKitWebContext* CreateEngineContext() {
  // Ephemeral: cookies, caches and storage live in memory and die with the context.
  WebKitWebContext* context = webkit_web_context_new_ephemeral();
  WebKitWebsiteDataManager* data = webkit_web_context_get_website_data_manager(context);
  webkit_website_data_manager_set_tls_errors_policy(data, WEBKIT_TLS_ERRORS_POLICY_FAIL);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  if (SandboxAvailable()) webkit_web_context_set_sandbox_enabled(context, TRUE);
  g_signal_connect(context, "download-started", G_CALLBACK(RefuseDownload), nullptr);
  return context;
}

WebKitSettings* CreateEngineSettings() {
  return webkit_settings_new_with_settings(
      "enable-javascript", TRUE,
      "javascript-can-open-windows-automatically", FALSE,
      "javascript-can-access-clipboard", FALSE,
      "enable-developer-extras", FALSE,
      "enable-page-cache", FALSE,
      "enable-smooth-scrolling", FALSE,
      "enable-webaudio", FALSE,
      "enable-media-stream", FALSE,
      "enable-webrtc", FALSE,
      "media-playback-requires-user-gesture", TRUE,
      "enable-write-console-messages-to-stdout", FALSE,
      nullptr);
}

}  // namespace tolvane
