// The real program driven as a user would, on the test's virtual display:
// scripts/drive-window.sh types the address, presses Save, names the file in
// the save dialog, photographs the message box, dismisses it and exits.
#include <cairo.h>
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <chrono>
#include <string>

#include "app/ControlRects.h"
#include "base/GObjectPtr.h"
#include "tests/support/CaptureHarness.h"
#include "tests/support/XDriver.h"

namespace tolvane::test {
namespace {

struct Outcome {
  int status = -1;
  std::string output;
};

// Drives the program; what it writes to standard error goes to `program_err`.
Outcome DriveWindow(const std::string& url, const std::filesystem::path& out,
                    const std::filesystem::path& shot, const std::filesystem::path& program_err) {
  const std::string script = std::string(TOLVANE_SOURCE_DIR) + "/scripts/drive-window.sh";
  const std::string bin = std::string(TOLVANE_BINARY_DIR) + "/bin/tolvane";
  const CommandOutput run = RunCommand(
      {"env", "-u", "TOLVANE_ENGINE_LOG", "TOLVANE_BIN=" + bin,
       "TOLVANE_PROGRAM_STDERR=" + program_err.string(), script, url, out.string(), shot.string()},
      std::chrono::seconds(180));
  const bool clean = run.status >= 0 && WIFEXITED(run.status) && WEXITSTATUS(run.status) == 0;
  return {clean ? 0 : (run.status < 0 ? -1 : run.status), run.out + run.err};
}

// Only the script's own lines: the program's warnings on a bare display are noise.
std::string ScriptLines(const std::string& output) {
  std::string lines;
  size_t start = 0;
  while (start < output.size()) {
    size_t end = output.find('\n', start);
    if (end == std::string::npos) end = output.size();
    const std::string line = output.substr(start, end - start);
    if (line.rfind("drive-window:", 0) == 0) lines += line + "\n";
    start = end + 1;
  }
  return lines;
}

TEST(EndToEndTest, SavingTheBlocksPageThroughTheWindow) {
  FixtureServer server;
  ScratchDir scratch;
  const auto out = scratch / "blocks.jpg";
  const auto shot = scratch / "message.png";

  ScratchDir logs;
  const Outcome outcome =
      DriveWindow(server.Url("/fixtures/blocks.html"), out, shot, logs / "program.err");
  ASSERT_EQ(outcome.status, 0) << ScriptLines(outcome.output);
  // The engine's and the toolkit's warnings never reach the user's terminal.
  EXPECT_EQ(ReadFileBytes(logs / "program.err"), "");
  EXPECT_EQ(server.RequestCount("/fixtures/blocks.html"), 1);

  auto decoded = DecodeJpegFile(out);
  ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
  const DecodedJpeg& picture = decoded.value();
  EXPECT_EQ(picture.width, 1050);
  EXPECT_EQ(picture.height, 3050);
  const auto failures = CheckBlocks(picture, BlocksPageLayout());
  EXPECT_TRUE(failures.empty()) << failures.size() << " points off, first: " << failures.front();
  const Block margins[] = {{1000, 0, 50, 3050, kBlocksPageBackground},
                           {0, 3000, 1050, 50, kBlocksPageBackground}};
  EXPECT_TRUE(CheckBlocks(picture, margins).empty());
  // Nothing else was written beside it: no temporary file is left.
  EXPECT_EQ(scratch.Entries(), (std::vector<std::string>{"blocks.jpg", "message.png"}));

  // The screenshot holds at least the main window, taken while the message showed.
  const CairoSurfacePtr png(cairo_image_surface_create_from_png(shot.c_str()));
  ASSERT_EQ(cairo_surface_status(png.get()), CAIRO_STATUS_SUCCESS);
  EXPECT_GE(cairo_image_surface_get_width(png.get()), kClientWidth);
  EXPECT_GE(cairo_image_surface_get_height(png.get()), kClientHeight);
}

}  // namespace
}  // namespace tolvane::test
