// tolvane-capture: the window's capture, from the command line and in batches.
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <iterator>
#include <sstream>

#include "capture/NameRule.h"
#include "capture/PageCapture.h"
#include "cli/BackgroundWriter.h"
#include "cli/CaptureHost.h"
#include "cli/CaptureService.h"
#include "cli/CommandLine.h"
#include "cli/VirtualDisplay.h"
#include "cli/ViewPool.h"
#include "platform/ForeignOutput.h"

namespace tolvane::cli {
namespace {

constexpr const char* kProgram = "tolvane-capture";

int UsageError(const std::string& message) {
  std::cerr << kProgram << ": " << message << "\nTry '" << kProgram << " --help'.\n";
  return 2;
}

bool ReadList(const std::string& path, std::string& text) {
  if (path == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    return !std::cin.bad();
  }
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  text.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return !in.bad();
}

// A one-line progress bar on standard error, when that is a terminal.
class ProgressLine {
 public:
  explicit ProgressLine(size_t total) : total_(total), shown_(total > 1 && isatty(UserErrorFd())) {}
  ~ProgressLine() { Clear(); }

  void Show(size_t done, const std::string& url) {
    if (!shown_) return;
    constexpr int kBar = 24;
    const int filled = total_ ? static_cast<int>(kBar * done / total_) : 0;
    std::string line = "\r[" + std::string(filled, '#') + std::string(kBar - filled, ' ') + "] " +
                       std::to_string(done) + "/" + std::to_string(total_) + " " + url;
    if (line.size() > 100) line = line.substr(0, 97) + "...";
    std::fprintf(stderr, "%s\033[K", line.c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  // Clears the bar so an error line starts at the left edge.
  void Clear() {
    if (!dirty_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    dirty_ = false;
  }

 private:
  size_t total_;
  bool shown_;
  bool dirty_ = false;
};

int Run(const Options& options, const std::vector<Job>& jobs) {
  VirtualDisplay display;
  if (std::getenv("DISPLAY") == nullptr && std::getenv("WAYLAND_DISPLAY") == nullptr) {
    std::string error;
    if (!display.Start(error)) {
      std::cerr << kProgram << ": no display to run the web engine on, and " << error << "\n";
      return 1;
    }
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    std::cerr << kProgram << ": cannot open the display " << g_getenv("DISPLAY") << "\n";
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  if (!options.serve.empty()) return RunCaptureService(ServiceSettingsFor(options));

  int failures = 0;
  {
    ViewPool pool(options.parallel);
    CancelToken stop;
    bool interrupted = false;
    struct Interrupt {
      ViewPool* pool;
      CancelToken* stop;
      bool* interrupted;
    } interrupt{&pool, &stop, &interrupted};
    auto on_signal = [](gpointer data) -> gboolean {
      auto* i = static_cast<Interrupt*>(data);
      *i->interrupted = true;
      i->stop->Cancel();
      i->pool->CancelAll();
      return G_SOURCE_CONTINUE;
    };
    const guint sigint = g_unix_signal_add(SIGINT, on_signal, &interrupt);
    const guint sigterm = g_unix_signal_add(SIGTERM, on_signal, &interrupt);

    CaptureOptions capture_options;
    capture_options.load_limit = std::chrono::seconds(options.timeout_seconds);
    capture_options.viewport_width = options.width;
    CaptureCallbacks callbacks;
    callbacks.quality = [&options] { return options.quality; };

    // Pictures are encoded and written on a worker thread while the next
    // page loads; each page's failure is reported once it is known.
    BackgroundWriter writer(static_cast<std::size_t>(options.parallel));
    ProgressLine progress(jobs.size());
    auto report = [&](size_t index, const std::string& reason) {
      ++failures;
      progress.Clear();
      std::cerr << kProgram << ": " << jobs[index].url << ": " << reason << "\n";
    };
    auto report_written = [&] {
      for (const auto& outcome : writer.TakeFinished()) {
        if (!outcome.error.empty()) report(static_cast<size_t>(outcome.job), outcome.error);
      }
    };
    // --jobs N: N pages at once, one view each.
    size_t next = 0;
    pool.RunEach([&]() -> std::optional<ViewPool::Work> {
      if (next >= jobs.size() || interrupted) return std::nullopt;
      const size_t i = next++;
      progress.Show(i, jobs[i].url);
      return [&, i](WebView& view) {
      const Job& job = jobs[i];
      JobSink sink(writer, static_cast<int>(i));
      CaptureOptions job_options = capture_options;
      job_options.sink = &sink;
      std::string reason;
      if (job.file.empty()) {
        reason = "line " + std::to_string(job.line) + " has no file name";
      } else {
        auto result = CapturePage(view, job.url, ApplyJpgNameRule(job.file), callbacks,
                                  job_options);
        if (!result.ok()) reason = result.error().Describe();
      }
      report_written();
      if (!reason.empty() && !interrupted) report(i, reason);
      };
    }, stop);
    writer.Drain();
    report_written();
    progress.Show(jobs.size(), "");
    g_source_remove(sigint);
    g_source_remove(sigterm);
    if (interrupted) {
      progress.Clear();
      std::cerr << kProgram << ": interrupted\n";
      return 130;
    }
  }
  return failures == 0 ? 0 : 1;
}

}  // namespace
}  // namespace tolvane::cli

int main(int argc, char** argv) {
  using namespace tolvane::cli;
  tolvane::KeepForeignOutputOff();
  std::vector<std::string> args(argv + 1, argv + argc);
  std::string error;
  const auto options = ParseCommandLine(args, error);
  if (!options) return UsageError(error);
  if (options->help) {
    std::cout << UsageText();
    return 0;
  }
  if (options->version) {
    std::cout << kProgram << " " << TOLVANE_VERSION << "\n";
    return 0;
  }
  if (tolvane::Status where = CheckServeOptions(*options); !where.ok()) {
    return UsageError(where.error().Describe());
  }
  std::vector<Job> jobs = options->jobs;
  if (!options->batch.empty()) {
    std::string text;
    if (!ReadList(options->batch, text)) {
      return UsageError("cannot read the list " + options->batch);
    }
    jobs = ParseBatch(text);
  }
  const int status = Run(*options, jobs);
  // Every file is written and closed and the engine has been let go; what is
  // left is the toolkit's and the engine's own teardown, which only costs
  // time (the engine's helper processes end when their connection closes).
  std::fflush(stdout);
  std::fflush(stderr);
  _exit(status);
}
