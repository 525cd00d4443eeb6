// tolvane-capture: whole web pages as pictures, from the command line and in batches.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "base/ForeignOutput.h"
#include "base/Stopwatch.h"
#include "capture/PageCapture.h"
#include "cli/BatchList.h"
#include "host/BackgroundWriter.h"
#include "host/CaptureSetup.h"
#include "host/CommandLine.h"
#include "host/StopSignals.h"
#include "host/ViewPool.h"
#include "host/VirtualDisplay.h"
#include "service/CaptureService.h"
#include "web_view/AddressText.h"
#include "web_view/EngineProcesses.h"
#include "web_view/Sandbox.h"
#include "web_view/WebView.h"

namespace tolvane::cli {
namespace {

// The engine's process launcher ends the whole program with a fatal log when
// a page process it starts dies before it has said it runs (its sandbox
// could not be set up, or it could not open the display): said in one line,
// and the run ends with the status of failed pages instead of SIGTRAP, its
// helper processes and private display with it. A service ends so too, for
// whatever restarts it.
char** g_arguments = nullptr;  // main's, for a service started again

void EndOnLauncherFailure(const char* message) {
  if (std::strstr(message, "readPIDFromPeer") == nullptr &&
      std::strstr(message, "Unable to spawn a new child process") == nullptr) {
    return;
  }
  const bool serving = ServiceCanRestartInPlace();
  std::fprintf(
      stderr, "%s: the web engine could not start a page process (%s); %s\n", kProgram, message,
      serving ? "the service starts again on its socket" : "the pages in hand are not saved");
  std::fflush(stderr);
  EndDescendants();
  if (serving) RestartServiceInPlace(g_arguments, UserErrorFd());
  _exit(1);
}

// Standard output was closed when the command started.
bool standard_output_closed = false;

// Puts /dev/null on each of descriptors 0, 1 and 2 that the command was
// started without, so that nothing it opens later (the display's socket)
// takes the number and receives what is meant for standard output; false
// when standard output was one of them.
bool KeepStandardDescriptors() {
  bool output_open = true;
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    if (fd == STDOUT_FILENO) output_open = false;
    const int null = open("/dev/null", O_RDWR);
    if (null >= 0 && null != fd) {
      dup2(null, fd);
      close(null);
    }
  }
  return output_open;
}

// The one line an error gets on standard error.
void PrintError(const Error& error) { std::cerr << kProgram << ": " << error.Describe() << "\n"; }

int UsageError(const Error& error) {
  PrintError(error);
  std::cerr << "Try '" << kProgram << " --help'.\n";
  return 2;
}

// The terminal's width in columns, or 80 when it does not say.
int TerminalColumns() {
  winsize size{};
  if (ioctl(UserErrorFd(), TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// `text` cut to at most `columns` characters (UTF-8 aware).
std::string FitColumns(const std::string& text, int columns) {
  if (columns <= 0) return {};
  if (!g_utf8_validate(text.c_str(), static_cast<gssize>(text.size()), nullptr)) {
    return text.substr(0, static_cast<size_t>(columns));
  }
  if (g_utf8_strlen(text.c_str(), -1) <= columns) return text;
  GCharPtr head(g_utf8_substring(text.c_str(), 0, columns));
  return head.get();
}

// A one-line progress bar on standard error, when that is a terminal; it
// always fits the terminal's width, so it overwrites itself instead of
// leaving a trail of wrapped lines.
class ProgressLine {
 public:
  ProgressLine(std::optional<size_t> total, bool batch)
      : total_(total), shown_(batch && isatty(UserErrorFd())) {}
  ~ProgressLine() { Clear(); }

  void Show(size_t done, const std::string& url) {
    if (!shown_) return;
    const int columns = TerminalColumns() - 1;  // the last column would wrap
    const int bar = std::clamp(columns / 4, 4, 24);
    std::string line;
    if (total_ && *total_ > 0) {
      const int filled = static_cast<int>(bar * std::min(done, *total_) / *total_);
      line = "[" + std::string(filled, '#') + std::string(bar - filled, ' ') + "] " +
             std::to_string(done) + "/" + std::to_string(*total_);
    } else {
      line = "[" + std::to_string(done) + " done]";
    }
    if (!url.empty()) line += " " + url;
    std::fprintf(stderr, "\r%s\033[K", FitColumns(line, columns).c_str());
    std::fflush(stderr);
    dirty_ = true;
  }
  // Clears the bar so another line starts at the left edge.
  void Clear() {
    if (!dirty_) return;
    std::fprintf(stderr, "\r\033[K");
    std::fflush(stderr);
    dirty_ = false;
  }

 private:
  std::optional<size_t> total_;
  bool shown_;
  bool dirty_ = false;
};

// Waits on the main loop until `fd` can be read, so that signals and the
// engine are served meanwhile; false when the command was interrupted.
bool WaitReadable(int fd, CancelToken& cancel) {
  bool ready = false;
  const guint source = g_unix_fd_add(
      fd, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](gint, GIOCondition, gpointer flag) -> gboolean {
        *static_cast<bool*>(flag) = true;
        return G_SOURCE_REMOVE;
      },
      &ready);
  while (!ready && !cancel.cancelled()) {
    WaitUntil([&] { return ready; }, std::chrono::hours(1), &cancel);
  }
  if (!ready) g_source_remove(source);
  return ready;
}

// Where the display for the engine comes from: the one given, or a private
// one when there is none, the one given cannot be opened, or the engine's
// sandboxed page process could not reach it (the engine would end the
// program at its first page).
Status OpenDisplay(VirtualDisplay& display) {
  const char* x = g_getenv("DISPLAY");
  const char* wayland = g_getenv("WAYLAND_DISPLAY");
  // The socket is looked at first: the sandbox's probe then answers while
  // the toolkit starts, instead of before.
  const bool reachable = SandboxReachesDisplay() || !SandboxAvailable();
  if (((x && *x) || (wayland && *wayland)) && reachable) {
    if (gtk_init_check(nullptr, nullptr)) return Ok{};
  }
  const std::string given = x && *x && !reachable
                                ? std::string("the display ") + x + " from the web engine's sandbox"
                            : x && *x             ? std::string("the display ") + x
                            : wayland && *wayland ? std::string("the display ") + wayland
                                                  : "a display";
  if (!VirtualDisplay::Available()) {
    return MakeError(ErrorKind::kEngine, "cannot open " + given +
                                             ", and no virtual display server (Xvfb) is installed");
  }
  // A stale DISPLAY (a server that has gone) is no reason to fail: the
  // command brings its own.
  g_unsetenv("WAYLAND_DISPLAY");
  Status started = display.Start();
  if (!started.ok()) {
    return MakeError(ErrorKind::kEngine,
                     "no display to run the web engine on, and " + started.error().Describe());
  }
  if (!SandboxReachesDisplay() && SandboxAvailable()) {
    return MakeError(ErrorKind::kEngine, std::string("the web engine's sandbox cannot reach the "
                                                     "private display ") +
                                             g_getenv("DISPLAY") +
                                             " (no socket in /tmp/.X11-unix)");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return MakeError(ErrorKind::kEngine,
                     std::string("cannot open the private display ") + g_getenv("DISPLAY"));
  }
  return Ok{};
}

struct Tally {
  size_t saved = 0;
  size_t failed = 0;
};

// What the user is told of the pages of a run as each one ends: failure
// lines (with the page's address cut and its password hidden), a success
// line for a single page on a terminal, and the tally for the summary.
class RunReport {
 public:
  RunReport(BackgroundWriter& writer, ProgressLine& progress, bool terminal, bool batch)
      : writer_(writer), progress_(progress), terminal_(terminal), batch_(batch) {}

  // Notes a new page; returns its index.
  size_t Add(const Job& job) {
    urls_.push_back(job.url.empty() ? "line " + std::to_string(job.line) : job.url);
    return urls_.size() - 1;
  }
  void Failed(size_t index, const Error& reason) {
    ++tally_.failed;
    progress_.Clear();
    std::cerr << kProgram << ": " << AddressForMessage(urls_[index]) << ": " << reason.Describe()
              << "\n";
  }
  // Reports the pictures the writer has finished since the last call.
  void TakeWritten() {
    for (const auto& outcome : writer_.TakeFinished()) {
      if (outcome.error) {
        Failed(static_cast<size_t>(outcome.job), *outcome.error);
        continue;
      }
      ++tally_.saved;
      if (terminal_ && !batch_) {
        std::cerr << (outcome.file == "-" ? "standard output" : outcome.file) << ": "
                  << outcome.width << " x " << outcome.height << " pixels, " << outcome.bytes
                  << " bytes\n";
      }
    }
  }
  const Tally& tally() const { return tally_; }
  size_t pages() const { return urls_.size(); }

 private:
  BackgroundWriter& writer_;
  ProgressLine& progress_;
  bool terminal_;
  bool batch_;
  std::vector<std::string> urls_;  // by page index, for the lines reported late
  Tally tally_;
};

// Captures one page of the run and hands its picture to the writer.
Status CaptureJob(WebView& view, const Job& job, size_t index, const Options& options,
                  CaptureOptions capture_options, BackgroundWriter& writer) {
  if (job.error) return *job.error;
  if (!options.batch.empty() && job.file == "-") {
    return MakeError(ErrorKind::kInvalidArgument, "line " + std::to_string(job.line) +
                                                      ": standard output ('-') is for one page");
  }
  const OutputFormat format = TOLVANE_TRY(FormatForJob(options, job.file));
  capture_options.max_side = MaxSideFor(format);
  CapturedPicture captured = TOLVANE_TRY(CapturePage(view, job.url, capture_options));
  writer.Write(
      {static_cast<int>(index), std::move(captured.picture), job.file, format, options.quality});
  return Ok{};
}

// Captures the pages `next_job` gives, `options.jobs` at a time; the
// tally, or nothing when the run was interrupted.
std::optional<Tally> CaptureAll(const Options& options,
                                const std::function<std::optional<Job>(CancelToken&)>& next_job,
                                std::optional<size_t> total, bool terminal,
                                const VirtualDisplay& display) {
  const bool batch = !options.batch.empty();
  // --jobs N: N pages side by side, one view each.
  ViewPool pool(
      options.jobs, [&options](WebView& view) { SetUpView(view, options.page); },
      EngineOptionsFor(options));
  CancelToken stop;
  // SIGINT, SIGTERM and SIGHUP (the terminal or the session went away) end
  // the run: no new page starts, the pages in hand are cancelled.
  bool interrupted = false;
  const StopSignals signals([&] {
    interrupted = true;
    stop.Cancel();
    pool.CancelAll();
  });
  const CaptureOptions capture_options = ToCaptureOptions(options);
  // Pictures are encoded and written on a worker thread while the next page
  // loads; each page's outcome is reported once it is known.
  BackgroundWriter writer(static_cast<size_t>(options.jobs));
  ProgressLine progress(total, batch);
  RunReport report(writer, progress, terminal, batch);
  pool.RunEach(
      [&]() -> std::optional<ViewPool::Work> {
        progress.Show(report.pages(), "");
        std::optional<Job> job = next_job(stop);
        if (!job || interrupted) return std::nullopt;
        const size_t index = report.Add(*job);
        progress.Show(index, job->url);
        return [&, index, job = std::move(*job)](WebView& view) {
          const Status captured = CaptureJob(view, job, index, options, capture_options, writer);
          report.TakeWritten();
          if (!captured.ok() && !interrupted) report.Failed(index, captured.error());
        };
      },
      stop);
  // Every page is drawn, and the engine has nothing more to do: its
  // processes are ended while the writer finishes the last pictures, so
  // that the command ends as soon as its last file is in place. The display
  // stays: the views are still on it until they go.
  EndDescendants(display.pid());
  writer.Drain();
  report.TakeWritten();
  progress.Clear();
  if (interrupted) return std::nullopt;
  return report.tally();
}

int Run(const Options& options, const std::function<std::optional<Job>(CancelToken&)>& next_job,
        std::optional<size_t> total) {
  // Whether the engine's sandbox can run is found out while the display
  // opens; the engine's context takes the answer.
  StartSandboxProbe();
  VirtualDisplay display;
  if (options.page.scale > 1) {
    // The toolkit reads its scale once, as it starts; every page of the run
    // is drawn at it.
    g_setenv("GDK_SCALE", std::to_string(options.page.scale).c_str(), TRUE);
  }
  if (Status opened = OpenDisplay(display); !opened.ok()) {
    PrintError(opened.error());
    return 1;
  }
  Gtk::Main::init_gtkmm_internals();
  if (!options.serve.empty()) return RunCaptureService(ServiceSettingsFor(options));
  const auto start = Clock::now();
  const bool terminal = isatty(UserErrorFd());
  const std::optional<Tally> tally = CaptureAll(options, next_job, total, terminal, display);
  if (!tally) {
    std::cerr << kProgram << ": interrupted\n";
    return 130;
  }
  if (!options.batch.empty() && terminal) {
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    char line[128];
    std::snprintf(line, sizeof line, "%zu saved, %zu failed, %.1f s", tally->saved, tally->failed,
                  seconds);
    std::cerr << line << "\n";
  }
  return tally->failed == 0 ? 0 : 1;
}

int Main(const std::vector<std::string>& args) {
  auto parsed = ParseCommandLine(args);
  if (!parsed.ok()) return UsageError(parsed.error());
  const Options& options = parsed.value();
  if (options.help) {
    std::cout << UsageText();
    return 0;
  }
  if (options.version) {
    std::cout << kProgram << " " << TOLVANE_VERSION << "\n";
    return 0;
  }
  if (Status serve = CheckServeOptions(options); !serve.ok()) {
    return UsageError(serve.error());
  }
  if (!options.serve.empty()) return Run(options, nullptr, std::nullopt);
  if (options.batch.empty() && options.pages.front().file == "-" && standard_output_closed) {
    PrintError(MakeError(ErrorKind::kWrite,
                         AddressForMessage(options.pages.front().url) +
                             ": standard output is closed: there is nowhere to write the picture"));
    return 1;
  }
  if (options.batch.empty()) {
    bool given = false;
    return Run(
        options,
        [&](CancelToken&) -> std::optional<Job> {
          if (std::exchange(given, true)) return std::nullopt;
          return options.pages.front();
        },
        1);
  }
  auto list = BatchList::Open(options.batch);
  if (!list.ok()) return UsageError(list.error());
  const std::optional<size_t> total = list.value().CountAhead();
  const int status = Run(
      options,
      [&](CancelToken& cancel) {
        return list.value().Next([&cancel](int fd) { return WaitReadable(fd, cancel); });
      },
      total);
  if (const auto& error = list.value().error(); error && status != 130) {
    PrintError(*error);
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace tolvane::cli

int main(int argc, char** argv) {
  tolvane::cli::g_arguments = argv;
  tolvane::cli::standard_output_closed = !tolvane::cli::KeepStandardDescriptors();
  tolvane::KeepForeignOutputOff();
  tolvane::SetFatalLogHook(tolvane::cli::EndOnLauncherFailure);
  const int status = tolvane::cli::Main(std::vector<std::string>(argv + 1, argv + argc));
  // Every file is written and closed and the engine has been let go; what is
  // left is the toolkit's and the engine's own teardown, which only costs
  // time. The engine's helper processes would end by themselves a second or
  // more later, once they notice their connection has closed; they are ended
  // now, so that nothing of the command outlives it.
  std::fflush(stdout);
  std::fflush(stderr);
  tolvane::EndDescendants();
  _exit(status);
}
