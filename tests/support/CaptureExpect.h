#pragma once
// GoogleTest checks on what a capture gives, shared by the tests that capture
// through the real engine. Header only: the capture harness itself does not
// link GoogleTest (the benches use it too).

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <utility>

#include "tests/support/CaptureHarness.h"

namespace tolvane::test {

// True when the capture of `path` succeeded; adds a test failure naming
// `path` and the error when it did not.
inline bool ExpectCaptured(const Result<CaptureReport>& result, const std::string& path) {
  EXPECT_TRUE(result.ok()) << path << ": " << (result.ok() ? "" : result.error().Describe());
  return result.ok();
}

// Decodes the picture a capture wrote to `file`; adds a test failure (with
// `label` and the error, when a label is given) and gives an empty picture
// when it cannot.
inline DecodedJpeg ExpectDecoded(const std::filesystem::path& file, const std::string& label = {}) {
  auto decoded = DecodeJpegFile(file);
  if (label.empty()) {
    EXPECT_TRUE(decoded.ok());
  } else {
    EXPECT_TRUE(decoded.ok()) << label << ": " << (decoded.ok() ? "" : decoded.error().Describe());
  }
  return decoded.ok() ? std::move(decoded).value() : DecodedJpeg{};
}

// A suite of tests that share one fixture server. A suite that needs more
// (pages of its own, another server) extends SetUpTestSuite and calls this
// one first, and its TearDownTestSuite last.
class SharedServerSuite : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    InitToolkitWrappers();
    server_ = std::make_unique<FixtureServer>();
  }
  static void TearDownTestSuite() { server_.reset(); }

  inline static std::unique_ptr<FixtureServer> server_;
};

// A suite of tests that share one fixture server and one capture window:
// starting the engine once per suite keeps the suite fast, and each test
// still loads its own page.
class SharedCaptureSuite : public SharedServerSuite {
 protected:
  static void SetUpTestSuite() {
    SharedServerSuite::SetUpTestSuite();
    window_ = std::make_unique<CaptureWindow>();
  }
  static void TearDownTestSuite() {
    window_.reset();
    SharedServerSuite::TearDownTestSuite();
  }

  inline static std::unique_ptr<CaptureWindow> window_;
};

}  // namespace tolvane::test
