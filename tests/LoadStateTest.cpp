// The load's state machine fed the engine's reports as they come, without an
// engine: each row is a sequence of reports and what a capture must then
// see of the load.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "web_view/LoadState.h"

namespace tolvane {
namespace {

// One report of the engine's, or one step of the program's.
struct Report {
  // Each kind stands for one call on LoadState, made by the switch in Feed; a new kind needs a
  // case there, or its reports change nothing.
  enum Kind {
    kRequest,  // Navigate: a new LoadState for `uri`
    kStart,
    kCommit,
    kFinish,
    kFail,
    kCertificate,
    kProcessEnd,
    kNavigation,
    kResourceStart,
    kResourceFinish,
    kHold,
    kLaidOut,
  } kind;
  std::string uri = {};  // asked for, or shown
  // Read for kCommit alone; 0 is what a commit carries when there is no HTTP status, as with a
  // file or about:blank.
  int status = 0;
  // Read for kFail alone; the default lets the other kinds leave it out.
  LoadFailure failure = LoadFailure::kOther;
  // Read for kProcessEnd alone.
  ProcessEnd end = ProcessEnd::kCrashed;
};

// These helpers fill Report by position, so the order of its members (kind, uri, status, failure,
// end) is part of what they rely on.
Report Request(std::string uri) { return {Report::kRequest, std::move(uri)}; }
Report Start() { return {Report::kStart}; }
// With the default status, a row that commits a page without naming one must still expect 200 in
// Seen.
Report Commit(std::string shown, int status = 200) {
  return {Report::kCommit, std::move(shown), status};
}
Report Finish(std::string shown) { return {Report::kFinish, std::move(shown)}; }
// The default address is not kPage, yet the refused connection's row still expects the error: a
// failure counts without matching the address asked for. The address matters for a download, whose
// detail is the file's own address.
Report Fail(LoadFailure failure, std::string uri = "http://h/") {
  return {Report::kFail, std::move(uri), 0, failure};
}
Report Certificate() { return {Report::kCertificate}; }
Report ProcessEnds(ProcessEnd end) {
  // The empty address, 0 and kOther are fillers to reach the last member; Feed reads none of them
  // for this kind.
  return {Report::kProcessEnd, "", 0, LoadFailure::kOther, end};
}
Report Navigation() { return {Report::kNavigation}; }
Report ResourceStart() { return {Report::kResourceStart}; }
Report ResourceFinish() { return {Report::kResourceFinish}; }
Report Hold() { return {Report::kHold}; }
Report LaidOut() { return {Report::kLaidOut}; }

// What a capture sees once the reports are in.
struct Seen {
  // The rows fill Seen by position and leave out the tail, which then expects the defaults below.
  // A new member belongs at the end, with the value of an uneventful load as its default; put in
  // the middle, it would shift the longer rows.
  ReadyState state;
  std::string error;  // the message, "" for none
  std::string detail = "";
  int stopped = 0;  // starts the state asked to stop (a held page)
  int status = 0;
  bool empty_page = false;
  bool leaving = false;
  // Stays apart from the state: a page that had finished is still kComplete after its process
  // ends, with this set and an error beside it.
  bool gone = false;
  // A crash after Start alone sets this together with gone; a crash after Commit sets gone only.
  bool gone_before_commit = false;
  int in_flight = 0;
  bool laid_out = false;
  bool cut_off = false;
};

// Plays the reports in order into one LoadState and looks at it once, after the last. States
// passed through on the way are not checked, so a row has to stop at the moment it is about.
Seen Feed(const std::vector<Report>& reports) {
  LoadState load;
  int stopped = 0;
  for (const Report& r : reports) {
    switch (r.kind) {
      case Report::kRequest:
        // The whole object is replaced, so a hold, an error or a count from the earlier request
        // cannot carry over. The count of stopped starts lives outside it and runs on over the
        // sequence.
        load = LoadState(r.uri);
        break;
      case Report::kStart:
        // False means the start must be stopped by the caller; the state only answers. After Hold,
        // a finished page's next start gives false and the page stays kComplete, while a hold set
        // before the first start does not stop that one.
        if (!load.Started()) ++stopped;
        break;
      case Report::kCommit:
        // A later commit overrides an earlier one: about:blank with 0 followed by the page with
        // 200 ends with status 200. An empty page is therefore not yet an error at its commit.
        load.Committed(r.uri, r.status);
        break;
      case Report::kFinish:
        // The address shown at the end decides: the one asked for gives kComplete, while "", an
        // older page or an unasked about:blank gives kLoaded with an error.
        load.Finished(r.uri);
        break;
      case Report::kFail:
        // One fixed text for each failure; rows expect it back as the detail, except for a
        // download, which gives the address instead.
        load.Failed(r.failure, r.uri, "Could not connect: Connection refused");
        break;
      case Report::kCertificate:
        load.CertificateRefused("unknown certificate authority");
        break;
      case Report::kProcessEnd:
        // A page still loading ends in kLoaded with the error; one that had finished keeps
        // kComplete and gains the error. Loads in flight and the layout are dropped in both cases.
        load.ProcessEnded(r.end);
        break;
      case Report::kNavigation:
        load.NavigationRequested();
        break;
      case Report::kResourceStart:
        load.ResourceStarted();
        break;
      case Report::kResourceFinish:
        // A finish without a matching start leaves the count at 0: one start and two finishes give
        // 0, not -1.
        load.ResourceFinished();
        break;
      case Report::kHold:
        load.Hold();
        break;
      case Report::kLaidOut:
        // The size is arbitrary, since Feed looks only at whether a layout is noted.
        load.NoteLaidOut(640, 480);
        break;
    }
  }
  // The error is tested before it is read, as a load without one has nothing to point to; "" then
  // stands for none. The remaining members are set by name and do not depend on their order.
  Seen seen{load.ready_state(), load.error() ? load.error()->message : ""};
  seen.detail = load.error() ? load.error()->detail : "";
  seen.stopped = stopped;
  seen.status = load.http_status();
  seen.empty_page = load.ended_on_empty_page();
  seen.leaving = load.page_leaving();
  seen.gone = load.process_gone();
  seen.gone_before_commit = load.gone_before_commit();
  seen.in_flight = load.loads_in_flight();
  seen.laid_out = load.laid_out_at().has_value();
  seen.cut_off = load.connection_cut_off();
  return seen;
}

constexpr const char* kPage = "http://h/page";
// The messages are compared whole, so a change of wording in LoadState has to be made here too.
constexpr const char* kNotLoaded = "페이지를 불러오지 못했습니다.";
// Also picks the comparison in the loop below: rows expecting this message check only the start of
// the detail.
constexpr const char* kProcessGone = "웹 엔진의 페이지 프로세스가 멈췄습니다.";

TEST(LoadStateTest, ReportSequencesEndInWhatACaptureMustSee) {
  using RS = ReadyState;
  // In a long row, count the members of Seen: after state, error and detail come stopped, status,
  // empty_page, leaving, gone, gone_before_commit, in_flight, laid_out and cut_off. A last value
  // of 1 after four false is thus in_flight, from two starts and one finish.
  struct Case {
    const char* name;
    std::vector<Report> reports;
    Seen seen;
  } cases[] = {
      {"nothing asked for yet", {}, {RS::kUninitialized, ""}},
      {"asked for, not started", {Request(kPage)}, {RS::kLoading, ""}},
      {"a page that loads",
       {Request(kPage), Start(), Commit(kPage, 200), Finish(kPage)},
       {RS::kComplete, "", "", 0, 200}},
      {"committed, still loading its images",
       {Request(kPage), Start(), Commit(kPage, 404)},
       {RS::kInteractive, "", "", 0, 404}},
      {"a file has no HTTP status",
       {Request("file:///p.html"), Start(), Commit("file:///p.html", 0), Finish("file:///p.html")},
       {RS::kComplete, ""}},
      {"a refused connection, then the engine's own error page",
       {Request(kPage), Start(), Fail(LoadFailure::kOther), Finish(kPage)},
       {RS::kLoaded, kNotLoaded, "Could not connect: Connection refused"}},
      {"an address the engine cannot show",
       {Request("foo://x"), Start(), Fail(LoadFailure::kCannotShow, "foo://x"), Finish("foo://x")},
       {RS::kLoaded, "웹 엔진이 열 수 없는 주소입니다.", "Could not connect: Connection refused"}},
      {"an address that is a download",
       {Request(kPage), Start(), Fail(LoadFailure::kDownload, "http://h/file.zip")},
       {RS::kLoaded, "이 주소는 웹 페이지가 아니라 내려받는 파일입니다.", "http://h/file.zip"}},
      {"a refused certificate",
       {Request(kPage), Start(), Certificate(), Finish(kPage)},
       {RS::kLoaded, "인증서가 올바르지 않아 페이지를 열지 않았습니다.",
        "unknown certificate authority"}},
      {"a connection the engine gave up under the load: worth asking again",
       {Request(kPage), Start(), Fail(LoadFailure::kCutOff), Finish(kPage)},
       {RS::kLoaded, kNotLoaded, "Could not connect: Connection refused", 0, 0, false, false, false,
        false, 0, false, true}},
      {"cancelled because another load replaced it",
       {Request(kPage), Start(), Fail(LoadFailure::kCancelled)},
       {RS::kLoading, ""}},
      {"a port the engine keeps closed shows the empty page",
       {Request("http://h:25/"), Start(), Commit("about:blank", 0), Finish("about:blank")},
       {RS::kLoaded, "웹 엔진이 막아 둔 포트(25)라 이 주소를 열 수 없습니다.", "http://h:25/", 0, 0,
        true}},
      {"an empty page without a port",
       {Request(kPage), Start(), Commit("about:blank", 0), Finish("about:blank")},
       {RS::kLoaded, "웹 엔진이 이 주소를 열지 않았습니다.", kPage, 0, 0, true}},
      {"a redirect the engine will not follow leaves nothing shown",
       {Request(kPage), Start(), Fail(LoadFailure::kCancelled), Finish("")},
       {RS::kLoaded, "웹 엔진이 이 주소를 열지 않았습니다.", kPage}},
      {"a load cut off under the page shown before",
       {Request(kPage), Start(), Finish("http://h/old")},
       {RS::kLoaded, "웹 엔진이 이 주소를 열지 않았습니다.", kPage}},
      {"an earlier empty page committed late, then the address's own commit",
       {Request(kPage), Start(), Commit("about:blank", 0), Commit(kPage, 200), Finish(kPage)},
       {RS::kComplete, "", "", 0, 200}},
      {"the empty page itself asked for",
       {Request("about:blank"), Start(), Commit("about:blank", 0), Finish("about:blank")},
       {RS::kComplete, ""}},
      {"reports of the load a newer request replaced are not ours",
       {Request("http://h/old"), Start(), Request(kPage), Commit("http://h/old", 500),
        Fail(LoadFailure::kOther), Certificate(), Finish("http://h/old")},
       {RS::kLoading, ""}},
      {"a failure after the page finished is a later load's",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage), Fail(LoadFailure::kOther)},
       {RS::kComplete, "", "", 0, 200}},
      {"a held page that goes elsewhere by itself stays",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage), Hold(), Navigation(), Start()},
       {RS::kComplete, "", "", 1, 200, false, true}},
      {"a page not held that goes elsewhere starts loading again",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage), Navigation(), Start()},
       {RS::kLoading, "", "", 0, 200}},
      {"a page that sends itself to a download stays as it was",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage), Navigation(), Start(),
        Fail(LoadFailure::kDownload)},
       {RS::kComplete, "", "", 0, 200}},
      {"a hold never stops the load asked for",
       {Request(kPage), Hold(), Start(), Commit(kPage), Finish(kPage)},
       {RS::kComplete, "", "", 0, 200}},
      {"a new request forgets that the page was held",
       {Request(kPage), Start(), Finish(kPage), Hold(), Request("http://h/next"), Start()},
       {RS::kLoading, ""}},
      {"a navigation while loading is the load's own",
       {Request(kPage), Start(), Navigation()},
       {RS::kLoading, ""}},
      {"the process crashed while the page loaded",
       {Request(kPage), Start(), ProcessEnds(ProcessEnd::kCrashed)},
       {RS::kLoaded, kProcessGone, "the page process ended", 0, 0, false, false, true, true}},
      {"the process crashed after the page committed",
       {Request(kPage), Start(), Commit(kPage), ProcessEnds(ProcessEnd::kCrashed)},
       {RS::kLoaded, kProcessGone, "the page process ended", 0, 200, false, false, true, false}},
      {"over the memory limit after the page loaded",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage),
        ProcessEnds(ProcessEnd::kMemoryLimit)},
       {RS::kComplete, "페이지가 메모리를 너무 많이 써서 웹 엔진이 멈추게 했습니다.",
        "the page used too much memory", 0, 200, false, false, true}},
      {"a failed page keeps its own error when its process ends",
       {Request(kPage), Start(), Fail(LoadFailure::kOther), Finish(kPage),
        ProcessEnds(ProcessEnd::kEndedByProgram)},
       {RS::kLoaded, kProcessGone, "the page process ended", 0, 0, false, false, true}},
      {"resources in flight, one finished",
       {Request(kPage), Start(), ResourceStart(), ResourceStart(), ResourceFinish()},
       {RS::kLoading, "", "", 0, 0, false, false, false, false, 1}},
      {"more finished than started counts no lower than none",
       {Request(kPage), Start(), ResourceStart(), ResourceFinish(), ResourceFinish()},
       {RS::kLoading, ""}},
      {"the process's end drops what was in flight and the layout",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage), ResourceStart(), LaidOut(),
        ProcessEnds(ProcessEnd::kEndedByProgram)},
       {RS::kComplete, kProcessGone, "the page process ended", 0, 200, false, false, true}},
      {"a layout is kept until the next load starts",
       {Request(kPage), Start(), Commit(kPage), Finish(kPage), LaidOut()},
       {RS::kComplete, "", "", 0, 200, false, false, false, false, 0, true}},
      {"a load the page starts forgets the layout",
       {Request(kPage), Start(), Finish(kPage), LaidOut(), Start()},
       {RS::kLoading, ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Feed builds its own LoadState for each row, so rows can be added, moved or removed freely.
    const Seen seen = Feed(c.reports);
    EXPECT_EQ(seen.state, c.seen.state);
    EXPECT_EQ(seen.error, c.seen.error);
    // Under a file size limit the process's end says so after its reason.
    if (c.seen.error == kProcessGone) {
      // Cuts the detail to the expected length; one that is shorter than expected still fails.
      EXPECT_EQ(seen.detail.substr(0, c.seen.detail.size()), c.seen.detail);
    } else {
      EXPECT_EQ(seen.detail, c.seen.detail);
    }
    EXPECT_EQ(seen.stopped, c.seen.stopped);
    // The status outlives the load: a page that starts loading again, or whose process ended after
    // its commit, still reports 200.
    EXPECT_EQ(seen.status, c.seen.status);
    EXPECT_EQ(seen.empty_page, c.seen.empty_page);
    EXPECT_EQ(seen.leaving, c.seen.leaving);
    EXPECT_EQ(seen.gone, c.seen.gone);
    EXPECT_EQ(seen.gone_before_commit, c.seen.gone_before_commit);
    EXPECT_EQ(seen.in_flight, c.seen.in_flight);
    EXPECT_EQ(seen.laid_out, c.seen.laid_out);
    EXPECT_EQ(seen.cut_off, c.seen.cut_off);
  }
}

TEST(LoadStateTest, TheHttpStatusIsDescribedWithItsPhrase) {
  LoadState load("http://h/");
  // Stops the test here if the start is refused, as the commit below is meant for a load under
  // way.
  ASSERT_TRUE(load.Started());
  // Only the number is handed in, so the phrase has to come from LoadState's side.
  load.Committed("http://h/", 404);
  EXPECT_EQ(load.DescribeHttpStatus(), "HTTP 404 Not Found");
}

}  // namespace
}  // namespace tolvane
