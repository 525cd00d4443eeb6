// Capture speed and memory through the real engine, on pages of 1050 x 3050,
// 16050, 30050 and 60050 served from 127.0.0.1. Not a test: it prints
// figures beside their targets.
//
//   tests/with-display.sh build/bin/tolvane-bench-capture [RUNS]
//
// Without a display it starts itself on a private one. Each page size is
// captured in a fresh child process, so the peak memory (VmHWM) printed is
// that size's own. Below the table: band drawing's cost per row (1050 x
// 60050, two bands) against one snapshot's (1050 x 30050), the two captured
// in turn in one process, several rounds, the median of the rounds' ratios.
// The last figure is what the content wait costs a page with nothing more
// to load: a size change waiting for content against one waiting only for
// layout.
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/CaptureHarness.h"
#include "tests/support/OwnDisplay.h"

namespace {

using namespace tolvane;
using namespace tolvane::test;
using Micros = std::chrono::microseconds;

double Ms(Micros t) { return t.count() / 1000.0; }

template <typename T>
T Median(std::vector<T> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

long PeakMemoryKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::atol(line.c_str() + 6);
  }
  return -1;
}

// One page size in this process: prints one line of medians for the parent.
int RunSize(int page_height, int runs) {
  FixtureServer server;
  CaptureWindow window;
  ScratchDir scratch;
  const std::string path = page_height == kBlocksPageHeight
                               ? "/fixtures/blocks.html"
                               : "/stripes?w=1000&h=" + std::to_string(page_height);
  std::vector<Micros> load, measure, draw, encode, write, work;
  int width = 0, height = 0;
  for (int i = 0; i < runs; ++i) {
    auto run = window.Capture(server.Url(path), scratch / "bench.jpg", 85);
    if (!run.result.ok()) {
      std::fprintf(stderr, "capture of %s failed: %s\n", path.c_str(),
                   run.result.error().Describe().c_str());
      return 1;
    }
    const auto& r = run.result.value();
    width = r.width;
    height = r.height;
    load.push_back(r.times.load);
    measure.push_back(r.times.measure);
    draw.push_back(r.times.draw);
    encode.push_back(r.times.encode);
    write.push_back(r.times.write);
    work.push_back(r.times.measure + r.times.draw + r.times.encode + r.times.write);
  }
  std::printf("%d %d %.1f %.1f %.1f %.1f %.1f %.1f %ld\n", width, height, Ms(Median(load)),
              Ms(Median(measure)), Ms(Median(draw)), Ms(Median(encode)), Ms(Median(write)),
              Ms(Median(work)), PeakMemoryKb());
  return 0;
}

// Band drawing against one snapshot: the 1050 x 30050 and 1050 x 60050
// stripe pages captured in turn, `rounds` times each, in this one process,
// so both meet the same machine; prints the medians of the draw time per
// 1000 rows of each and of the rounds' ratios, then the lowest and highest
// ratio.
int RunBands(int rounds) {
  FixtureServer server;
  CaptureWindow window;
  ScratchDir scratch;
  std::vector<double> one, bands, ratios;
  for (int i = 0; i <= rounds; ++i) {
    double per_row[2] = {0, 0};
    for (int which = 0; which < 2; ++which) {
      const int height = which == 0 ? 30000 : 60000;
      auto run = window.Capture(server.Url("/stripes?w=1000&h=" + std::to_string(height)),
                                scratch / "bands.jpg", 85);
      if (!run.result.ok()) {
        std::fprintf(stderr, "capture failed: %s\n", run.result.error().Describe().c_str());
        return 1;
      }
      const auto& r = run.result.value();
      per_row[which] = Ms(r.times.draw) * 1000 / r.height;
    }
    if (i == 0) continue;  // the first round warms the engine up
    one.push_back(per_row[0]);
    bands.push_back(per_row[1]);
    ratios.push_back(per_row[1] / per_row[0]);
  }
  std::printf("%.3f %.3f %.3f %.3f %.3f\n", Median(one), Median(bands), Median(ratios),
              *std::min_element(ratios.begin(), ratios.end()),
              *std::max_element(ratios.begin(), ratios.end()));
  return 0;
}

// Loads the blocks page into `view`; false when it does not load.
bool LoadBlocksPage(FixtureServer& server, WebView& view) {
  if (!view.Navigate(server.Url("/fixtures/blocks.html")).ok()) return false;
  WaitUntil([&] { return view.load().ready_state() == ReadyState::kComplete; },
            std::chrono::seconds(20));
  return view.load().ready_state() == ReadyState::kComplete;
}

// The content wait's cost on the blocks page: SetWidth with kContent against
// kLayout, alternating between two widths, median of `rounds` each.
int RunContentWait(int rounds) {
  FixtureServer server;
  CaptureWindow window;
  WebView& view = window.view();
  if (!LoadBlocksPage(server, view)) return 1;
  if (!view.sizer().SetHeight(3050, AfterResize::kLayout).ok()) return 1;
  std::vector<Micros> times[2];
  for (int i = 0; i < rounds * 2; ++i) {
    const AfterResize after = i % 2 ? AfterResize::kContent : AfterResize::kLayout;
    // Every resize changes the width: kLayout to 1040, kContent to 1050.
    const int width = i % 2 ? 1050 : 1040;
    const auto start = std::chrono::steady_clock::now();
    auto status = view.sizer().SetWidth(width, after);
    const auto took = std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start);
    if (!status.ok()) {
      std::fprintf(stderr, "resize failed: %s\n", status.error().Describe().c_str());
      return 1;
    }
    times[i % 2].push_back(took);
  }
  std::printf("%.2f %.2f\n", Ms(Median(times[0])), Ms(Median(times[1])));
  return 0;
}

// What a capture adds for real layouts on a static page (the blocks page):
// each step timed `rounds` times on the loaded page, medians in ms, then
// their sum.
int RunLayoutSteps(int rounds) {
  FixtureServer server;
  CaptureWindow window;
  WebView& view = window.view();
  if (!LoadBlocksPage(server, view)) return 1;
  const std::vector<std::pair<const char*, std::function<Status()>>> steps = {
      {"late loads", [&] { return view.WaitForLateLoads(std::chrono::seconds(3)); }},
      {"viewport kept", [&] { return view.layout().FreezeViewport(); }},
      {"animations", [&] { return view.layout().SettleAnimations(); }},
      {"scroll pane",
       [&]() -> Status {
         TOLVANE_TRY(view.layout().ExpandScrollPane());
         return Ok{};
       }},
      {"reacts?",
       [&]() -> Status {
         TOLVANE_TRY(view.layout().PageReacts());
         return Ok{};
       }},
      {"extent read",
       [&]() -> Status {
         TOLVANE_TRY(view.layout().GetPageExtent());
         return Ok{};
       }},
  };
  double sum = 0;
  for (const auto& [name, step] : steps) {
    std::vector<Micros> times;
    for (int i = 0; i < rounds; ++i) {
      const auto start = std::chrono::steady_clock::now();
      const Status status = step();
      times.push_back(std::chrono::duration_cast<Micros>(std::chrono::steady_clock::now() - start));
      if (!status.ok()) {
        std::fprintf(stderr, "%s failed: %s\n", name, status.error().Describe().c_str());
        return 1;
      }
    }
    std::printf("%s=%.2f ", name, Ms(Median(times)));
    sum += Ms(Median(times));
  }
  std::printf("sum=%.2f\n", sum);
  return 0;
}

std::string RunChild(const std::vector<std::string>& args) {
  std::vector<char*> argv;
  std::string self = "/proc/self/exe";
  argv.push_back(self.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  char* out = nullptr;
  int status = 0;
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_STDERR_TO_DEV_NULL, nullptr, nullptr,
                    &out, nullptr, &status, nullptr) ||
      !g_spawn_check_wait_status(status, nullptr)) {
    g_free(out);
    return {};
  }
  std::string text = out ? out : "";
  g_free(out);
  return text;
}

}  // namespace

// The benchmark's table: each row is a child run, and its printing and target
// checks follow the rows in order; long, but read top to bottom like its output.
int main(int argc, char** argv) {
  RestartOnOwnDisplayIfNone(argc, argv, "tolvane-bench-capture");
  gtk_init(&argc, &argv);
  InitToolkitWrappers();
  if (argc >= 4 && std::string(argv[1]) == "--size") {
    return RunSize(std::atoi(argv[2]), std::atoi(argv[3]));
  }
  if (argc >= 3 && std::string(argv[1]) == "--bands") {
    return RunBands(std::atoi(argv[2]));
  }
  if (argc >= 3 && std::string(argv[1]) == "--content-wait") {
    return RunContentWait(std::atoi(argv[2]));
  }
  if (argc >= 3 && std::string(argv[1]) == "--layout-steps") {
    return RunLayoutSteps(std::atoi(argv[2]));
  }

  const int runs = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 5;
  std::printf(
      "Capture through the engine, median of %d runs per page (ms); peak memory of a\n"
      "fresh process per page.\n\n",
      runs);
  std::printf("%-12s %8s %8s %8s %8s %8s | %9s %9s | %8s %8s\n", "picture", "load", "measure",
              "draw", "encode", "write", "m+d+e+w", "target", "peak MB", "target");
  bool all_met = true;
  // Peak memory of the tallest page one snapshot holds and of one drawn in
  // bands.
  double one_snapshot_peak_mb = 0, bands_peak_mb = 0;
  for (int page_height : {3000, 16000, 30000, 60000}) {
    const std::string line =
        RunChild({"--size", std::to_string(page_height), std::to_string(runs)});
    int w = 0, h = 0;
    double load = 0, measure = 0, draw = 0, encode = 0, write = 0, work = 0;
    long hwm = 0;
    if (std::sscanf(line.c_str(), "%d %d %lf %lf %lf %lf %lf %lf %ld", &w, &h, &load, &measure,
                    &draw, &encode, &write, &work, &hwm) != 9) {
      std::printf("%-12s capture failed\n", std::to_string(page_height + 50).c_str());
      all_met = false;
      continue;
    }
    // Time targets exist for the 3050 and 30050 pages only.
    double time_target = h == 3050 ? 150 : h == 30050 ? 1500 : 0;
    const double mem_mb = hwm / 1024.0;
    if (h == 30050) one_snapshot_peak_mb = mem_mb;
    if (h == 60050) bands_peak_mb = mem_mb;
    const double mem_target = 2.5 * w * static_cast<double>(h) * 4 / (1024 * 1024) + 200;
    const bool time_ok = time_target == 0 || work < time_target;
    const bool mem_ok = mem_mb <= mem_target;
    all_met = all_met && time_ok && mem_ok;
    char size[32];
    std::snprintf(size, sizeof size, "%dx%d", w, h);
    char target[32] = "-";
    if (time_target > 0) std::snprintf(target, sizeof target, "<%.0f", time_target);
    std::printf("%-12s %8.1f %8.1f %8.1f %8.1f %8.1f | %9.1f %9s | %8.0f %8.0f %s\n", size, load,
                measure, draw, encode, write, work, target, mem_mb, mem_target,
                time_ok && mem_ok ? "met" : "MISSED");
  }

  // The band ratio from the two sizes captured in turn in one process: the
  // table's runs, one size after the other, meet the machine at different
  // moments.
  const int band_rounds = std::max(runs, 7);
  const std::string band_line = RunChild({"--bands", std::to_string(band_rounds)});
  double one_per_row = 0, bands_per_row = 0, ratio = 0, lowest = 0, highest = 0;
  if (std::sscanf(band_line.c_str(), "%lf %lf %lf %lf %lf", &one_per_row, &bands_per_row, &ratio,
                  &lowest, &highest) == 5) {
    std::printf(
        "\nBand drawing per row against one snapshot, the two captured in turn (median of %d "
        "rounds): %.2f ms per 1000 rows at 1050x60050 (peak %.0f MB), %.2f at 1050x30050 (peak "
        "%.0f MB), ratio %.2f, the rounds from %.2f to %.2f (target <= 1.2) %s\n",
        band_rounds, bands_per_row, bands_peak_mb, one_per_row, one_snapshot_peak_mb, ratio, lowest,
        highest, ratio <= 1.2 ? "met" : "MISSED");
    all_met = all_met && ratio <= 1.2;
  } else {
    std::printf("\nBand drawing per row: measurement failed\n");
    all_met = false;
  }

  const std::string wait = RunChild({"--content-wait", "40"});
  double layout = 0, content = 0;
  if (std::sscanf(wait.c_str(), "%lf %lf", &layout, &content) == 2) {
    const double extra = content - layout;
    std::printf(
        "Content wait on the blocks page (median of 40 resizes each): layout %.2f ms, "
        "content %.2f ms, extra %.2f ms (target < 20) %s\n",
        layout, content, extra, extra < 20 ? "met" : "MISSED");
    all_met = all_met && extra < 20;
  } else {
    std::printf("\nContent wait: measurement failed\n");
    all_met = false;
  }
  const std::string steps = RunChild({"--layout-steps", "40"});
  const auto sum_at = steps.find("sum=");
  if (sum_at != std::string::npos) {
    const double sum = std::atof(steps.c_str() + sum_at + 4);
    std::printf(
        "Steps for real layouts on the blocks page (median of 40 each, ms): %s"
        "  (target for the sum < 10) %s\n",
        steps.substr(0, sum_at).c_str(), sum < 10 ? "met" : "MISSED");
    all_met = all_met && sum < 10;
  } else {
    std::printf("Steps for real layouts: measurement failed\n");
    all_met = false;
  }
  std::printf("%s\n", all_met ? "All targets met." : "Some targets missed.");
  return 0;
}
