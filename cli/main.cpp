// tolvane-capture: whole web pages as pictures, from the command line and in batches.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <gtkmm/main.h>
#include <pthread.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <map>

#include "base/ForeignOutput.h"
#include "base/Stopwatch.h"
#include "capture/PageCapture.h"
#include "cli/BatchList.h"
#include "cli/RunAgain.h"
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
// could not be set up, or it could not open the display). A service starts
// again on its socket; a command's run starts again in the same process for
// the pages it had in hand (StartRunAgain, below); what cannot, says so in
// one line and ends with the status of failed pages instead of SIGTRAP, its
// helper processes and private display with it.
char** g_arguments = nullptr;    // main's, for a program started again
char** g_environment = nullptr;  // the environment it started with
pthread_t g_main_thread;

bool IsLauncherFailure(const char* message) {
  return std::strstr(message, "readPIDFromPeer") != nullptr ||
         std::strstr(message, "Unable to spawn a new child process") != nullptr;
}

void StartRunAgain(const char* message);

void EndOnLauncherFailure(const char* message) {
  if (!IsLauncherFailure(message)) return;
  const bool serving = ServiceCanRestartInPlace();
  if (!serving && pthread_equal(pthread_self(), g_main_thread)) StartRunAgain(message);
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
  const bool reachable = !SandboxAvailable() || SandboxReachesDisplay();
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
  if (SandboxAvailable() && !SandboxReachesDisplay()) {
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
// line for a single page on a terminal, and the tally for the summary; and
// the pages in hand, for a run started again.
class RunReport {
 public:
  // A page that has started and not ended.
  struct InHand {
    RunAgain::Page page;
    bool again = false;  // captured again after the launcher failed
  };

  RunReport(BackgroundWriter& writer, ProgressLine& progress, bool terminal, bool batch,
            Tally before)
      : writer_(writer), progress_(progress), terminal_(terminal), batch_(batch), tally_(before) {}

  // Notes a new page, `text` its line of the list; returns its index.
  size_t Add(const Job& job, const std::string& text, bool again) {
    urls_.push_back(job.url.empty() ? "line " + std::to_string(job.line) : job.url);
    in_hand_[urls_.size() - 1] = {{job.line, text}, again};
    return urls_.size() - 1;
  }
  void Failed(size_t index, const Error& reason) {
    ++tally_.failed;
    Ended(index);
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
      Ended(static_cast<size_t>(outcome.job));
      if (terminal_ && !batch_) {
        std::cerr << (outcome.file == "-" ? "standard output" : outcome.file) << ": "
                  << outcome.width << " x " << outcome.height << " pixels, " << outcome.bytes
                  << " bytes\n";
      }
    }
  }
  const Tally& tally() const { return tally_; }
  size_t pages() const { return urls_.size(); }
  const std::map<size_t, InHand>& in_hand() const { return in_hand_; }
  // Pages that have ended in this process.
  size_t ended() const { return ended_; }

 private:
  void Ended(size_t index) {
    in_hand_.erase(index);
    ++ended_;
  }

  BackgroundWriter& writer_;
  ProgressLine& progress_;
  bool terminal_;
  bool batch_;
  std::vector<std::string> urls_;  // by page index, for the lines reported late
  std::map<size_t, InHand> in_hand_;
  size_t ended_ = 0;
  Tally tally_;
};

// Where the pages of a run come from: first those a run before this one in
// the same process left to capture again, then the command line's one page
// or the batch list.
class PageSource {
 public:
  PageSource(const Options& options, std::optional<BatchList> list, std::optional<RunAgain> before)
      : options_(options), list_(std::move(list)), before_(std::move(before)) {}

  std::optional<Job> Next(CancelToken& cancel) {
    text_.clear();
    again_ = false;
    if (before_ && next_again_ < before_->pages.size()) {
      const RunAgain::Page& page = before_->pages[next_again_++];
      again_ = true;
      if (!list_) return options_.pages.front();
      text_ = page.text;
      std::optional<Job> job = again_lines_.Line(page.line, page.text);
      if (job) return job;
      again_ = false;
    }
    if (!list_) {
      if (before_ || std::exchange(given_, true)) return std::nullopt;
      return options_.pages.front();
    }
    std::optional<Job> job = list_->Next([&cancel](int fd) { return WaitReadable(fd, cancel); });
    if (job) text_ = list_->lines().last_text();
    return job;
  }
  // Of the page Next gave last: its line of the list, and whether it is
  // captured again.
  const std::string& text() const { return text_; }
  bool again() const { return again_; }

  BatchList* list() { return list_ ? &*list_ : nullptr; }
  const std::optional<RunAgain>& before() const { return before_; }

 private:
  const Options& options_;
  std::optional<BatchList> list_;
  std::optional<RunAgain> before_;
  BatchLines again_lines_;
  size_t next_again_ = 0;
  bool given_ = false;
  std::string text_;
  bool again_ = false;
};

// The run in hand, for StartRunAgain; set while CaptureAll runs.
struct RunInHand {
  BackgroundWriter* writer = nullptr;
  RunReport* report = nullptr;
  ProgressLine* progress = nullptr;
  PageSource* source = nullptr;
  Clock::time_point started;
  std::optional<size_t> total;
  size_t taken_before = 0;
};
RunInHand g_run;

// After the engine's launcher failed, on the main thread: the pictures
// already drawn are written, and the program starts again in this process
// for the pages in hand and the rest of the list. A page that had been
// captured again already fails; a run started again that ends no page
// before the launcher fails once more meets a fault that does not pass, and
// ends. Returns when the run cannot start again.
void StartRunAgain(const char* message) {
  RunInHand& run = g_run;
  if (run.report == nullptr) return;
  run.progress->Clear();
  run.writer->Drain();
  run.report->TakeWritten();
  if (run.source->before() && run.report->ended() == 0) {
    std::fprintf(stderr,
                 "%s: the web engine could not start a page process again (%s); the pages "
                 "left are not saved\n",
                 kProgram, message);
    std::fflush(stderr);
    EndDescendants();
    _exit(1);
  }
  RunAgain next;
  const auto in_hand = run.report->in_hand();  // a copy: Failed() changes it
  for (const auto& [index, page] : in_hand) {
    if (page.again) {
      run.report->Failed(
          index, MakeError(ErrorKind::kEngine, std::string("the web engine could not start a page "
                                                           "process again (") +
                                                   message + ")"));
    } else {
      next.pages.push_back(page.page);
    }
  }
  next.saved = run.report->tally().saved;
  next.failed = run.report->tally().failed;
  next.started = run.started;
  next.total = run.total;
  next.taken = run.taken_before + run.report->pages() - next.pages.size();
  if (BatchList* list = run.source->list()) {
    next.list_fd = list->fd();
    next.position = list->lines().position();
  }
  const std::string pages = next.pages.size() == 1 ? "the page in hand is captured again"
                            : next.pages.empty()   ? "the run goes on"
                                                   : std::to_string(next.pages.size()) +
                                                       " pages in hand are captured again";
  std::fprintf(stderr, "%s: the web engine could not start a page process (%s); %s\n", kProgram,
               message, pages.c_str());
  std::fflush(stderr);
  EndDescendants();
  StartAgain(g_arguments, g_environment, next, UserErrorFd());
  std::fprintf(stderr, "%s: cannot start again: the pages left are not saved\n", kProgram);
  std::fflush(stderr);
  _exit(1);
}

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

// Captures the pages `source` gives, `options.jobs` at a time; the tally
// (with the runs' before this one in the same process), or nothing when the
// run was interrupted.
std::optional<Tally> CaptureAll(const Options& options, PageSource& source,
                                std::optional<size_t> total, bool terminal) {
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
  const std::optional<RunAgain>& before = source.before();
  const size_t taken_before = before ? before->taken : 0;
  RunReport report(writer, progress, terminal, batch,
                   before ? Tally{before->saved, before->failed} : Tally{});
  g_run = {&writer, &report,     &progress, &source, before ? before->started : Clock::now(),
           total,   taken_before};
  pool.RunEach(
      [&]() -> std::optional<ViewPool::Work> {
        progress.Show(taken_before + report.pages(), "");
        std::optional<Job> job = source.Next(stop);
        if (!job || interrupted) return std::nullopt;
        const size_t index = report.Add(*job, source.text(), source.again());
        progress.Show(taken_before + index, job->url);
        return [&, index, job = std::move(*job)](WebView& view) {
          const Status captured = CaptureJob(view, job, index, options, capture_options, writer);
          report.TakeWritten();
          if (!captured.ok() && !interrupted) report.Failed(index, captured.error());
        };
      },
      stop);
  writer.Drain();
  report.TakeWritten();
  g_run = {};
  progress.Clear();
  if (interrupted) return std::nullopt;
  return report.tally();
}

int Run(const Options& options, PageSource& source, std::optional<size_t> total) {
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
  const auto start = source.before() ? source.before()->started : Clock::now();
  const bool terminal = isatty(UserErrorFd());
  const std::optional<Tally> tally = CaptureAll(options, source, total, terminal);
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
  if (!options.serve.empty()) {
    PageSource none(options, std::nullopt, std::nullopt);
    return Run(options, none, std::nullopt);
  }
  // A run started again after the engine's launcher failed goes on from
  // where the one before it stood.
  std::optional<RunAgain> before = TakeRunBefore();
  if (options.batch.empty() && options.pages.front().file == "-" && standard_output_closed) {
    PrintError(MakeError(ErrorKind::kWrite,
                         AddressForMessage(options.pages.front().url) +
                             ": standard output is closed: there is nowhere to write the picture"));
    return 1;
  }
  if (options.batch.empty()) {
    PageSource source(options, std::nullopt, std::move(before));
    return Run(options, source, 1);
  }
  std::optional<size_t> total;
  std::optional<BatchList> list;
  if (before) {
    total = before->total;
    list.emplace(BatchList::Continue(before->list_fd, before->position, before->list_fd < 0));
  } else {
    auto opened = BatchList::Open(options.batch);
    if (!opened.ok()) return UsageError(opened.error());
    total = opened.value().CountAhead();
    list.emplace(std::move(opened.value()));
  }
  PageSource source(options, std::move(list), std::move(before));
  const int status = Run(options, source, total);
  if (const auto& error = source.list()->error(); error && status != 130) {
    PrintError(*error);
    return 1;
  }
  return status;
}

}  // namespace
}  // namespace tolvane::cli

int main(int argc, char** argv) {
  tolvane::cli::g_arguments = argv;
  tolvane::cli::g_environment = g_get_environ();
  tolvane::cli::g_main_thread = pthread_self();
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
