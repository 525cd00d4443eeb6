#pragma once
// tolvane-capture run as a program by the command's tests: through /bin/sh,
// so a test can redirect its input and output, against pages of the
// fixture server, with what it wrote read back as files and pictures.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "base/Rgb.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/FixtureServer.h"
#include "tests/support/JpegDecode.h"

namespace tolvane::test {

struct ProcessRun {
  int status = -1;  // the exit status; -1 when it did not exit by itself
  std::string out;
  std::string err;
};

// Runs `command` through /bin/sh, so tests can redirect standard input,
// with the variables `env` ("NAME=value") added to this process's.
ProcessRun Shell(const std::string& command, const std::vector<std::string>& env = {});

// `s` quoted for the shell.
std::string Quote(const std::string& s);

// This build's tolvane-capture, quoted for the shell.
std::string Command();

// The whole file; empty when it cannot be read.
std::string ReadFile(const std::filesystem::path& path);

// The picture's size from its SOF0 marker; (0, 0) when it has none.
std::pair<int, int> JpegSize(const std::filesystem::path& path);

// The decoded picture of a PNG or JPEG file; a file that does not decode
// fails the test and gives an empty picture.
DecodedJpeg ExpectPng(const std::filesystem::path& path);
DecodedJpeg ExpectJpeg(const std::filesystem::path& path);

// The lines of `text` that are not empty, the engine's own warnings about a
// missing accessibility bus left out (they are not the command's).
std::vector<std::string> Lines(const std::string& text);

// A port nothing listens on: bound once, then closed.
int ClosedPort();

// Every pixel of a picture of blocks.html at (left, top) with its white
// background around the 1000 x 3000 body: exact, as a lossless picture must
// be. Returns the first differing pixel, if any.
std::string FirstWrongBlockPixel(const DecodedJpeg& picture, int left, int top);

inline constexpr Rgb kRed{255, 0, 0};
inline constexpr Rgb kGreen{0, 255, 0};
inline constexpr Rgb kBlue{0, 0, 255};
inline constexpr Rgb kWhite{255, 255, 255};

// A scratch folder and a fixture server for each test.
class CommandSuite : public testing::Test {
 protected:
  std::filesystem::path Dir() const { return dir_.path(); }
  // Runs the command with `args` (already quoted where needed).
  ProcessRun Capture(const std::string& args) { return Shell(Command() + " " + args); }

  FixtureServer server_;
  ScratchDir dir_;
};

}  // namespace tolvane::test
