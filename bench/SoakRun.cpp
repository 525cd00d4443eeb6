// A long session in one web view: 200 captures (or as many as asked) of
// pages of several sizes served from 127.0.0.1, replacing the same few files.
// Prints this process's resident memory after captures 10, 50, 100 and 200
// and its growth from 10 to the end (target: at most 50 MB), then checks that
// no temporary file is left in the output folder and that the engine's
// processes have not piled up; also times clearing the website data, which
// every capture does first. Exits non-zero when any capture failed or a
// check did not hold.
//
//   tests/with-display.sh build/bin/tolvane-soak [CAPTURES]
#include <glib.h>
#include <gtk/gtk.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <vector>

#include "tests/support/CaptureHarness.h"
#include "tests/support/OwnDisplay.h"
#include "tests/support/ProcessInfo.h"

namespace fs = std::filesystem;
using namespace tolvane;
using namespace tolvane::test;

namespace {

struct Page {
  const char* name;
  std::string path;
  int width;
  int height;
};

}  // namespace

// One run from start to figures: the captures, the samples taken along the way
// and the checks at the end read in the order they happen, so the run is kept
// in one function rather than split where nothing else would call the parts.
int main(int argc, char** argv) {
  RestartOnOwnDisplayIfNone(argc, argv, "tolvane-soak");
  gtk_init(&argc, &argv);
  InitToolkitWrappers();
  const int total = argc > 1 ? std::max(1, std::atoi(argv[1])) : 200;

  FixtureServer server;
  CaptureWindow window;
  ScratchDir out;
  const std::vector<Page> pages = {
      {"blocks 1050x3050", "/fixtures/blocks.html", kBlocksPageWidth + kPageMargin,
       kBlocksPageHeight + kPageMargin},
      {"stripes 1050x16050", "/stripes?w=1000&h=16000", 1000 + kPageMargin, 16000 + kPageMargin},
      {"small 350x250", "/stripes?w=300&h=200", 300 + kPageMargin, 200 + kPageMargin},
      {"tall 650x40050 (bands)", "/stripes?w=600&h=40000", 600 + kPageMargin, 40000 + kPageMargin},
  };
  // Each page writes over its own file after the first time.
  const std::vector<std::string> files = {"blocks.jpg", "stripes.jpg", "small.jpg", "tall.jpg"};

  std::printf("tolvane-soak: %d captures in one web view, pages:", total);
  for (const Page& p : pages) std::printf(" [%s]", p.name);
  std::printf("\n%8s %10s %10s %8s %8s\n", "capture", "VmRSS kB", "VmHWM kB", "web", "network");

  int failures = 0;
  long rss_at_10 = -1;
  int web_at_10 = 0;
  int network_at_10 = 0;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= total; ++i) {
    const size_t which = (i - 1) % pages.size();
    const Page& page = pages[which];
    const fs::path file = out / files[which];
    CaptureWindow::Run run = window.Capture(server.Url(page.path), file, 85);
    if (!run.result.ok()) {
      ++failures;
      std::printf("  capture %d (%s) failed: %s\n", i, page.name,
                  run.result.error().Describe().c_str());
    } else if (run.result.value().width != page.width || run.result.value().height != page.height) {
      ++failures;
      std::printf("  capture %d (%s) is %d x %d\n", i, page.name, run.result.value().width,
                  run.result.value().height);
    }
    if (i == 10 || i == 50 || i == 100 || i == 200 || i == total) {
      const int web = static_cast<int>(Descendants("WebKitWebProcess").size());
      const int network = static_cast<int>(Descendants("WebKitNetworkProcess").size());
      std::printf("%8d %10ld %10ld %8d %8d\n", i, StatusKb(getpid(), "VmRSS"),
                  StatusKb(getpid(), "VmHWM"), web, network);
      if (i == 10) {
        rss_at_10 = StatusKb(getpid(), "VmRSS");
        web_at_10 = web;
        network_at_10 = network;
      }
    }
  }
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

  // What clearing the website data costs each capture (Navigate does it
  // before every page): a page that stores a cookie and local storage, then
  // the clearing alone, timed.
  server.AddPage("/stores", "text/html",
                 "<!doctype html><body style='margin:0'><div style='width:300px;height:200px'>"
                 "</div><script>document.cookie = 'soak=1; max-age=600';"
                 "localStorage.setItem('soak', 'x'.repeat(1000));</script></body>");
  std::vector<double> clear_ms;
  for (int i = 0; i < 20; ++i) {
    CaptureWindow::Run run = window.Capture(server.Url("/stores"), out / "stores.jpg", 85);
    if (!run.result.ok()) ++failures;
    const auto before = std::chrono::steady_clock::now();
    const Status cleared = window.view().ClearWebsiteData();
    clear_ms.push_back(
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - before)
            .count());
    if (!cleared.ok()) {
      ++failures;
      std::printf("  clearing failed: %s\n", cleared.error().Describe().c_str());
    }
  }
  fs::remove(out / "stores.jpg");
  std::sort(clear_ms.begin(), clear_ms.end());
  std::printf("clearing website data before a capture: median %.1f ms, longest %.1f ms (of %zu)\n",
              clear_ms[clear_ms.size() / 2], clear_ms.back(), clear_ms.size());

  bool ok = failures == 0;
  std::printf("captures: %d, failed: %d, %.1f s (%.0f ms each)\n", total, failures, seconds,
              1000 * seconds / total);
  if (rss_at_10 >= 0) {
    const long growth = StatusKb(getpid(), "VmRSS") - rss_at_10;
    std::printf("resident memory growth from capture 10 to %d: %+.1f MB (target: at most 50 MB)\n",
                total, growth / 1024.0);
    if (growth > 50 * 1024) ok = false;
  }

  // Only the pictures: no temporary file of an interrupted write.
  std::vector<std::string> strays;
  for (const std::string& name : out.Entries()) {
    bool expected = false;
    for (const std::string& f : files) expected = expected || f == name;
    if (!expected) strays.push_back(name);
  }
  std::printf("output folder: %zu entries, %zu not pictures\n", out.Entries().size(),
              strays.size());
  for (const std::string& name : strays) std::printf("  left over: %s\n", name.c_str());
  if (!strays.empty()) ok = false;
  for (size_t i = 0; i < files.size() && i < static_cast<size_t>(total); ++i) {
    auto picture = DecodeJpegFile(out / files[i]);
    if (!picture.ok() || picture.value().width != pages[i].width ||
        picture.value().height != pages[i].height) {
      std::printf("  %s does not hold the last picture of %s\n", files[i].c_str(), pages[i].name);
      ok = false;
    }
  }

  // The engine's processes: as many as after the first captures, not more.
  const int web = static_cast<int>(Descendants("WebKitWebProcess").size());
  const int network = static_cast<int>(Descendants("WebKitNetworkProcess").size());
  std::printf("engine processes: page %d (at capture 10: %d), network %d (at capture 10: %d)\n",
              web, web_at_10, network, network_at_10);
  if (web > std::max(web_at_10, 1) || network > std::max(network_at_10, 1)) ok = false;

  std::printf("%s\n", ok ? "soak: all checks held" : "soak: FAILED");
  return ok ? 0 : 1;
}
