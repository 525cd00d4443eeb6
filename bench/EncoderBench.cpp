// Encoding speed: EncodeJpeg against `cjpeg -dct float -quality 85` on the
// same page-like pixels. Prints megapixels per second (from the best wall
// clock time), the best CPU time, and output sizes.
// cjpeg is timed as a whole process (start, reading the PPM, encoding,
// writing), as a user running it would see it; the PPM is written first and
// is not part of its time.
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "capture/JpegEncoder.h"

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
        const uint32_t glyph = (static_cast<uint32_t>(cell) * 2654435761u) ^
                               (static_cast<uint32_t>(y / 24) * 40503u);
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

double TimevalSeconds(const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

double ProcessCpuSeconds() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + t.tv_nsec / 1e9;
}

// Runs cjpeg once; `cpu_seconds` gets the user and system time it used.
bool RunCjpeg(const std::string& cjpeg, const fs::path& ppm, const fs::path& jpg,
              double* cpu_seconds) {
  const std::string quality = std::to_string(kQuality);
  const char* argv[] = {cjpeg.c_str(), "-dct", "float", "-quality", quality.c_str(),
                        "-outfile", jpg.c_str(), ppm.c_str(), nullptr};
  const pid_t pid = fork();
  if (pid == 0) {
    execv(argv[0], const_cast<char* const*>(argv));
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid <= 0 || wait4(pid, &status, 0, &usage) != pid) return false;
  *cpu_seconds = TimevalSeconds(usage.ru_utime) + TimevalSeconds(usage.ru_stime);
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// The full path of `program` on PATH, or empty.
std::string FindOnPath(const std::string& program) {
  gchar* found = g_find_program_in_path(program.c_str());
  std::string path = found ? found : "";
  g_free(found);
  return path;
}

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

}  // namespace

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
  int failures = 0;

  const struct {
    int width, height, runs;
  } sizes[] = {{1050, 3050, 9}, {1050, 30050, 5}};
  for (const auto& s : sizes) {
    const Page page = MakePage(s.width, s.height);
    const double megapixels = static_cast<double>(s.width) * s.height / 1e6;
    const fs::path ppm = dir / "page.ppm";
    const fs::path jpg = dir / "page.jpg";
    WritePpm(ppm, page);

    // The two are timed in turns, so that a busy moment on the machine
    // tends to hit both rather than one.
    double ours = 1e30, ours_cpu = 1e30;
    double theirs = 1e30, theirs_cpu = 1e30;
    std::vector<unsigned char> encoded;
    for (int i = 0; i < s.runs; ++i) {
      auto start = Clock::now();
      const double cpu_start = ProcessCpuSeconds();
      auto result = tolvane::EncodeJpeg(page.bgrx.data(), s.width, s.height, s.width * 4, kQuality);
      ours = std::min(ours, Seconds(Clock::now() - start));
      ours_cpu = std::min(ours_cpu, ProcessCpuSeconds() - cpu_start);
      if (!result.ok()) {
        std::fprintf(stderr, "EncodeJpeg failed: %s\n", result.error().Describe().c_str());
        return 1;
      }
      encoded = std::move(result).value();

      start = Clock::now();
      double cpu = 0;
      const bool ran = RunCjpeg(cjpeg, ppm, jpg, &cpu);
      theirs = std::min(theirs, Seconds(Clock::now() - start));
      theirs_cpu = std::min(theirs_cpu, cpu);
      if (!ran) {
        std::fprintf(stderr, "cjpeg failed\n");
        return 1;
      }
    }
    std::ifstream in(jpg, std::ios::binary);
    const std::vector<unsigned char> reference{std::istreambuf_iterator<char>(in),
                                               std::istreambuf_iterator<char>()};
    const bool same = reference == encoded;
    if (!same) ++failures;

    std::printf("%d x %d (%.1f Mpx), quality %d, best of %d:\n", s.width, s.height, megapixels,
                kQuality, s.runs);
    std::printf("  EncodeJpeg        %6.1f Mpx/s  wall %6.1f ms  cpu %6.1f ms  %9zu bytes\n",
                megapixels / ours, ours * 1e3, ours_cpu * 1e3, encoded.size());
    std::printf("  cjpeg -dct float  %6.1f Mpx/s  wall %6.1f ms  cpu %6.1f ms  %9zu bytes  %s\n",
                megapixels / theirs, theirs * 1e3, theirs_cpu * 1e3, reference.size(),
                same ? "(same bytes)" : "(BYTES DIFFER)");
  }
  std::error_code ignored;
  fs::remove_all(dir, ignored);
  return failures == 0 ? 0 : 1;
}
