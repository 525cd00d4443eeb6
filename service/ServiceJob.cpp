#include "service/ServiceJob.h"

#include <glib.h>

#include <optional>
#include <set>

#include "base/GObjectPtr.h"
#include "host/BackgroundWriter.h"
#include "host/CaptureSetup.h"
#include "web_view/WebView.h"

namespace tolvane::cli {
namespace {

std::string Unescape(std::string text) {
  for (char& c : text) {
    if (c == '+') c = ' ';
  }
  GCharPtr plain(g_uri_unescape_string(text.c_str(), nullptr));
  return plain ? plain.get() : text;
}

Error Usage(std::string line) { return MakeError(ErrorKind::kInvalidArgument, std::move(line)); }

// A request that names an engine-wide option must name the service's value.
Status CheckEngineWide(const std::set<std::string>& given, const Options& asked,
                       const Options& service) {
  auto differs = [&](const char* name, bool same) -> Status {
    if (given.count(name) == 0 || same) return Ok{};
    return Usage(std::string(name) +
                 " is the same for every request: the service's own (its command line's --" + name +
                 ")");
  };
  // A device brings its scale, which is the service's too.
  const bool same_scale = EffectiveScale(asked) == EffectiveScale(service);
  TOLVANE_TRY(differs("scale", same_scale));
  TOLVANE_TRY(differs("device", same_scale));
  TOLVANE_TRY(differs("color-scheme", asked.page.color_scheme == service.page.color_scheme));
  TOLVANE_TRY(differs("header", asked.page.headers == service.page.headers));
  TOLVANE_TRY(differs("memory-limit", asked.memory_limit_mb == service.memory_limit_mb));
  return Ok{};
}

}  // namespace

QueryPairs ParseQuery(const std::string& query) {
  QueryPairs pairs;
  std::size_t start = 0;
  while (start <= query.size()) {
    const std::size_t end = std::min(query.find('&', start), query.size());
    const std::string part = query.substr(start, end - start);
    if (!part.empty()) {
      const std::size_t eq = part.find('=');
      pairs.emplace_back(Unescape(part.substr(0, eq)),
                         eq == std::string::npos ? "" : Unescape(part.substr(eq + 1)));
    }
    start = end + 1;
  }
  return pairs;
}

Result<ServiceJob> ServiceJobFromQuery(const QueryPairs& query, const Options& service,
                                       std::shared_ptr<const std::string> html) {
  QueryPairs pairs;
  std::set<std::string> given;
  std::optional<std::string> url;
  for (const auto& pair : query) {
    // A request names no file of the service's machine to be read.
    if (const auto option = FindOptionName(pair.first); option && option->reads_file) {
      return Usage(pair.first + " reads a file of the service's machine: a request cannot give it");
    }
    if (pair.first != "url") {
      pairs.push_back(pair);
      given.insert(pair.first);
    } else if (url) {
      return Usage("url is given twice");
    } else {
      url = pair.second;
    }
  }
  if (html && url) return Usage("url or html, not both");
  if (!html && (!url || url->empty())) {
    return Usage("no url parameter: GET /capture?url=URL&OPTION=VALUE...");
  }
  // The HTML's base address is checked with the HTML in place.
  QueryPairs base;
  if (html) {
    std::erase_if(pairs, [&base](const auto& pair) {
      if (pair.first != "base-url") return false;
      base.push_back(pair);
      return true;
    });
  }
  Options asked = TOLVANE_TRY(OptionsFromPairs(pairs));
  if (html) {
    asked.html = std::move(html);
    for (const auto& [name, value] : base) TOLVANE_TRY(ApplyOption(asked, name, value));
    TOLVANE_TRY(CheckOptionsTogether(asked));
    // The page's address: what its relative links resolve against, and
    // what the host policy and the file rule are held to. Never the
    // service's own folder.
    url = asked.base_url.empty() ? "about:blank" : asked.base_url;
  } else if (!asked.base_url.empty()) {
    return Usage("base-url goes with html");
  }
  TOLVANE_TRY(CheckEngineWide(given, asked, service));
  // The service's user agent is the default of requests that name none (a
  // device names its own).
  if (asked.page.user_agent.empty() && asked.page.device.empty()) {
    asked.page.user_agent = service.page.user_agent;
  }
  // A request holds a view for as long as it asks: the operator sets how
  // long that may be.
  const int most = service.max_timeout_seconds;
  if (asked.timeout_seconds > most || asked.page.delay_ms > most * 1000) {
    return Usage(std::string(asked.timeout_seconds > most ? "timeout" : "delay") + ": at most " +
                 std::to_string(most) + " s on this service (its --max-timeout)");
  }
  asked.page.scale = service.page.scale;
  asked.page.color_scheme = service.page.color_scheme;
  asked.page.headers = service.page.headers;
  asked.memory_limit_mb = service.memory_limit_mb;
  const OutputFormat format = TOLVANE_TRY(FormatForJob(asked, "-"));

  ServiceJob job;
  job.url = *url;
  auto options = std::make_shared<const Options>(std::move(asked));
  job.options = options;
  job.capture = ToCaptureOptions(*options);
  job.capture.max_side = MaxSideFor(format);
  job.format = format;
  job.content_type = format == OutputFormat::kPng    ? "image/png"
                     : format == OutputFormat::kWebp ? "image/webp"
                                                     : "image/jpeg";
  // The user agent is the view's own setting: set for this request, and the
  // service's given back after it.
  const std::string agent =
      options->page.user_agent.empty() ? service.page.user_agent : options->page.user_agent;
  const std::string own_agent = service.page.user_agent;
  job.set_up = [agent](WebView& view) { view.settings().SetUserAgent(agent); };
  job.tear_down = [own_agent](WebView& view) { view.settings().SetUserAgent(own_agent); };
  return job;
}

std::string PerRequestOptionsGiven(const Options& service) {
  std::string names;
  for (const std::string& name : service.given) {
    const auto option = FindOptionName(name);
    // The user agent given here is the default of requests that send none.
    if (!option || option->scope != OptionScope::kPage || name == "user-agent") continue;
    names += (names.empty() ? "--" : ", --") + name;
  }
  if (names.empty()) return {};
  return names +
         ": with --serve each request gives these as query parameters "
         "(/capture?url=URL&quality=90...); the service's command line takes only "
         "--scale, --color-scheme, --header, --user-agent and --memory-limit, for every "
         "request";
}

}  // namespace tolvane::cli
