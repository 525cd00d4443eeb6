// Captures that cannot succeed: each ends with its own message, writes no
// file, leaves an existing picture as it was and no temporary file beside it,
// gives the view its size back, and the next capture in the same view works.
// Then the same faults as the window shows them, through the main window with
// the save dialog and the message box answered by the test.
#include <arpa/inet.h>
#include <glibmm/main.h>
#include <gtest/gtest.h>
#include <libsoup/soup.h>
#include <netinet/in.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "base/GObjectPtr.h"
#include "base/Stopwatch.h"
#include "platform/MessageBox.h"
#include "tests/support/CaptureExpect.h"
#include "tests/support/CaptureHarness.h"

namespace tolvane::test {
namespace {

using std::chrono::milliseconds;

// An https server on 127.0.0.1 whose certificate is self-signed, made with
// openssl for this run. It answers on the test's main loop, which runs
// whenever the capture waits.
class SelfSignedServer {
 public:
  explicit SelfSignedServer(const std::filesystem::path& folder) {
    const auto key = folder / "key.pem";
    const auto cert = folder / "cert.pem";
    const std::string command =
        "openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj /CN=127.0.0.1 -keyout '" +
        key.string() + "' -out '" + cert.string() + "' 2>/dev/null";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl failed");
    GError* error = nullptr;
    const GObjectPtr<GTlsCertificate> certificate(
        g_tls_certificate_new_from_files(cert.c_str(), key.c_str(), &error));
    if (!certificate) throw std::runtime_error(GErrorPtr(error)->message);
    server_.reset(SOUP_SERVER(soup_server_new("tls-certificate", certificate.get(), nullptr)));
    soup_server_add_handler(
        server_.get(), "/",
        [](SoupServer*, SoupServerMessage* msg, const char*, GHashTable*, gpointer) {
          static const char kPage[] = "<!DOCTYPE html><body style='height:500px'>secret</body>";
          soup_server_message_set_status(msg, SOUP_STATUS_OK, nullptr);
          soup_server_message_set_response(msg, "text/html", SOUP_MEMORY_STATIC, kPage,
                                           sizeof kPage - 1);
        },
        nullptr, nullptr);
    if (!soup_server_listen_local(server_.get(), 0,
                                  static_cast<SoupServerListenOptions>(
                                      SOUP_SERVER_LISTEN_HTTPS | SOUP_SERVER_LISTEN_IPV4_ONLY),
                                  &error)) {
      throw std::runtime_error(GErrorPtr(error)->message);
    }
    GSList* uris = soup_server_get_uris(server_.get());
    port_ = g_uri_get_port(static_cast<GUri*>(uris->data));
    g_slist_free_full(uris, reinterpret_cast<GDestroyNotify>(g_uri_unref));
  }
  ~SelfSignedServer() { soup_server_disconnect(server_.get()); }
  std::string Url() const { return "https://127.0.0.1:" + std::to_string(port_) + "/"; }

 private:
  GObjectPtr<SoupServer> server_;
  int port_ = 0;
};

// Lowers the process's file-size limit while it lives: a file written
// meanwhile stops short.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t bytes) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    setrlimit(RLIMIT_FSIZE, &lowered);
  }
  ~FileSizeLimit() { setrlimit(RLIMIT_FSIZE, &saved_); }

 private:
  rlimit saved_{};
};

class CaptureFaultTest : public SharedCaptureSuite {
 protected:
  static void SetUpTestSuite() {
    SharedCaptureSuite::SetUpTestSuite();
    scratch_ = std::make_unique<ScratchDir>();
    tls_ = std::make_unique<SelfSignedServer>(scratch_->path());
    server_->AddPage("/drawing.svg", "image/svg+xml",
                     "<svg xmlns='http://www.w3.org/2000/svg' width='400' height='300'>"
                     "<rect width='400' height='300' fill='#ff0000'/></svg>");
    server_->AddPage("/tall.html", "text/html",
                     "<!DOCTYPE html><html><body style='margin:0;width:800px;height:70000px;"
                     "background:#00ff00'></body></html>");
    server_->AddNeverEnding("/never.html", "text/html");
  }
  static void TearDownTestSuite() {
    tls_.reset();
    scratch_.reset();
    SharedCaptureSuite::TearDownTestSuite();
  }

  inline static std::unique_ptr<ScratchDir> scratch_;
  inline static std::unique_ptr<SelfSignedServer> tls_;
};

// Checks that the view can still capture a page after a fault.
void ExpectNextCaptureWorks(CaptureWindow& window, FixtureServer& server) {
  ScratchDir folder;
  auto run = window.Capture(server.Url("/fixtures/blocks.html"), folder / "next.jpg");
  ASSERT_TRUE(run.result.ok()) << run.result.error().Describe();
  auto decoded = DecodeJpegFile(folder / "next.jpg");
  ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
  EXPECT_EQ(decoded.value().width, 1050);
  EXPECT_EQ(decoded.value().height, 3050);
  EXPECT_TRUE(CheckBlocks(decoded.value(), BlocksPageLayout()).empty());
}

// One row of the fault table.
struct Fault {
  const char* name;
  std::function<std::string()> address;
  ErrorKind kind;
  std::string message;            // the whole message
  std::string message_part = {};  // in its detail; empty: the error has no detail
  milliseconds load_limit{20000};
  std::string folder = "out";          // the target's folder; "missing/out" is never made
  bool lower_file_size_limit = false;  // from when the page is drawn
};

// After a failed capture into `folder` (below `scratch`) of "page.jpg": the
// earlier file, when there was one (`old_bytes`), is as it was, and nothing
// else is left beside it.
void ExpectFilesAsBefore(const ScratchDir& scratch, const std::string& folder,
                         const std::string* old_bytes) {
  const auto target = scratch.path() / folder / "page.jpg";
  if (old_bytes != nullptr) {
    EXPECT_EQ(ReadFileBytes(target), *old_bytes);
  } else {
    EXPECT_FALSE(std::filesystem::exists(target));
  }
  if (folder == "out") {
    EXPECT_EQ(scratch.Entries(), std::vector<std::string>{"out"});
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(scratch.path() / folder)) {
      left.push_back(e.path().filename().string());
    }
    EXPECT_EQ(left, old_bytes != nullptr ? std::vector<std::string>{"page.jpg"}
                                         : std::vector<std::string>{});
  } else {
    EXPECT_TRUE(scratch.Entries().empty());
  }
}

// Runs the capture of one row, with or without an earlier file at the
// target, and checks its message, the untouched files, the view's size and
// that the next capture works.
void CheckFault(CaptureWindow& window, FixtureServer& server, const Fault& fault,
                bool target_exists) {
  SCOPED_TRACE(std::string(fault.name) + (target_exists ? ", over an existing file" : ""));
  ScratchDir scratch;
  const auto folder = scratch.path() / fault.folder;
  if (fault.folder == "out") std::filesystem::create_directory(folder);
  const auto target = folder / "page.jpg";
  const std::string old_bytes = "an earlier picture, byte for byte\n";
  if (target_exists) WriteFileBytes(target, old_bytes);

  // The largest height the view was asked to take during the capture.
  Gtk::Widget* web = Glib::wrap(window.view().widget());
  int tallest = 0;
  auto watch = web->property_height_request().signal_changed().connect(
      [&tallest, web] { tallest = std::max(tallest, web->property_height_request().get_value()); });
  std::optional<FileSizeLimit> limit;

  const ProgressFn progress = [&](int position) {
    if (position == 70 && fault.lower_file_size_limit) limit.emplace(1000);
  };
  CaptureOptions options;
  options.load_limit = fault.load_limit;
  const auto result = CaptureToJpeg(window.view(), fault.address(), target, 85, options, progress);
  limit.reset();
  watch.disconnect();

  ASSERT_FALSE(result.ok());
  const Error& error = result.error();
  EXPECT_EQ(error.kind, fault.kind) << error.Describe();
  EXPECT_EQ(error.message, fault.message);
  if (fault.message_part.empty()) {
    EXPECT_EQ(error.Describe(), fault.message);  // the message is all there is
  } else {
    EXPECT_NE(error.Describe().find(fault.message_part), std::string::npos) << error.Describe();
  }

  ExpectFilesAsBefore(scratch, fault.folder, target_exists ? &old_bytes : nullptr);
  EXPECT_EQ(window.view().sizer().Width(), kViewWidth);
  EXPECT_EQ(window.view().sizer().Height(), kViewHeight);
  if (fault.kind == ErrorKind::kPageTooLarge) {
    // Refused from the measurement alone: the view was never enlarged.
    EXPECT_LE(tallest, kViewHeight);
  }
  ExpectNextCaptureWorks(window, server);
}

TEST_F(CaptureFaultTest, EachFaultEndsWithItsMessageAndLeavesFilesAlone) {
  const std::string kLoadFailed = "페이지를 불러오지 못했습니다.";
  const std::vector<Fault> faults = {
      {"refused connection",
       [] { return "http://127.0.0.1:" + std::to_string(FixtureServer::ClosedPort()) + "/"; },
       ErrorKind::kLoadFailed, kLoadFailed, "Connection refused"},
      {"unknown host", [] { return std::string("http://nonexistent.invalid/"); },
       ErrorKind::kLoadFailed, kLoadFailed, "nonexistent.invalid"},
      {"malformed address", [] { return std::string("http://[::1/page.html"); },
       ErrorKind::kInvalidArgument, "주소가 올바르지 않습니다.", "[::1"},
      {"self-signed certificate", [] { return tls_->Url(); }, ErrorKind::kLoadFailed,
       "인증서가 올바르지 않아 페이지를 열지 않았습니다.", "unknown certificate authority"},
      {"document without a body", [] { return server_->Url("/drawing.svg"); }, ErrorKind::kNoBody,
       "문서에 본문(body)이 없습니다."},
      {"picture over 65,500 px", [] { return server_->Url("/tall.html"); },
       ErrorKind::kPageTooLarge,
       "페이지가 너무 커서 JPEG로 저장할 수 없습니다: 850 x 70050 픽셀 (한 변은 65,500 "
       "픽셀까지입니다). PNG로는 저장할 수 있습니다."},
      {"missing folder", [] { return server_->Url("/fixtures/blocks.html"); }, ErrorKind::kWrite,
       "저장할 폴더가 없습니다.", "No such file or directory", milliseconds(20000), "missing/out"},
      {"short write", [] { return server_->Url("/fixtures/blocks.html"); }, ErrorKind::kWrite,
       "파일을 끝까지 쓰지 못했습니다.", "File too large", milliseconds(20000), "out", true},
      {"load that never completes", [] { return server_->Url("/never.html"); }, ErrorKind::kTimeout,
       "페이지를 2초 안에 다 불러오지 못했습니다.", "", milliseconds(2000)},
  };

  for (const Fault& fault : faults) {
    for (const bool target_exists : {false, true}) {
      if (target_exists && fault.folder != "out") continue;
      CheckFault(*window_, *server_, fault, target_exists);
    }
  }
}

// The main window with the save dialog and the message box answered by the
// test: what the user sees of the same faults.
class WindowFaultTest : public SharedServerSuite {
 protected:
  static void SetUpTestSuite() {
    SharedServerSuite::SetUpTestSuite();
    server_->AddNeverEnding("/never.html", "text/html");
    server_->AddPage("/slow.html", "text/html",
                     "<!DOCTYPE html><body style='margin:0;height:400px;background:#0000ff'>"
                     "</body>",
                     1500);
  }
  void SetUp() override {
    SetMessageHook([this](const std::string& title, const std::string& text) {
      messages_.push_back(text);
      titles_.push_back(title);
      bar_visible_at_message_.push_back(form_->pbStat.get_visible());
    });
    SaveDialog::SetHook([this](const SaveDialog& dialog) -> std::optional<std::string> {
      initial_dirs_.push_back(dialog.initial_dir());
      if (answers_.empty()) return std::nullopt;
      auto answer = answers_.front();
      answers_.erase(answers_.begin());
      return answer;
    });
    form_ = std::make_unique<TForm1>("about:blank");
    form_->show();
    Gtk::Widget* web = Glib::wrap(form_->WB.widget());
    WaitUntil([web] { return web->get_mapped(); }, std::chrono::seconds(10));
    ASSERT_TRUE(web->get_mapped());
  }
  void TearDown() override {
    form_.reset();
    SetMessageHook(nullptr);
    SaveDialog::SetHook(nullptr);
  }

  // Presses Save with the address box holding `address`.
  void Save(const std::string& address) {
    form_->txtURL.set_text(address);
    form_->Button1Click();
  }

  std::unique_ptr<TForm1> form_;
  std::vector<std::optional<std::string>> answers_;  // what the dialog returns, in turn
  std::vector<std::string> initial_dirs_;            // the folder it opened in, each time
  std::vector<std::string> messages_;
  std::vector<std::string> titles_;
  std::vector<bool> bar_visible_at_message_;
  ScratchDir scratch_;
};

TEST_F(WindowFaultTest, MessagesOfCancelFailureAndSuccessAndTheFolderNextTime) {
  const auto folder = scratch_.path() / "pictures";
  std::filesystem::create_directory(folder);
  const std::string refused =
      "http://127.0.0.1:" + std::to_string(FixtureServer::ClosedPort()) + "/";

  // Cancelled: the message, and the page is never asked for.
  answers_ = {std::nullopt};
  Save(server_->Url("/fixtures/blocks.html"));
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0], "저장 파일명을 지정하셔야 합니다.");
  EXPECT_EQ(titles_[0], ProgramTitle());
  EXPECT_EQ(server_->RequestCount("/fixtures/blocks.html"), 0);
  EXPECT_FALSE(form_->pbStat.get_visible());
  EXPECT_TRUE(scratch_.Entries() == std::vector<std::string>{"pictures"});

  // Saved: ".jpg" is added, the message names the file, the bar goes.
  answers_ = {(folder / "first").string()};
  Save(server_->Url("/fixtures/blocks.html"));
  ASSERT_EQ(messages_.size(), 2u);
  const std::string saved = (folder / "first.jpg").string();
  EXPECT_EQ(messages_[1], "파일명 : " + saved + "\r\n저장이 완료되었습니다.");
  EXPECT_TRUE(bar_visible_at_message_[1]);
  EXPECT_FALSE(form_->pbStat.get_visible());
  auto decoded = DecodeJpegFile(saved);
  ASSERT_TRUE(decoded.ok());
  EXPECT_EQ(decoded.value().width, 1050);
  EXPECT_EQ(decoded.value().height, 3050);

  // Failed: the reason after the file's name; the bar goes; no file.
  answers_ = {(folder / "second.jpg").string()};
  Save(refused);
  ASSERT_EQ(messages_.size(), 3u);
  const std::string head = "파일명 : " + (folder / "second.jpg").string() +
                           "\r\n저장하지 못했습니다. 페이지를 불러오지 못했습니다.";
  EXPECT_EQ(messages_[2].substr(0, head.size()), head) << messages_[2];
  EXPECT_FALSE(form_->pbStat.get_visible());
  EXPECT_FALSE(std::filesystem::exists(folder / "second.jpg"));

  // The dialog opened where the toolkit chose at first, then in the folder of
  // the file last saved.
  ASSERT_EQ(initial_dirs_.size(), 3u);
  EXPECT_EQ(initial_dirs_[0], "");
  EXPECT_EQ(initial_dirs_[1], "");
  EXPECT_EQ(initial_dirs_[2], folder.string());
  EXPECT_EQ(form_->WB.sizer().Width(), kViewWidth);
  EXPECT_EQ(form_->WB.sizer().Height(), kViewHeight);
}

TEST_F(WindowFaultTest, TheFileHasTheSlidersQualityOnceThePageIsMeasured) {
  // The slider moves while the page loads and again once the view is drawn:
  // the file has the position of the moment the page was measured.
  struct Case {
    int at_start, after_load, after_draw;
  };
  for (const Case c : {Case{85, 60, 95}, Case{50, 100, 70}}) {
    SCOPED_TRACE("quality " + std::to_string(c.after_load));
    form_->barQ.set_value(c.at_start);
    auto moves = form_->pbStat.property_fraction().signal_changed().connect([&] {
      if (form_->progress_position() == 30) form_->barQ.set_value(c.after_load);
      if (form_->progress_position() == 70) form_->barQ.set_value(c.after_draw);
    });
    const auto file = scratch_.path() / "quality.jpg";
    form_->runWB(server_->Url("/fixtures/blocks.html"), file.string());
    moves.disconnect();
    ASSERT_EQ(messages_.size(), 1u);
    EXPECT_EQ(messages_.back(), "파일명 : " + file.string() + "\r\n저장이 완료되었습니다.");
    messages_.clear();
    auto decoded = DecodeJpegFile(file);
    ASSERT_TRUE(decoded.ok()) << decoded.error().Describe();
    const auto tables = decoded.value().quant_tables;
    ASSERT_EQ(tables.size(), 2u);
    EXPECT_EQ(tables, StandardQuantTables(c.after_load));
    // The tables tell the qualities apart.
    EXPECT_NE(tables, StandardQuantTables(c.at_start));
    EXPECT_NE(tables, StandardQuantTables(c.after_draw));
  }
}

TEST_F(WindowFaultTest, SaveWhileCapturingStartsNoSecondCapture) {
  answers_ = {(scratch_.path() / "one.jpg").string(), (scratch_.path() / "two.jpg").string()};
  bool pressed = false;
  Glib::signal_timeout().connect_once(
      [&] {
        pressed = true;
        EXPECT_TRUE(form_->capturing());
        form_->Button1Click();
        form_->Button1.clicked();
      },
      400);
  Save(server_->Url("/slow.html"));
  EXPECT_TRUE(pressed);
  EXPECT_EQ(initial_dirs_.size(), 1u);  // the dialog was not shown again
  EXPECT_EQ(server_->RequestCount("/slow.html"), 1);
  ASSERT_EQ(messages_.size(), 1u);
  EXPECT_EQ(messages_[0],
            "파일명 : " + (scratch_.path() / "one.jpg").string() + "\r\n저장이 완료되었습니다.");
  EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "two.jpg"));
  EXPECT_FALSE(form_->pbStat.get_visible());
}

TEST_F(WindowFaultTest, ExitDuringTheLoadEndsTheCaptureWithoutAFile) {
  for (const bool by_close : {false, true}) {
    SCOPED_TRACE(by_close ? "window closed" : "Exit pressed");
    if (!form_) SetUp();
    const auto target = scratch_.path() / (by_close ? "closed.jpg" : "exit.jpg");
    Clock::time_point pressed_at{};
    Glib::signal_timeout().connect_once(
        [&] {
          pressed_at = Clock::now();
          if (by_close) {
            // What the window manager's close button sends.
            gtk_window_close(form_->gobj());
          } else {
            form_->btEndClick();
          }
        },
        500);
    form_->set_load_limit(std::chrono::seconds(30));
    form_->runWB(server_->Url("/never.html"), target.string());
    const auto returned_at = Clock::now();
    ASSERT_NE(pressed_at, Clock::time_point{});
    EXPECT_LT(returned_at - pressed_at, milliseconds(1000));
    EXPECT_FALSE(form_->capturing());
    // The close request reaches the window from the main loop.
    WaitUntil([&] { return !form_->get_visible(); }, milliseconds(2000));
    EXPECT_FALSE(form_->get_visible());
    EXPECT_TRUE(messages_.empty());
    EXPECT_TRUE(scratch_.Entries().empty());
    form_.reset();
  }
}

}  // namespace
}  // namespace tolvane::test
