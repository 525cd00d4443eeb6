// tolvane-page-height [--width W] [--height H] [--settle MS] [--timeout S] LIST
//
// Reads each page's real height in the page itself, apart from any capture:
// one WebKitGTK view of W x H (1280 x 720 by default) in a window of its own
// loads every URL of LIST (the first word of each line; blank lines and '#'
// comments are skipped), waits for the load, and asks the page's own script
// how tall its content is until the answer has held still for the settle time
// (2 s by default). Prints one line per page:
//   URL <TAB> HEIGHT <TAB> HOW <TAB> VIEWPORT <TAB> WIDTH
// where HOW is "document", "viewport" (the page does not scroll) or
// "scroller:<element>", VIEWPORT the page's
// innerWidth x innerHeight when it was read (followed by "(still changing)"
// when the answer never held still), WIDTH what the page scrolls to
// sideways (the viewport's width when it does not); sections of
// content-visibility:auto are all drawn, and elements in open shadow roots
// count, as a reader who scrolls through the page sees them; a page that
// could not be read
// prints "-" as its height and the reason as HOW.
#include <gtk/gtk.h>
#include <jsc/jsc.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/GObjectPtr.h"
#include "base/MainLoopWait.h"

namespace {

using tolvane::GObjectPtr;
using tolvane::WaitOutcome;
using tolvane::WaitUntil;
using namespace std::chrono_literals;

// The document's full height, or, when the page scrolls inside an element,
// that scroller's full content plus the page around it. The scroller is the
// largest element whose overflow-y is auto or scroll, whose content is taller
// than its box, and whose visible part covers at least half the viewport: the
// pane a documentation generator puts the page in, not a code block or a menu.
// A document whose viewport cannot scroll (overflow hidden on the root, or on
// the body when the root leaves it visible, as slide decks do) is as tall as
// the viewport, whatever overflows it: a reader never sees the rest.
constexpr const char* kMeasureScript = R"JS(
(() => {
  // Sections that skip their rendering until they come into view
  // (content-visibility: auto) count with a size estimate until drawn; a
  // reader who scrolls through the page sees every one of them drawn.
  const drawAll = (root) => {
    if (root.querySelector('style.page-height-reader')) return;
    const style = document.createElement('style');
    style.className = 'page-height-reader';
    style.textContent = '* { content-visibility: visible !important; }';
    (root.head || root).appendChild(style);
  };
  // Every element, also those in open shadow roots (a web component that
  // holds the page's scrolling pane).
  const all = [];
  const walk = (root) => {
    for (const el of root.querySelectorAll('*')) {
      all.push(el);
      if (el.shadowRoot) { drawAll(el.shadowRoot); walk(el.shadowRoot); }
    }
  };
  drawAll(document);
  walk(document);
  const root = document.scrollingElement || document.documentElement;
  const html = document.documentElement, body = document.body;
  const html_cs = getComputedStyle(html);
  // The body's overflow is the viewport's only while the root's is visible.
  const body_is_viewport = html_cs.overflowY === 'visible' && html_cs.overflowX === 'visible';
  const viewport_cs = body_is_viewport && body ? getComputedStyle(body) : html_cs;
  const scrolls = (o) => o !== 'hidden' && o !== 'clip';
  const viewport_scrolls = scrolls(viewport_cs.overflowY);
  // The body's scroll height is measured from its own top, which a negative
  // margin collapsing through it (mdBook's page, 50 px up under its sticky
  // menu bar) puts above the document's: no reader scrolls up there.
  const body_top = body ? body.getBoundingClientRect().top + scrollY : 0;
  const body_bottom = body ? body.scrollHeight + Math.min(0, body_top) : 0;
  const doc = viewport_scrolls ? Math.max(root.scrollHeight, body_bottom) : root.clientHeight;
  const vw = innerWidth, vh = innerHeight;
  // The page's width: what the viewport scrolls to sideways.
  const width = scrolls(viewport_cs.overflowX)
                    ? Math.max(root.scrollWidth, body ? body.scrollWidth : 0, root.clientWidth)
                    : root.clientWidth;
  let best = null, best_area = 0;
  for (const el of all) {
    if (el === html || (el === body && body_is_viewport)) continue;
    if (el.scrollHeight <= el.clientHeight + 1) continue;
    const oy = getComputedStyle(el).overflowY;
    if (oy !== 'auto' && oy !== 'scroll' && oy !== 'overlay') continue;
    const r = el.getBoundingClientRect();
    const w = Math.max(0, Math.min(r.right, vw) - Math.max(r.left, 0));
    const h = Math.max(0, Math.min(r.bottom, vh) - Math.max(r.top, 0));
    const area = w * h;
    if (area >= 0.5 * vw * vh && area > best_area) { best = el; best_area = area; }
  }
  const name = (el) => el.tagName.toLowerCase() + (el.id ? '#' + el.id : '') +
      (typeof el.className === 'string' && el.className.trim()
           ? '.' + el.className.trim().split(/\s+/).slice(0, 2).join('.') : '');
  if (best) {
    const full = doc - best.clientHeight + best.scrollHeight;
    if (full > doc) return JSON.stringify({height: full, how: 'scroller:' + name(best), vw, vh, width});
  }
  return JSON.stringify({height: doc, how: viewport_scrolls ? 'document' : 'viewport', vw, vh, width});
})()
)JS";

struct Options {
  int width = 1280;
  int height = 720;
  std::chrono::milliseconds settle{2000};
  std::chrono::seconds timeout{60};
  std::string list;
};

std::optional<Options> ParseOptions(int argc, char** argv) {
  Options options;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    const bool has_value = i + 1 < argc;
    if (arg == "--width" && has_value) {
      options.width = std::atoi(argv[++i]);
    } else if (arg == "--height" && has_value) {
      options.height = std::atoi(argv[++i]);
    } else if (arg == "--settle" && has_value) {
      options.settle = std::chrono::milliseconds(std::atoi(argv[++i]));
    } else if (arg == "--timeout" && has_value) {
      options.timeout = std::chrono::seconds(std::atoi(argv[++i]));
    } else if (options.list.empty() && !arg.starts_with("--")) {
      options.list = arg;
    } else {
      return std::nullopt;
    }
  }
  if (options.list.empty() || options.width <= 0 || options.height <= 0) return std::nullopt;
  return options;
}

std::vector<std::string> ReadUrls(const std::string& path) {
  std::vector<std::string> urls;
  std::ifstream in(path);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream words(line);
    std::string url;
    if (words >> url && url[0] != '#') urls.push_back(url);
  }
  return urls;
}

// One load in the view: finished, failed (with the engine's reason) or still going.
struct LoadState {
  bool started = false;
  bool finished = false;
  std::string error;
};

void OnLoadChanged(WebKitWebView*, WebKitLoadEvent event, gpointer data) {
  auto* state = static_cast<LoadState*>(data);
  if (event == WEBKIT_LOAD_STARTED) state->started = true;
  // Only the end of the load this page started counts, not a late one of the page before.
  if (event == WEBKIT_LOAD_FINISHED && state->started) state->finished = true;
}

gboolean OnLoadFailed(WebKitWebView*, WebKitLoadEvent, gchar*, GError* error, gpointer data) {
  auto* state = static_cast<LoadState*>(data);
  if (state->error.empty()) state->error = error->message;
  return FALSE;
}

// A page that prints (mdBook's print.html calls print() at load) or opens a
// dialog would otherwise get the toolkit's modal dialog, which waits for a
// person; both are answered at once and nothing is shown.
gboolean RefusePrint(WebKitWebView*, WebKitPrintOperation*, gpointer) { return TRUE; }
gboolean AnswerDialog(WebKitWebView*, WebKitScriptDialog*, gpointer) { return TRUE; }

struct ScriptReply {
  bool done = false;
  std::string text;
  std::string error;
};

void OnScriptDone(GObject* source, GAsyncResult* result, gpointer data) {
  auto* reply = static_cast<ScriptReply*>(data);
  GError* error = nullptr;
  GObjectPtr<JSCValue> value(
      webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, &error));
  if (value) {
    char* text = jsc_value_to_string(value.get());
    reply->text = text;
    g_free(text);
  } else {
    reply->error = error ? error->message : "no answer";
    g_clear_error(&error);
  }
  reply->done = true;
}

// "HEIGHT\tHOW\tWxH\tWIDTH" from the script's JSON answer.
std::string FormatAnswer(const std::string& json) {
  GObjectPtr<JSCContext> context(jsc_context_new());
  GObjectPtr<JSCValue> parsed(jsc_value_new_from_json(context.get(), json.c_str()));
  if (!parsed || !jsc_value_is_object(parsed.get())) return "-\tunreadable answer\t-";
  auto field = [&](const char* name) {
    GObjectPtr<JSCValue> v(jsc_value_object_get_property(parsed.get(), name));
    char* text = jsc_value_to_string(v.get());
    std::string out = text;
    g_free(text);
    return out;
  };
  return field("height") + "\t" + field("how") + "\t" + field("vw") + "x" + field("vh") + "\t" +
         field("width");
}

// Loads `url` and waits for the load to end; the engine's reason when it failed.
std::optional<std::string> Load(WebKitWebView* view, const std::string& url,
                                std::chrono::milliseconds limit) {
  LoadState load;
  const gulong changed = g_signal_connect(view, "load-changed", G_CALLBACK(OnLoadChanged), &load);
  const gulong failed = g_signal_connect(view, "load-failed", G_CALLBACK(OnLoadFailed), &load);
  webkit_web_view_load_uri(view, url.c_str());
  const WaitOutcome loaded = WaitUntil([&] { return load.finished; }, limit);
  g_signal_handler_disconnect(view, changed);
  g_signal_handler_disconnect(view, failed);
  if (loaded != WaitOutcome::kDone) {
    webkit_web_view_stop_loading(view);
    return "did not finish in time";
  }
  if (!load.error.empty()) return load.error;
  return std::nullopt;
}

// One reading of the page: the script's JSON answer, or "-\tREASON\t-".
std::string ReadOnce(WebKitWebView* view) {
  ScriptReply reply;
  webkit_web_view_evaluate_javascript(view, kMeasureScript, -1, nullptr, nullptr, nullptr,
                                      OnScriptDone, &reply);
  if (WaitUntil([&] { return reply.done; }, 10s) != WaitOutcome::kDone) {
    return "-\tthe page did not answer\t-";
  }
  if (!reply.error.empty()) return "-\tscript failed: " + reply.error + "\t-";
  return FormatAnswer(reply.text);
}

std::string Measure(WebKitWebView* view, const std::string& url, const Options& options) {
  // An empty page first, so nothing the last page left running reaches this one.
  Load(view, "about:blank", 10s);
  if (const std::optional<std::string> error = Load(view, url, options.timeout)) {
    return "-\tload failed: " + *error + "\t-";
  }
  // Pages build and restyle themselves after their load event (web fonts,
  // late content, layout libraries, items added from a timer): the height is
  // read every 250 ms until it has stayed the same for the settle time,
  // within kLongestSettle.
  constexpr auto kStep = 250ms;
  constexpr auto kLongestSettle = 20s;
  const auto begin = std::chrono::steady_clock::now();
  std::string answer = ReadOnce(view);
  auto same_since = std::chrono::steady_clock::now();
  while (true) {
    const auto now = std::chrono::steady_clock::now();
    if (now - same_since >= options.settle) return answer;
    if (now - begin >= kLongestSettle) return answer + " (still changing)";
    WaitUntil([] { return false; }, kStep);
    std::string next = ReadOnce(view);
    if (next != answer) {
      answer = std::move(next);
      same_since = std::chrono::steady_clock::now();
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::optional<Options> options = ParseOptions(argc, argv);
  if (!options) {
    std::fprintf(stderr, "usage: %s [--width W] [--height H] [--settle MS] [--timeout S] LIST\n",
                 argv[0]);
    return 2;
  }
  if (!gtk_init_check(&argc, &argv)) {
    std::fprintf(stderr, "%s: no display\n", argv[0]);
    return 1;
  }
  GObjectPtr<WebKitWebContext> context(webkit_web_context_new_ephemeral());
  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWidget* view = webkit_web_view_new_with_context(context.get());
  g_signal_connect(view, "print", G_CALLBACK(RefusePrint), nullptr);
  g_signal_connect(view, "script-dialog", G_CALLBACK(AnswerDialog), nullptr);
  gtk_widget_set_size_request(view, options->width, options->height);
  gtk_window_set_resizable(GTK_WINDOW(window), FALSE);
  gtk_container_add(GTK_CONTAINER(window), view);
  gtk_widget_show_all(window);

  int unread = 0;
  for (const std::string& url : ReadUrls(options->list)) {
    const std::string answer = Measure(WEBKIT_WEB_VIEW(view), url, *options);
    if (answer.starts_with("-")) ++unread;
    std::printf("%s\t%s\n", url.c_str(), answer.c_str());
    std::fflush(stdout);
  }
  gtk_widget_destroy(window);
  return unread == 0 ? 0 : 1;
}
