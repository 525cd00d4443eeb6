#pragma once
// The state of the view's load, as a value: what the engine has reported of
// the page asked for, and what that means for a capture. Each of the
// engine's reports has its handler here (ViewSignals calls them); nothing
// here touches the engine, so a test can feed it any sequence of reports.

#include <optional>
#include <string>
#include <utility>

#include "base/Result.h"

namespace tolvane {

// The states a load passes through; kComplete means the document and its body
// can be scripted and measured.
enum class ReadyState {
  kUninitialized = 0,
  kLoading = 1,
  kLoaded = 2,
  kInteractive = 3,
  kComplete = 4
};

// Why the engine says a load failed.
enum class LoadFailure {
  kCancelled,   // another load replaced it
  kDownload,    // the address is a file to download, which is refused
  kCannotShow,  // an address the engine cannot show (an unknown scheme)
  kCutOff,      // the engine's network layer gave the connection up on its own
  kOther,       // the network's or the server's failure
};

// Why the page's process ended.
enum class ProcessEnd { kCrashed, kMemoryLimit, kEndedByProgram };

class LoadState {
 public:
  // No load asked for yet.
  LoadState() = default;
  // A load of `uri` asked for, and not yet started: nothing of an earlier
  // page is kept.
  explicit LoadState(std::string uri);

  // --- The engine's reports -------------------------------------------------

  // A load started: the one asked for, or one the page started itself.
  // False when the page is held (Hold) and this load must be stopped.
  bool Started();
  // The load committed, showing `shown_uri` with that HTTP status (0: none).
  // False when the report was not the current load's (one a newer request
  // replaced).
  bool Committed(const std::string& shown_uri, int http_status);
  // The load finished, showing `shown_uri`.
  void Finished(const std::string& shown_uri);
  // The load of `uri` failed for `reason` (the engine's words).
  void Failed(LoadFailure failure, const std::string& uri, const std::string& reason);
  // The page's certificate was refused; `problems` names what was wrong.
  void CertificateRefused(const std::string& problems);
  // The load committed although its certificate did not verify (the view
  // lets such errors through); `problems` names what was wrong.
  void CertificateLetThrough(std::string problems) { certificate_problems_ = std::move(problems); }
  // The page's process ended.
  void ProcessEnded(ProcessEnd how);
  // The loaded page, or a frame in it, asks to go elsewhere.
  void NavigationRequested();
  // A resource of the page started, or ended, loading.
  void ResourceStarted();
  void ResourceFinished();

  // --- What the program does to the page --------------------------------------

  // From now on, a load the page starts by itself is stopped (Started).
  void Hold() { held_ = true; }
  // The program has ended the page's process.
  void Abandoned() { process_gone_ = true; }
  // The page has been laid out at width x height.
  void NoteLaidOut(int width, int height) { laid_out_at_ = std::make_pair(width, height); }

  // --- What it tells ----------------------------------------------------------

  // kComplete only once the load has finished without failure; a failed
  // load stays below it and error() tells why.
  ReadyState ready_state() const { return ready_state_; }
  const std::optional<Error>& error() const { return error_; }
  // The address asked for.
  const std::string& requested_uri() const { return requested_uri_; }
  // The loaded page, or a frame in it, has asked to go elsewhere and that
  // load has not started yet.
  bool page_leaving() const { return page_leaving_; }
  // The load ended on the engine's empty page instead of the address (a
  // port the engine keeps closed; or, rarely, an empty page that an earlier
  // load left pending and that the engine committed in its place).
  bool ended_on_empty_page() const { return ended_on_empty_page_; }
  // The load failed because the engine gave up the connection it had opened
  // for it ahead of the load, which says nothing of the page: a load asked
  // again opens its own.
  bool connection_cut_off() const { return connection_cut_off_; }
  // The HTTP status of the main document's response, once the load has
  // committed; 0 when there was none (a file, a load that failed).
  int http_status() const { return http_status_; }
  // "HTTP 404 Not Found" for http_status().
  std::string DescribeHttpStatus() const;
  // What was wrong with the certificate of a page shown all the same; empty
  // when it verified, or for no https.
  const std::string& certificate_problems() const { return certificate_problems_; }
  // The page's process has ended (or was ended); calls into it fail.
  bool process_gone() const { return process_gone_; }
  // The process crashed while the page loaded, before it was shown.
  bool gone_before_commit() const { return gone_before_commit_; }
  // The error for calls into a page whose process has ended.
  Error EngineGone() const;
  // Loads of the page's resources started and not ended, and started in all.
  int loads_in_flight() const { return loads_in_flight_; }
  int loads_started() const { return loads_started_; }
  // The size the page was last seen laid out at; a size change to it again
  // has nothing to wait for.
  const std::optional<std::pair<int, int>>& laid_out_at() const { return laid_out_at_; }

 private:
  // The view shows the empty page although another address was asked for.
  bool ShowsEmptyPageInstead(const std::string& shown_uri) const;
  // Fails a load that finished without showing the address.
  void CheckCommitted(const std::string& shown_uri);

  ReadyState ready_state_ = ReadyState::kUninitialized;
  std::optional<Error> error_;
  std::string requested_uri_;
  // The load asked for has not started: reports until then are an earlier load's.
  bool awaiting_start_ = false;
  // The address asked for has not been shown yet.
  bool awaiting_commit_ = false;
  bool ended_on_empty_page_ = false;
  bool connection_cut_off_ = false;
  bool held_ = false;
  bool page_leaving_ = false;
  // The state before the load the page started itself, while it runs.
  std::optional<ReadyState> state_before_page_load_;
  int http_status_ = 0;
  std::string certificate_problems_;
  bool process_gone_ = false;
  // The page process was ended for going over the memory limit.
  bool memory_exceeded_ = false;
  bool gone_before_commit_ = false;
  int loads_in_flight_ = 0;
  int loads_started_ = 0;
  std::optional<std::pair<int, int>> laid_out_at_;
};

}  // namespace tolvane
