#include "web_view/LoadState.h"

#include <glib.h>
#include <libsoup/soup.h>
#include <sys/resource.h>

#include "web_view/AddressText.h"
#include "web_view/Messages.h"

namespace tolvane {

LoadState::LoadState(std::string uri)
    : ready_state_(ReadyState::kLoading),
      requested_uri_(std::move(uri)),
      awaiting_start_(true),
      awaiting_commit_(true) {}

bool LoadState::Started() {
  if (!awaiting_start_ && held_) {
    // The page goes elsewhere by itself while it is being captured (a timer,
    // a script's click): what is captured is the page that loaded, so the
    // new load is stopped before it replaces it.
    return false;
  }
  // A load we did not ask for is one the page started itself.
  state_before_page_load_ =
      awaiting_start_ ? std::nullopt : std::optional<ReadyState>(ready_state_);
  awaiting_start_ = false;
  page_leaving_ = false;
  laid_out_at_.reset();
  ready_state_ = ReadyState::kLoading;
  error_.reset();
  return true;
}

bool LoadState::Committed(const std::string& shown_uri, int http_status) {
  // Reports of a load that a newer request replaced are not ours.
  if (awaiting_start_) return false;
  ready_state_ = ReadyState::kInteractive;
  http_status_ = http_status;
  // A commit that shows the empty page in place of the address may be an
  // earlier empty page's, cut off and committed late, with the address's own
  // commit still to come; whether the engine refused the address is known
  // once the load has finished.
  if (awaiting_commit_ && !ShowsEmptyPageInstead(shown_uri)) awaiting_commit_ = false;
  return true;
}

void LoadState::Finished(const std::string& shown_uri) {
  if (awaiting_start_ || error_) return;
  if (awaiting_commit_) {
    awaiting_commit_ = false;
    CheckCommitted(shown_uri);
    if (error_) return;
  }
  ready_state_ = ReadyState::kComplete;
}

void LoadState::Failed(LoadFailure failure, const std::string& uri, const std::string& reason) {
  // A load cancelled because another one replaced it is no failure of the
  // page; the newer load reports for itself.
  if (failure == LoadFailure::kCancelled || awaiting_start_) return;
  // A load the page started after its own had finished is not ours either.
  if (ready_state_ == ReadyState::kComplete) return;
  switch (failure) {
    case LoadFailure::kDownload:
      if (state_before_page_load_) {
        // The page sent itself to a download (a script clicked a link to
        // one), which is refused: the page stays as it was, as in a browser.
        ready_state_ = *state_before_page_load_;
        state_before_page_load_.reset();
        return;
      }
      error_ = messages::AddressIsDownload(AddressForMessage(uri));
      break;
    case LoadFailure::kCannotShow:
      // An unknown scheme ("foo://x") or an address the engine cannot parse.
      error_ = messages::AddressCannotShow(AddressForMessage(reason));
      break;
    case LoadFailure::kCutOff:
      connection_cut_off_ = true;
      error_ = messages::LoadFailed(AddressForMessage(reason));
      break;
    default:
      error_ = messages::LoadFailed(AddressForMessage(reason));
      break;
  }
  ready_state_ = ReadyState::kLoaded;
}

void LoadState::CertificateRefused(const std::string& problems) {
  if (awaiting_start_) return;
  error_ = messages::CertificateRefused(problems);
  ready_state_ = ReadyState::kLoaded;
}

void LoadState::ProcessEnded(ProcessEnd how) {
  process_gone_ = true;
  laid_out_at_.reset();
  memory_exceeded_ = how == ProcessEnd::kMemoryLimit;
  gone_before_commit_ = how == ProcessEnd::kCrashed && ready_state_ == ReadyState::kLoading;
  loads_in_flight_ = 0;
  if (ready_state_ != ReadyState::kComplete || !error_) error_ = EngineGone();
  if (ready_state_ != ReadyState::kComplete) ready_state_ = ReadyState::kLoaded;
}

void LoadState::NavigationRequested() {
  // The loaded page (or a frame in it) is about to go elsewhere.
  if (!awaiting_start_ && ready_state_ == ReadyState::kComplete) page_leaving_ = true;
}

void LoadState::ResourceStarted() {
  ++loads_in_flight_;
  ++loads_started_;
}

void LoadState::ResourceFinished() {
  if (loads_in_flight_ > 0) --loads_in_flight_;
}

std::string LoadState::DescribeHttpStatus() const {
  const char* phrase = soup_status_get_phrase(static_cast<guint>(http_status_));
  std::string text = "HTTP " + std::to_string(http_status_);
  if (phrase != nullptr && *phrase) text += std::string(" ") + phrase;
  return text;
}

Error LoadState::EngineGone() const {
  if (memory_exceeded_) {
    return messages::PageUsedTooMuchMemory();
  }
  // A file size limit (ulimit -f) is inherited by the page process, whose
  // drawing goes through memory files: it then ends at its first picture,
  // and that is the reason to give.
  rlimit file_size{};
  if (getrlimit(RLIMIT_FSIZE, &file_size) == 0 && file_size.rlim_cur != RLIM_INFINITY) {
    return messages::PageProcessEnded(
        "the page process ended: it cannot work under the file size limit (ulimit -f) of " +
        std::to_string(file_size.rlim_cur / 1024) + " KB it inherits");
  }
  return messages::PageProcessEnded("the page process ended");
}

bool LoadState::ShowsEmptyPageInstead(const std::string& shown_uri) const {
  return shown_uri == "about:blank" && requested_uri_.rfind("about:", 0) != 0;
}

void LoadState::CheckCommitted(const std::string& shown_uri) {
  // The load finished and the address was never shown. An address the engine
  // will not fetch (a port it keeps closed, such as 1 or 25) does not fail:
  // the engine quietly shows an empty page instead. A redirect to an address
  // it will not follow (one of its own pages) is cut off, and the view shows
  // nothing, or still what it showed. Either way the page is not what the
  // user asked for, so the load counts as failed.
  if (requested_uri_.rfind("about:", 0) == 0) return;
  int port = 0;
  if (ShowsEmptyPageInstead(shown_uri)) {
    ended_on_empty_page_ = true;
    if (GUri* parsed = g_uri_parse(requested_uri_.c_str(), G_URI_FLAGS_PARSE_RELAXED, nullptr)) {
      port = g_uri_get_port(parsed);
      g_uri_unref(parsed);
    }
  }
  error_ = messages::AddressNotOpened(port, AddressForMessage(requested_uri_));
  ready_state_ = ReadyState::kLoaded;
}

}  // namespace tolvane
