/*
 * Runs shell command lines around the built program and reads back what they leave behind. Command
 * and Quote make the pieces of a line, Shell runs it, waits for its end and passes standard error
 * through WithoutRootLines. The files it wrote can then be read as bytes, as a JPEG's size, or as
 * decoded pictures whose failures are reported to gtest.
 */
#include "tests/support/CommandSuite.h"

#include <glib.h>
#include <sys/wait.h>

#include <fstream>
#include <iterator>
#include <memory>

#include "base/GObjectPtr.h"
#include "tests/support/CommandRun.h"

namespace tolvane::test {

namespace fs = std::filesystem;

ProcessRun Shell(const std::string& command, const std::vector<std::string>& env) {
  ProcessRun run;
  gchar* out = nullptr;
  gchar* err = nullptr;
  gint wait_status = 0;
  const char* argv[] = {"/bin/sh", "-c", command.c_str(), nullptr};
  gchar** envp = g_get_environ();
  for (const std::string& e : env) {
    const auto eq = e.find('=');
    envp = g_environ_setenv(envp, e.substr(0, eq).c_str(), e.substr(eq + 1).c_str(), TRUE);
  }
  GError* error = nullptr;
  const bool spawned = g_spawn_sync(nullptr, const_cast<char**>(argv), envp, G_SPAWN_DEFAULT,
                                    nullptr, nullptr, &out, &err, &wait_status, &error);
  g_strfreev(envp);
  if (!spawned) {
    ADD_FAILURE() << error->message;
    g_error_free(error);
    return run;
  }
  // The owners free both buffers on return; run gets its own copies of the text.
  GCharPtr out_owner(out);
  GCharPtr err_owner(err);
  run.out = out ? out : "";
  run.err = WithoutRootLines(err ? err : "");
  run.status = WIFEXITED(wait_status) ? WEXITSTATUS(wait_status) : -1;
  return run;
}

std::string Quote(const std::string& s) { return GCharPtr(g_shell_quote(s.c_str())).get(); }

std::string Command() { return Quote(std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane-capture"); }

std::string ReadFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Walks the segments from offset 2, past the start-of-image marker. A segment's length counts its
// own two bytes but not the two marker bytes, hence the step of 2 + length: one at offset 2 with
// length 16 leads to offset 20. In SOF0 the height comes before the width, both high byte first,
// so 0x0B 0xB8 is 3000.
std::pair<int, int> JpegSize(const fs::path& path) {
  const std::string data = ReadFile(path);
  for (size_t i = 2; i + 9 < data.size();) {
    if (static_cast<unsigned char>(data[i]) != 0xFF) return {0, 0};
    const auto marker = static_cast<unsigned char>(data[i + 1]);
    const size_t length =
        (static_cast<unsigned char>(data[i + 2]) << 8) | static_cast<unsigned char>(data[i + 3]);
    if (marker == 0xC0) {
      const int height =
          (static_cast<unsigned char>(data[i + 5]) << 8) | static_cast<unsigned char>(data[i + 6]);
      const int width =
          (static_cast<unsigned char>(data[i + 7]) << 8) | static_cast<unsigned char>(data[i + 8]);
      return {width, height};
    }
    i += 2 + length;
  }
  return {0, 0};
}

DecodedJpeg ExpectPng(const fs::path& path) {
  auto decoded = DecodePngFile(path);
  // The streamed text is evaluated on failure alone, so error() is not asked of a result that
  // holds a picture.
  EXPECT_TRUE(decoded.ok()) << path << ": " << decoded.error().Describe();
  return decoded.ok() ? std::move(decoded).value() : DecodedJpeg{};
}

DecodedJpeg ExpectJpeg(const fs::path& path) {
  auto decoded = DecodeJpegFile(path);
  EXPECT_TRUE(decoded.ok()) << path << ": " << decoded.error().Describe();
  return decoded.ok() ? std::move(decoded).value() : DecodedJpeg{};
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    std::string line = text.substr(start, end - start);
    if (line.find("a11y bus") == std::string::npos && !line.empty()) lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

int ClosedPort() {
  auto server = std::make_unique<FixtureServer>();
  const int port = server->port();
  // Destroying the server joins its thread, so the listening socket is closed before the port is
  // handed out.
  server.reset();
  return port;
}

std::string FirstWrongBlockPixel(const DecodedJpeg& picture, int left, int top) {
  for (int y = 0; y < picture.height; ++y) {
    for (int x = 0; x < picture.width; ++x) {
      Rgb want = kBlocksPageBackground;
      for (const auto& block : BlocksPageLayout()) {
        // Moves the pixel into the body's coordinates: with left = 20, x = 520 gives bx = 500, the
        // first column of the green block. A pixel outside the blocks keeps the page's background.
        const int bx = x - left;
        const int by = y - top;
        if (bx >= block.x && bx < block.x + block.width && by >= block.y &&
            by < block.y + block.height) {
          want = block.color;
        }
      }
      if (picture.At(x, y) != want) {
        return "(" + std::to_string(x) + ", " + std::to_string(y) + ") is " +
               ToHex(picture.At(x, y)) + ", not " + ToHex(want);
      }
    }
  }
  return {};
}

}  // namespace tolvane::test
