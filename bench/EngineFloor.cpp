// The floor under a cold command: the least a program can do with the web
// engine and still load a page. It opens the display, makes a web view with
// the engine's defaults in a window nobody sees, loads the address and ends
// the moment the engine reports the load finished, without drawing or
// writing anything and without tearing the engine down. With --sandbox the
// page's process runs in the engine's sandbox (bubblewrap), as
// tolvane-capture runs it wherever bubblewrap can. bench/command.sh times it
// beside tolvane-capture, alternating the two.
//
//   tolvane-bench-engine-floor [--sandbox] URL
#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>

namespace {

void LoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_FINISHED) return;
  std::fflush(stdout);
  _exit(0);
}

gboolean LoadFailed(WebKitWebView*, WebKitLoadEvent, gchar* uri, GError* error, gpointer) {
  std::fprintf(stderr, "%s: %s\n", uri, error->message);
  _exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  const bool sandbox = argc == 3 && std::strcmp(argv[1], "--sandbox") == 0;
  if (argc != 2 && !sandbox) {
    std::fprintf(stderr, "usage: %s [--sandbox] URL\n", argv[0]);
    return 2;
  }
  const char* url = argv[argc - 1];
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: cannot open the display\n", argv[0]);
    return 1;
  }
  if (sandbox) webkit_web_context_set_sandbox_enabled(webkit_web_context_get_default(), TRUE);
  GtkWidget* window = gtk_offscreen_window_new();
  GtkWidget* view = webkit_web_view_new();
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_set_size_request(view, 1280, 720);
  g_signal_connect(view, "load-changed", G_CALLBACK(LoadChanged), nullptr);
  g_signal_connect(view, "load-failed", G_CALLBACK(LoadFailed), nullptr);
  gtk_widget_show_all(window);
  webkit_web_view_load_uri(WEBKIT_WEB_VIEW(view), url);
  gtk_main();
  return 1;
}
