// Encoding speed: EncodeJpeg against `cjpeg -dct float -quality 85` on the
// same page-like pixels. Prints the fastest and the median wall clock time of
// several runs, megapixels per second (from the median), the peak memory, the
// thread counts used (one, a few, and the encoder's own choice) and the
// output sizes, and checks the bytes are equal.
// cjpeg is timed as a whole process (start, reading the PPM, encoding,
// writing), as a user running it would see it; the PPM is written first and
// is not part of its time. cjpeg's peak memory is its whole process's peak;
// EncodeJpeg's is what the encoder adds to this process's peak over the
// pixels it was given (the pixels themselves are the caller's).
#include <glib.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/JpegEncoder.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr int kQuality = 85;

struct Page {
  int width;
  int height;
  std::vector<unsigned char> bgrx;
};

uint32_t NextRandom(uint32_t& state) {
  state ^= state << 13;
  state ^= state >> 17;
  state ^= state << 5;
  return state;
}

// Something like a long web page: white paper, coloured bars, lines of
// "text" (short dark strokes), and photo-like blocks with noise.
Page MakePage(int width, int height) {
  Page page{width, height, std::vector<unsigned char>(static_cast<size_t>(width) * height * 4)};
  uint32_t seed = 0x9E3779B9u;
  auto set = [&](int x, int y, int r, int g, int b) {
    unsigned char* p = &page.bgrx[(static_cast<size_t>(y) * width + x) * 4];
    p[0] = static_cast<unsigned char>(std::clamp(b, 0, 255));
    p[1] = static_cast<unsigned char>(std::clamp(g, 0, 255));
    p[2] = static_cast<unsigned char>(std::clamp(r, 0, 255));
    p[3] = 0xFF;
  };
  for (int y = 0; y < height; ++y) {
    const int section = y % 1500;
    for (int x = 0; x < width; ++x) {
      if (section < 90) {  // a coloured header bar with a lighter stripe
        const bool stripe = section > 40 && section < 50;
        set(x, y, stripe ? 90 : 30, stripe ? 140 : 70, stripe ? 220 : 150);
      } else if (section >= 400 && section < 700 && x >= 60 && x < 560) {
        // a photo: smooth gradient plus noise
        const int n = static_cast<int>(NextRandom(seed) % 40) - 20;
        set(x, y, (x - 60) / 2 + n, (section - 400) * 255 / 300 + n, 180 - (x - 60) / 4 + n);
      } else if (x >= 40 && x < width - 40 && (section % 24) >= 4 && (section % 24) < 18) {
        // a line of text: glyph cells of 8 px with strokes in some columns
        const int cell = x / 8;
        const uint32_t glyph =
            (static_cast<uint32_t>(cell) * 2654435761u) ^ (static_cast<uint32_t>(y / 24) * 40503u);
        const bool space = glyph % 7 == 0;
        const int col = x % 8;
        const int row = section % 24 - 4;
        const bool ink = !space && col < 6 && ((glyph >> (col + (row % 3))) & 1);
        const int v = ink ? 35 : 250;
        set(x, y, v, v, v);
      } else {
        set(x, y, 255, 255, 255);
      }
    }
  }
  return page;
}

void WritePpm(const fs::path& path, const Page& page) {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << page.width << " " << page.height << "\n255\n";
  std::vector<char> row(static_cast<size_t>(page.width) * 3);
  for (int y = 0; y < page.height; ++y) {
    const unsigned char* src = &page.bgrx[static_cast<size_t>(y) * page.width * 4];
    for (int x = 0; x < page.width; ++x) {
      row[x * 3] = static_cast<char>(src[x * 4 + 2]);
      row[x * 3 + 1] = static_cast<char>(src[x * 4 + 1]);
      row[x * 3 + 2] = static_cast<char>(src[x * 4]);
    }
    out.write(row.data(), static_cast<std::streamsize>(row.size()));
  }
}

// One cjpeg run as seen from outside: wall time, peak memory, success.
struct CjpegRun {
  double seconds = 0;
  long peak_kb = -1;
  int ok = 0;
};

// Runs cjpeg on request from a small process forked before the pictures
// exist. A child forked from this process and then exec'd keeps this
// process's peak memory in its own figures (the kernel folds the forked copy
// into it at exec), which would put our pictures on cjpeg's account.
class CjpegLauncher {
 public:
  CjpegLauncher(const std::string& cjpeg, const fs::path& ppm, const fs::path& jpg) {
    int to_child[2], from_child[2];
    if (pipe(to_child) != 0 || pipe(from_child) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      close(to_child[1]);
      close(from_child[0]);
      Serve(cjpeg, ppm, jpg, to_child[0], from_child[1]);
      _exit(0);
    }
    close(to_child[0]);
    close(from_child[1]);
    request_ = to_child[1];
    answer_ = from_child[0];
  }
  ~CjpegLauncher() {
    if (pid_ <= 0) return;
    close(request_);
    close(answer_);
    waitpid(pid_, nullptr, 0);
  }

  CjpegRun Run() {
    CjpegRun run;
    const char go = 1;
    if (pid_ <= 0 || write(request_, &go, 1) != 1) return run;
    if (read(answer_, &run, sizeof run) != sizeof run) return CjpegRun{};
    return run;
  }

 private:
  static void Serve(const std::string& cjpeg, const fs::path& ppm, const fs::path& jpg,
                    int requests, int answers) {
    const std::string quality = std::to_string(kQuality);
    const char* argv[] = {cjpeg.c_str(), "-dct",      "float",     "-quality", quality.c_str(),
                          "-outfile",    jpg.c_str(), ppm.c_str(), nullptr};
    char go = 0;
    while (read(requests, &go, 1) == 1) {
      CjpegRun run;
      const auto start = Clock::now();
      const pid_t pid = fork();
      if (pid == 0) {
        execv(argv[0], const_cast<char* const*>(argv));
        _exit(127);
      }
      int status = 0;
      rusage usage{};
      if (pid > 0 && wait4(pid, &status, 0, &usage) == pid) {
        run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
        run.peak_kb = usage.ru_maxrss;
        run.ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
      }
      if (write(answers, &run, sizeof run) != sizeof run) return;
    }
  }

  pid_t pid_ = -1;
  int request_ = -1;
  int answer_ = -1;
};

// A "kB" figure from /proc/self/status (VmRSS, VmHWM), or -1.
long StatusKb(const char* key) {
  std::ifstream in("/proc/self/status");
  std::string line;
  const std::string prefix = std::string(key) + ":";
  while (std::getline(in, line)) {
    if (line.rfind(prefix, 0) == 0) return std::atol(line.c_str() + prefix.size());
  }
  return -1;
}

// Starts this process's peak memory (VmHWM) again from its current size.
bool ResetPeakMemory() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return out.good();
}

// The full path of `program` on PATH, or empty.
std::string FindOnPath(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  std::string path = found ? found : "";
  g_free(found);
  return path;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// Wall clock times of the runs of one contender, and its largest peak memory.
struct Runs {
  std::vector<double> seconds;
  long peak_kb = -1;

  void Add(double s, long kb) {
    seconds.push_back(s);
    peak_kb = std::max(peak_kb, kb);
  }
  double Min() const { return *std::min_element(seconds.begin(), seconds.end()); }
  double Median() const {
    std::vector<double> sorted = seconds;
    std::sort(sorted.begin(), sorted.end());
    const size_t n = sorted.size();
    return n % 2 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
  }
};

// One EncodeJpeg run on `threads` threads (0: its own choice): its time and
// the memory it added to the peak.
tolvane::Result<std::vector<unsigned char>> TimedEncode(const Page& page, int threads, Runs* runs) {
  const bool peak_known = ResetPeakMemory();
  const long before_kb = StatusKb("VmRSS");
  const auto start = Clock::now();
  auto result = tolvane::EncodeJpeg(page.bgrx.data(), page.width, page.height, page.width * 4,
                                    kQuality, threads);
  const double seconds = Seconds(Clock::now() - start);
  const long peak_kb = StatusKb("VmHWM");
  runs->Add(seconds, peak_known && before_kb >= 0 && peak_kb >= 0 ? peak_kb - before_kb : -1);
  return result;
}

void PrintRuns(const char* name, const Runs& runs, double megapixels, size_t bytes,
               const char* note) {
  char memory[32] = "     n/a";
  if (runs.peak_kb >= 0) std::snprintf(memory, sizeof memory, "%5.1f MB", runs.peak_kb / 1024.0);
  std::printf("  %-28s min %7.1f ms  median %7.1f ms  %6.1f Mpx/s  peak %s  %9zu bytes  %s\n", name,
              runs.Min() * 1e3, runs.Median() * 1e3, megapixels / runs.Median(), memory, bytes,
              note);
}

}  // namespace

// The benchmark's table, row by row as it is printed; kept in one place so the
// figures and their targets read together.
int main() {
  const std::string cjpeg = FindOnPath("cjpeg");
  if (cjpeg.empty()) {
    std::fprintf(stderr, "cjpeg is not on PATH (install libjpeg-turbo-progs)\n");
    return 1;
  }
  std::string pattern = (fs::temp_directory_path() / "tolvane-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    return 1;
  }
  const fs::path dir = pattern;
  const fs::path ppm = dir / "page.ppm";
  const fs::path jpg = dir / "page.jpg";
  CjpegLauncher launcher(cjpeg, ppm, jpg);
  int failures = 0;

  const struct { int width, height, runs; } sizes[] = {{1050, 3050, 11}, {1050, 30050, 7}};
  for (const auto& s : sizes) {
    const Page page = MakePage(s.width, s.height);
    const double megapixels = static_cast<double>(s.width) * s.height / 1e6;
    WritePpm(ppm, page);

    // Our encoder on one thread, on a few more, and with the count it
    // chooses itself, the last as the program runs it.
    const int chosen = tolvane::JpegEncoderThreads(s.width, s.height);
    std::vector<int> counts;
    for (int n : {1, 2, 4}) {
      if (n < chosen) counts.push_back(n);
    }
    counts.push_back(0);

    // All are timed in turns, so that a busy moment on the machine tends to
    // hit each rather than one.
    std::vector<Runs> ours(counts.size());
    std::vector<std::vector<unsigned char>> encoded(counts.size());
    Runs theirs;
    for (int i = 0; i < s.runs; ++i) {
      for (size_t c = 0; c < counts.size(); ++c) {
        encoded[c].clear();
        encoded[c].shrink_to_fit();
        auto result = TimedEncode(page, counts[c], &ours[c]);
        if (!result.ok()) {
          std::fprintf(stderr, "EncodeJpeg failed: %s\n", result.error().Describe().c_str());
          return 1;
        }
        encoded[c] = std::move(result).value();
      }
      const CjpegRun run = launcher.Run();
      theirs.Add(run.seconds, run.peak_kb);
      if (!run.ok) {
        std::fprintf(stderr, "cjpeg failed\n");
        return 1;
      }
    }
    std::ifstream in(jpg, std::ios::binary);
    const std::vector<unsigned char> reference{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};

    std::printf("%d x %d (%.1f Mpx), quality %d, %d runs each, input pixels %.1f MB, %u cores:\n",
                s.width, s.height, megapixels, kQuality, s.runs,
                page.bgrx.size() / (1024.0 * 1024.0), std::thread::hardware_concurrency());
    for (size_t c = 0; c < counts.size(); ++c) {
      const bool same = reference == encoded[c];
      if (!same) ++failures;
      const int threads = counts[c] == 0 ? chosen : counts[c];
      const std::string name = "EncodeJpeg, " + std::to_string(threads) +
                               (threads == 1 ? " thread" : " threads") +
                               (counts[c] == 0 ? " (auto)" : "");
      PrintRuns(name.c_str(), ours[c], megapixels, encoded[c].size(),
                same ? "(same bytes)" : "(BYTES DIFFER)");
    }
    PrintRuns("cjpeg -dct float", theirs, megapixels, reference.size(), "");
    std::printf("  speed-up of auto against cjpeg: %.2fx (min), %.2fx (median)\n",
                theirs.Min() / ours.back().Min(), theirs.Median() / ours.back().Median());
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
