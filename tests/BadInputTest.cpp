// Addresses and file names a user can get wrong: each ends in a picture or in
// one clear Korean message, nothing is written on failure, an existing file
// is never harmed, and the same view captures the next page.
#include <gtest/gtest.h>
#include <gtkmm/main.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "platform/MessageBox.h"
#include "tests/support/CaptureExpect.h"
#include "tests/support/CaptureHarness.h"

namespace fs = std::filesystem;

namespace tolvane::test {
namespace {

// The page every test captures afterwards: its body is exactly 200 x 120.
constexpr const char* kNextPage = "/stripes?w=200&h=120";
constexpr int kNextWidth = 200 + kPageMargin;
constexpr int kNextHeight = 120 + kPageMargin;

// ---------------------------------------------------------------------------
// Addresses, through the window's capture steps on a window like the main window's.

class BadAddressTest : public SharedCaptureSuite {
 protected:
  // The view that just failed (or captured) captures a plain page next.
  void ExpectNextCaptureWorks(const std::string& after) {
    const fs::path file = scratch_ / "next.jpg";
    CaptureWindow::Run run = window_->Capture(server_->Url(kNextPage), file);
    ASSERT_TRUE(run.result.ok()) << "after " << after << ": " << DescribeCapture(run.result);
    auto picture = DecodeJpegFile(file);
    ASSERT_TRUE(picture.ok()) << picture.error().Describe();
    EXPECT_EQ(picture.value().width, kNextWidth) << "after " << after;
    EXPECT_EQ(picture.value().height, kNextHeight) << "after " << after;
    fs::remove(file);
  }

  ScratchDir scratch_;
};

struct AddressCase {
  const char* name;
  std::string address;
  ErrorKind kind;
  std::string message;      // the whole message
  std::string detail_part;  // found in the detail; empty: not checked
};

// Longer than 60 lines because the table of addresses is: one row an
// address, and the one loop below that checks every row the same way.
TEST_F(BadAddressTest, EachGetsOneMessageAndNothingIsWritten) {
  const std::string closed = "http://127.0.0.1:" + std::to_string(FixtureServer::ClosedPort());
  const std::string long_tail(10000, 'a');
  const std::vector<AddressCase> cases = {
      {"empty", "", ErrorKind::kInvalidArgument, "주소를 입력하세요.", ""},
      {"spaces only", "   \t ", ErrorKind::kInvalidArgument, "주소를 입력하세요.", ""},
      {"unsupported scheme", "foo://x", ErrorKind::kLoadFailed, "웹 엔진이 열 수 없는 주소입니다.",
       ""},
      {"space after the scheme", "http:// bad", ErrorKind::kLoadFailed,
       "웹 엔진이 열 수 없는 주소입니다.", ""},
      {"unclosed IPv6 literal", "http://[::1", ErrorKind::kInvalidArgument,
       "주소가 올바르지 않습니다.", "[::1"},
      {"Korean host name", "http://한국.invalid/", ErrorKind::kLoadFailed,
       "페이지를 불러오지 못했습니다.", "xn--3e0b707e.invalid"},
      {"Korean host name without a scheme", "한국.invalid", ErrorKind::kLoadFailed,
       "페이지를 불러오지 못했습니다.", "xn--3e0b707e.invalid"},
      // 100 syllables make a label far over the 63 bytes DNS allows.
      {"Korean label too long for a host name",
       "http://" +
           [] {
             std::string label;
             for (int i = 0; i < 100; ++i) label += "가";
             return label;
           }() +
           ".invalid/",
       ErrorKind::kInvalidArgument, "주소가 올바르지 않습니다.", ""},
      {"punycode that decodes to nothing", "http://xn--.invalid/", ErrorKind::kLoadFailed,
       "웹 엔진이 열 수 없는 주소입니다.", ""},
      {"file address of a missing file", "file:///nonexistent/tolvane/page.html",
       ErrorKind::kLoadFailed, "페이지를 불러오지 못했습니다.", "/nonexistent/tolvane/page.html"},
      {"absolute path of a missing file", "/nonexistent/tolvane/page.html", ErrorKind::kLoadFailed,
       "페이지를 불러오지 못했습니다.", "/nonexistent/tolvane/page.html"},
      // The engine never connects to these ports; it used to show about:blank
      // in their place, which was captured as if it were the page.
      {"port the engine refuses", "http://127.0.0.1:1/", ErrorKind::kLoadFailed,
       "웹 엔진이 막아 둔 포트(1)라 이 주소를 열 수 없습니다.", "127.0.0.1:1/"},
      {"refused port, no scheme", "127.0.0.1:25", ErrorKind::kLoadFailed,
       "웹 엔진이 막아 둔 포트(25)라 이 주소를 열 수 없습니다.", ""},
      {"nothing listening", closed + "/", ErrorKind::kLoadFailed, "페이지를 불러오지 못했습니다.",
       "127.0.0.1"},
      {"10,000 characters, nothing listening", closed + "/" + long_tail, ErrorKind::kLoadFailed,
       "페이지를 불러오지 못했습니다.", ""},
      {"10,000 characters, malformed", "http://[::1" + long_tail, ErrorKind::kInvalidArgument,
       "주소가 올바르지 않습니다.", ""},
  };
  const CaptureOptions options = [] {
    CaptureOptions o;
    o.load_limit = std::chrono::seconds(15);
    return o;
  }();
  for (const AddressCase& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path file = scratch_ / "page.jpg";
    const auto start = std::chrono::steady_clock::now();
    CaptureWindow::Run run = window_->Capture(c.address, file, 85, options);
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
    ASSERT_FALSE(run.result.ok()) << DescribeCapture(run.result);
    const Error& error = run.result.error();
    EXPECT_EQ(error.message, c.message) << error.Describe() << " after " << ms << " ms";
    EXPECT_EQ(error.kind, c.kind) << error.Describe();
    if (!c.detail_part.empty()) {
      EXPECT_NE(error.detail.find(c.detail_part), std::string::npos) << error.detail;
    }
    // A message box shows the detail: an address of any length stays short.
    EXPECT_LE(g_utf8_strlen(error.detail.c_str(), -1), 201) << error.detail.substr(0, 300);
    EXPECT_TRUE(scratch_.Entries().empty()) << "a file was written";
    ExpectNextCaptureWorks(c.name);
  }
}

TEST_F(BadAddressTest, LongAddressOfARealPageIsCaptured) {
  // Opening what the user typed is the job, however long it is.
  const std::string path = "/" + std::string(10000 - server_->Url("/").size(), 'p');
  server_->AddPage(path, "text/html",
                   "<!doctype html><body style='margin:0'>"
                   "<div style='width:300px;height:200px;background:#00f'></div></body>");
  const std::string address = server_->Url(path);
  ASSERT_EQ(address.size(), 10000u);
  const fs::path file = scratch_ / "long.jpg";
  CaptureWindow::Run run = window_->Capture(address, file);
  ASSERT_TRUE(run.result.ok()) << DescribeCapture(run.result);
  auto picture = DecodeJpegFile(file);
  ASSERT_TRUE(picture.ok()) << picture.error().Describe();
  EXPECT_EQ(picture.value().width, 300 + kPageMargin);
  EXPECT_EQ(picture.value().height, 200 + kPageMargin);
  EXPECT_TRUE(Near(picture.value().At(150, 100), Rgb{0, 0, 255}, 24));
  EXPECT_EQ(server_->RequestCount(path), 1);
}

TEST_F(BadAddressTest, SpacesAroundAnAddressAreNotPartOfIt) {
  const fs::path file = scratch_ / "trimmed.jpg";
  CaptureWindow::Run run = window_->Capture("  " + server_->Url(kNextPage) + " \t", file);
  ASSERT_TRUE(run.result.ok()) << DescribeCapture(run.result);
  EXPECT_EQ(run.result.value().width, kNextWidth);
  EXPECT_EQ(run.result.value().height, kNextHeight);
}

// ---------------------------------------------------------------------------
// Targets, through the main window's Save with the dialog answered by a hook.

// A folder no one can write to, even root: a tmpfs mounted read-only. It may
// first be filled while writable.
class ReadOnlyFolder {
 public:
  explicit ReadOnlyFolder(fs::path path) : path_(std::move(path)) {
    fs::create_directories(path_);
    if (mount("tolvane-test", path_.c_str(), "tmpfs", 0, "size=1m") != 0) {
      reason_ = std::string("mount tmpfs: ") + std::strerror(errno);
      return;
    }
    mounted_ = true;
  }
  ~ReadOnlyFolder() {
    if (mounted_) umount2(path_.c_str(), MNT_DETACH);
  }
  // Makes the folder read-only; false (with reason()) when it cannot.
  bool Seal() {
    if (!mounted_) return false;
    if (mount(nullptr, path_.c_str(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr) != 0) {
      reason_ = std::string("remount read-only: ") + std::strerror(errno);
      return false;
    }
    return true;
  }
  bool mounted() const { return mounted_; }
  const std::string& reason() const { return reason_; }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
  bool mounted_ = false;
  std::string reason_;
};

class BadTargetTest : public SharedServerSuite {
 protected:
  void SetUp() override {
    SetMessageHook(
        [this](const std::string&, const std::string& text) { messages_.push_back(text); });
  }
  void TearDown() override {
    SaveDialog::SetHook(nullptr);
    SetMessageHook(nullptr);
  }

  // Presses Save in a new main window with the dialog answering `chosen`
  // (after running `on_close`, as if it happened once the dialog closed);
  // returns the one message the window showed.
  std::string Save(const std::string& chosen, const std::function<void()>& on_close = {}) {
    messages_.clear();
    SaveDialog::SetHook([&](const SaveDialog&) {
      if (on_close) on_close();
      return std::optional<std::string>(chosen);
    });
    {
      TForm1 form(server_->Url(kNextPage));
      form.set_load_limit(std::chrono::seconds(20));
      form.show();
      WaitUntil([&] { return form.get_mapped(); }, std::chrono::seconds(5));
      form.Button1Click();
    }
    SaveDialog::SetHook(nullptr);
    EXPECT_EQ(messages_.size(), 1u);
    return messages_.empty() ? std::string() : messages_.back();
  }

  static void ExpectPicture(const fs::path& file) {
    auto picture = DecodeJpegFile(file);
    ASSERT_TRUE(picture.ok()) << file << ": " << picture.error().Describe();
    EXPECT_EQ(picture.value().width, kNextWidth);
    EXPECT_EQ(picture.value().height, kNextHeight);
  }

  ScratchDir scratch_;
  std::vector<std::string> messages_;
};

std::string Saved(const fs::path& file) {
  return "파일명 : " + file.string() + "\r\n저장이 완료되었습니다.";
}
std::string NotSaved(const fs::path& file, const std::string& reason) {
  return "파일명 : " + file.string() + "\r\n저장하지 못했습니다. " + reason;
}

TEST_F(BadTargetTest, UnusualButValidNamesAreSaved) {
  struct NameCase {
    const char* name;
    std::string chosen;  // as the dialog returns it
    std::string saved;   // the file the window writes
  };
  const std::vector<NameCase> cases = {
      {"Korean name", (scratch_ / "한국어 페이지").string(),
       (scratch_ / "한국어 페이지.jpg").string()},
      {"spaces inside", (scratch_ / "my saved  page.jpg").string(),
       (scratch_ / "my saved  page.jpg").string()},
      {"spaces at the ends", (scratch_ / " edge ").string(), (scratch_ / " edge .jpg").string()},
      {"Korean folder", (scratch_ / "폴더 하나" / "그림.JPG").string(),
       (scratch_ / "폴더 하나" / "그림.JPG").string()},
  };
  fs::create_directory(scratch_ / "폴더 하나");
  for (const NameCase& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(Save(c.chosen), Saved(c.saved));
    ExpectPicture(c.saved);
  }
  // Only the pictures: no temporary file is left beside them.
  EXPECT_EQ(scratch_.Entries(), (std::vector<std::string>{" edge .jpg", "my saved  page.jpg",
                                                          "폴더 하나", "한국어 페이지.jpg"}));
  EXPECT_EQ(fs::directory_iterator(scratch_ / "폴더 하나")->path().filename(), "그림.JPG");
}

TEST_F(BadTargetTest, FolderNoOneCanWriteToGetsAMessageAndKeepsItsFile) {
  ReadOnlyFolder folder(scratch_ / "ro");
  if (!folder.mounted()) GTEST_SKIP() << "no read-only folder here: " << folder.reason();
  const std::string old_bytes = "an older picture that must survive\n";
  WriteFileBytes(folder.path() / "old.jpg", old_bytes);
  if (!folder.Seal()) GTEST_SKIP() << "no read-only folder here: " << folder.reason();

  const fs::path fresh = folder.path() / "new.jpg";
  EXPECT_EQ(Save(fresh.string()),
            NotSaved(fresh, "이 폴더에 쓸 권한이 없습니다. (Read-only file system)"));
  const fs::path existing = folder.path() / "old.jpg";
  EXPECT_EQ(Save(existing.string()),
            NotSaved(existing, "이 폴더에 쓸 권한이 없습니다. (Read-only file system)"));
  EXPECT_EQ(ReadFileBytes(existing), old_bytes);
  EXPECT_FALSE(fs::exists(fresh));
}

TEST_F(BadTargetTest, NameOfAnExistingFolderGetsAMessageAndTheFolderIsKept) {
  const fs::path folder = scratch_ / "album.jpg";
  fs::create_directory(folder);
  WriteFileBytes(folder / "inside.txt", "kept\n");
  EXPECT_EQ(Save(folder.string()),
            NotSaved(folder, "같은 이름의 폴더가 있습니다. (Is a directory)"));
  ASSERT_TRUE(fs::is_directory(folder));
  EXPECT_EQ(ReadFileBytes(folder / "inside.txt"), "kept\n");
  EXPECT_EQ(scratch_.Entries(), std::vector<std::string>{"album.jpg"});
  // Without the extension the name rule aims at the same folder.
  EXPECT_EQ(Save((scratch_ / "album").string()),
            NotSaved(folder, "같은 이름의 폴더가 있습니다. (Is a directory)"));
}

TEST_F(BadTargetTest, FolderRemovedAfterTheDialogClosedGetsAMessage) {
  const fs::path folder = scratch_ / "gone";
  fs::create_directory(folder);
  const fs::path file = folder / "page.jpg";
  EXPECT_EQ(Save(file.string(), [&] { fs::remove_all(folder); }),
            NotSaved(file, "저장할 폴더가 없습니다. (No such file or directory)"));
  EXPECT_FALSE(fs::exists(folder));
  // A file where the folder was is no folder either.
  WriteFileBytes(folder, "not a folder\n");
  EXPECT_EQ(Save(file.string()), NotSaved(file, "저장할 폴더가 없습니다. (Not a directory)"));
  EXPECT_EQ(ReadFileBytes(folder), "not a folder\n");
  // And the window saves where it can afterwards.
  const fs::path good = scratch_ / "after.jpg";
  EXPECT_EQ(Save(good.string()), Saved(good));
  ExpectPicture(good);
}

}  // namespace
}  // namespace tolvane::test
