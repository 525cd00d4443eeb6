// tolvane-capture: whole web pages as pictures, from the command line and in batches.
#include <fcntl.h>
#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>

#include "base/ForeignOutput.h"
#include "base/Stopwatch.h"
#include "capture/PageCapture.h"
#include "cli/BatchList.h"
#include "cli/Messages.h"
#include "cli/RunAgain.h"
#include "cli/RunReport.h"
#include "host/BackgroundWriter.h"
#include "host/CaptureSetup.h"
#include "host/CommandLine.h"
#include "host/Devices.h"
#include "host/PageTurns.h"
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

// The GL driver's software renderer (Mesa's llvmpipe), which the engine
// starts in this process and in every page process, gives each of them two
// threads per core (30 on a 15-core machine) that a capture does not need:
// the engine paints the page on its own threads, and what the renderer is
// given to rasterise comes out the same without them, byte for byte.
// Starting them and their share of a busy machine cost a cold command about
// 30-60 ms. Done first thing, while no other thread runs; a value the user
// set stays.
void KeepRendererOnCallingThreads() { setenv("LP_NUM_THREADS", "0", 0); }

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
    return messages::NoDisplay("cannot open " + given +
                               ", and no virtual display server (Xvfb) is installed");
  }
  // A stale DISPLAY (a server that has gone) is no reason to fail: the
  // command brings its own.
  g_unsetenv("WAYLAND_DISPLAY");
  Status started = display.Start();
  if (!started.ok()) {
    return messages::NoDisplay("cannot open " + given + ", and " + started.error().Describe());
  }
  if (!SandboxReachesDisplay() && SandboxAvailable()) {
    return messages::SandboxCannotReachDisplay(std::string("the private display ") +
                                               g_getenv("DISPLAY") +
                                               " has no socket in /tmp/.X11-unix");
  }
  if (!gtk_init_check(nullptr, nullptr)) {
    return messages::PrivateDisplayUnopened(g_getenv("DISPLAY"));
  }
  return Ok{};
}

// The options a job is captured with: its line's own, or the run's.
const Options& OptionsOf(const Job& job, const Options& run) {
  return job.options ? *job.options : run;
}

// Captures one page of the run and hands its picture to the writer; the page
// is drawn once `turn` is due.
Status CaptureJob(WebView& view, const Job& job, size_t index, const Options& run,
                  BackgroundWriter& writer, RunReport& report, const PageTurn& turn) {
  if (job.error) return *job.error;
  const Options& options = OptionsOf(job, run);
  if (!run.batch.empty() && job.file == "-") return messages::ListLineToStandardOutput(job.line);
  if (!run.batch.empty() && job.url == "-") return messages::ListLineHtmlFromInput(job.line);
  const OutputFormat format = TOLVANE_TRY(FormatForJob(options, job.file));
  CaptureOptions capture_options = ToCaptureOptions(options);
  capture_options.max_side = MaxSideFor(format);
  capture_options.max_side_format = FormatName(format);
  TOLVANE_TRY(SetUpPage(view, options, job.url));
  PageCapture capture(view, capture_options);
  TOLVANE_TRY(capture.Enlarge(job.url));
  TOLVANE_TRY(turn.Wait(view.cancel_token()));
  PageBitmap picture = TOLVANE_TRY(capture.Draw());
  capture.Restore();
  report.Captured(index, capture.report());
  writer.Write(
      {static_cast<int>(index), std::move(picture), job.file, EncodingFor(options, format)});
  return Ok{};
}

// Where the pages of a run come from: first those a run before this one in
// the same process left to capture again, then the command line's one page
// or the batch list.
class PageSource {
 public:
  PageSource(const Options& options, std::optional<BatchList> list, std::optional<RunAgain> before)
      : options_(options),
        list_(std::move(list)),
        before_(std::move(before)),
        again_lines_(std::make_shared<const Options>(options)) {}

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

  const Options& options() const { return options_; }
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
  PageSource* source = nullptr;
  std::optional<size_t> total;
};
RunInHand g_run;

// After the engine's launcher failed, on the main thread: the pictures
// already drawn are written, and the program starts again in this process
// for the pages in hand and the rest of the list. A page that had been
// captured again already fails; a run started again that ends no page
// before the launcher fails once more meets a fault that does not pass, and
// ends. Returns when the run cannot start again.
void StartRunAgain(const char* message) {
  const RunInHand run = g_run;
  if (run.report == nullptr) return;
  run.writer->Drain();
  run.report->TakeWritten();
  run.report->ClearProgress();
  if (run.source->before() && run.report->ended() == 0) {
    PrintError(messages::LauncherFailedAgain(message));
    EndDescendants();
    _exit(1);
  }
  RunAgain next;
  const auto in_hand = run.report->in_hand();  // a copy: Failed() changes it
  for (const auto& [index, page] : in_hand) {
    if (page.again) {
      run.report->Failed(index, messages::LauncherFailedAgainForPage(message));
    } else {
      next.pages.push_back({page.line, page.text});
    }
  }
  run.report->ClearProgress();
  next.saved = run.report->tally().saved;
  next.failed = run.report->tally().failed;
  next.started = run.report->started();
  next.total = run.total;
  const Options& options = run.source->options();
  // Standard input has been read: its HTML goes over with the page.
  if (options.html && options.html_file == "-") next.html = *options.html;
  if (BatchList* list = run.source->list()) {
    next.list_fd = list->fd();
    next.position = list->lines().position();
  }
  PrintError(messages::LauncherFailedStartingAgain(message, next.pages.size()));
  EndDescendants();
  StartAgain(g_arguments, g_environment, next, UserErrorFd());
  PrintError(messages::CannotStartAgain());
  _exit(1);
}

// The views of the command's run, kept to the end of the process and never
// freed: the process ends right after the run, by _exit, which tears down
// nothing (nor would exit(), with no destructor here). The engine's
// processes are ended by then, and taking its objects down on the main
// thread, after the last file, cost the command about 5 ms.
ViewPool* g_views_to_the_end = nullptr;

// Captures the pages `source` gives, `options.jobs` at a time; the tally
// (with the runs' before this one in the same process), or nothing when the
// run was interrupted.
std::optional<Tally> CaptureAll(const Options& options, PageSource& source,
                                std::optional<size_t> total, bool terminal,
                                const VirtualDisplay& display) {
  // --jobs N: N pages side by side, one view each. A batch of one job at a
  // time has a second view, on which the next page leaves the page before
  // it, loses its website data, loads and is measured while this one is
  // drawn; the two take turns from there (host/PageTurns.h), so the pages
  // are drawn, written and reported one at a time, in order.
  const bool in_turns = options.jobs == 1 && !options.batch.empty();
  g_views_to_the_end =
      std::make_unique<ViewPool>(
          in_turns ? 2 : options.jobs, [&options](WebView& view) { SetUpView(view, options.page); },
          EngineOptionsFor(options))
          .release();
  ViewPool& pool = *g_views_to_the_end;
  PageTurns turns;
  CancelToken stop;
  // SIGINT, SIGTERM and SIGHUP (the terminal or the session went away) end
  // the run: no new page starts, the pages in hand are cancelled.
  bool interrupted = false;
  const StopSignals signals([&] {
    interrupted = true;
    stop.Cancel();
    pool.CancelAll();
  });
  // Pictures are encoded and written on a worker thread while the next page
  // loads; each page's outcome is reported once it is known.
  BackgroundWriter writer(static_cast<size_t>(options.jobs));
  RunReport report(writer, total,
                   {terminal, !options.batch.empty(), options.quiet, options.verbose});
  if (const auto& before = source.before()) {
    report.GoOnFrom({before->saved, before->failed}, before->started);
  }
  g_run = {&writer, &report, &source, total};
  // The engine's sandbox neither switches users nor drops capabilities, and
  // shows its page process /etc as it is; its arguments are the engine's own,
  // and a user switch inside it would make root's files the page's own. Run
  // as root, the command says so once, as its first page starts (not with
  // --quiet, which keeps back all but the failures).
  bool said_root = geteuid() != 0 || options.quiet || source.before().has_value();
  pool.RunEach(
      [&]() -> std::optional<ViewPool::Work> {
        std::optional<Job> job = source.Next(stop);
        if (!job || interrupted) return std::nullopt;
        if (!std::exchange(said_root, true)) PrintError(messages::RunAsRoot());
        const size_t index =
            report.Add(*job, OptionsOf(*job, options), {job->line, source.text(), source.again()});
        return [&, index, turn = turns.Take(), job = std::move(*job)](WebView& view) {
          const PageTurn mine(in_turns ? &turns : nullptr, turn);
          const Status captured = CaptureJob(view, job, index, options, writer, report, mine);
          if (!captured.ok() && in_turns) {
            // A page that failed says so in its turn, after the pictures
            // before it are written and reported.
            if (!mine.Wait(view.cancel_token()).ok()) return;
            writer.Drain();
          }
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
  // The page processes' sandbox notes go with them, as the views' teardown
  // would remove them.
  RemoveSandboxLeftovers();
  writer.Drain();
  report.TakeWritten();
  g_run = {};
  if (interrupted) return std::nullopt;
  report.Summary();
  return report.tally();
}

int Run(const Options& options, PageSource& source, std::optional<size_t> total) {
  // Whether the engine's sandbox can run is found out while the display
  // opens; the engine's context takes the answer.
  StartSandboxProbe();
  VirtualDisplay display;
  if (EffectiveScale(options) > 1) {
    // The toolkit reads its scale once, as it starts; every page of the run
    // is drawn at it.
    g_setenv("GDK_SCALE", std::to_string(EffectiveScale(options)).c_str(), TRUE);
  }
  if (Status opened = OpenDisplay(display); !opened.ok()) {
    PrintError(opened.error());
    return 1;
  }
  if (!options.serve.empty()) {
    auto settings = ServiceSettingsFor(options);  // checked before the display was opened
    if (!settings.ok()) return UsageError(settings.error());
    return RunCaptureService(settings.value());
  }
  const bool terminal = isatty(UserErrorFd());
  const std::optional<Tally> tally = CaptureAll(options, source, total, terminal, display);
  if (!tally) {
    PrintError(messages::Interrupted());
    return 130;
  }
  return tally->failed == 0 ? 0 : 1;
}

// The HTML of URL '-', all of standard input (at most 64 MB).
Result<std::string> ReadStandardInput() {
  constexpr size_t kMaxBytes = 64 * 1024 * 1024;
  std::string html;
  char buffer[64 * 1024];
  while (true) {
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return messages::StandardInputUnreadable(std::strerror(errno));
    if (n == 0) break;
    html.append(buffer, static_cast<size_t>(n));
    if (html.size() > kMaxBytes) return messages::StandardInputUnreadable("more than 64 MB");
  }
  return html;
}

int Main(const std::vector<std::string>& args) {
  auto parsed = ParseCommandLine(args);
  if (!parsed.ok()) return UsageError(parsed.error());
  Options& options = parsed.value();
  if (options.help) {
    std::cout << UsageText();
    return 0;
  }
  if (options.version) {
    std::cout << kProgram << " " << TOLVANE_VERSION << "\n";
    return 0;
  }
  if (options.list_devices) {
    std::cout << DeviceListText();
    return 0;
  }
  // The engine's own warnings reach the terminal only when asked for.
  if (options.verbose) LetForeignOutputThrough();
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
    PrintError(messages::StandardOutputClosed(AddressForMessage(options.pages.front().url)));
    return 1;
  }
  if (options.batch.empty() && options.html_file == "-") {
    auto html = before ? Result<std::string>(before->html) : ReadStandardInput();
    if (!html.ok()) {
      PrintError(html.error());
      return 1;
    }
    options.html = std::make_shared<const std::string>(std::move(html).value());
    options.pages.front().url = HtmlBaseUrl(options);
  }
  if (options.batch.empty()) {
    PageSource source(options, std::nullopt, std::move(before));
    return Run(options, source, 1);
  }
  const auto run = std::make_shared<const Options>(options);
  std::optional<size_t> total;
  std::optional<BatchList> list;
  if (before) {
    total = before->total;
    list.emplace(BatchList::Continue(options.batch, before->list_fd, before->position,
                                     before->list_fd < 0, run));
  } else {
    auto opened = BatchList::Open(options.batch, run);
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
  tolvane::cli::KeepRendererOnCallingThreads();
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
