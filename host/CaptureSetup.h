#pragma once
// How the command's options become a capture: the engine settings of a view,
// the steps on the loaded page, and the capture's own options. The command
// and the capture service (service/CaptureService.h) both capture this way, so
// the same options give the same bytes.

#include "base/Result.h"
#include "capture/PageCapture.h"
#include "host/CommandLine.h"
#include "web_view/EngineOptions.h"

namespace tolvane {
class WebView;
}

namespace tolvane::cli {

// The engine's options (the page process's memory limit).
EngineOptions EngineOptionsFor(const Options& options);

// The page options that are engine settings, set once before the first load.
void SetUpView(WebView& view, const PageOptions& page);

// The page options that are the view's settings, set for each page before
// its load (every one of them, so nothing of the page before stays): the
// user agent, cookies (those of --cookie for `address`'s host), credentials,
// certificates, languages, touch and background. Fails for a
// cookie the page cannot have.
Status SetUpPage(WebView& view, const Options& options, const std::string& address);

// The page options that act on the loaded page, in the order --help lists
// them; run by the capture after the load and before measuring. A phone's
// view first takes the width the page's meta viewport asks for.
Status PreparePage(WebView& view, const Options& options);

// The capture `options` ask for; its set-up and prepare steps refer to
// `options`, which must outlive it.
CaptureOptions ToCaptureOptions(const Options& options);

}  // namespace tolvane::cli
