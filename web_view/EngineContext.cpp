#include "web_view/EngineContext.h"

#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cstring>
#include <memory>

#include "web_view/Sandbox.h"

namespace tolvane {
namespace {

// How often a page process looks at its own memory. A page that allocates
// in a loop grows by about 1.3 GB a second; the engine's own default (30 s)
// let one reach 8 GB before anything reacted.
constexpr double kMemoryPollSeconds = 0.5;

void RefuseDownload(WebKitWebContext*, WebKitDownload* download, gpointer) {
  // A page that asks for a download gets nothing: the program writes no file
  // but the one the user chose.
  webkit_download_cancel(download);
}

struct MemoryPressureSettingsDeleter {
  void operator()(WebKitMemoryPressureSettings* s) const {
    webkit_memory_pressure_settings_free(s);
  }
};

// The page process releases what it can from half the limit on, harder from
// 80 %, and is ended at the limit; the engine reports that as
// WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT.
std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsDeleter> MemorySettings(
    std::size_t limit_mb) {
  std::unique_ptr<WebKitMemoryPressureSettings, MemoryPressureSettingsDeleter> settings(
      webkit_memory_pressure_settings_new());
  webkit_memory_pressure_settings_set_memory_limit(settings.get(), static_cast<guint>(limit_mb));
  // Set in this order: each threshold is checked against the others.
  webkit_memory_pressure_settings_set_kill_threshold(settings.get(), 1.0);
  webkit_memory_pressure_settings_set_strict_threshold(settings.get(), 0.8);
  webkit_memory_pressure_settings_set_conservative_threshold(settings.get(), 0.5);
  webkit_memory_pressure_settings_set_poll_interval(settings.get(), kMemoryPollSeconds);
  return settings;
}

// Sets `name` to `value` unless it has that value already: after the first
// context nothing writes the environment again, which other threads may be
// reading.
void SetEnvironment(const char* name, const char* value) {
  const char* now = g_getenv(name);
  if (now == nullptr || std::strcmp(now, value) != 0) g_setenv(name, value, TRUE);
}

// The graphics driver keeps compiled shaders in ~/.cache/mesa_shader_cache
// and GSettings' dconf back-end notes itself in ~/.cache/dconf; the program
// keeps nothing on disk. Set before the engine loads the driver, for this
// process and the page processes it starts.
void KeepCachesOffDisk() {
  SetEnvironment("MESA_SHADER_CACHE_DISABLE", "true");
  SetEnvironment("MESA_GLSL_CACHE_DISABLE", "true");
  SetEnvironment("GSETTINGS_BACKEND", "memory");
}

// Done once before main, while no thread runs yet: setenv is not safe while
// other threads (the toolkit's D-Bus and accessibility threads) read the
// environment. The call in CreateEngineContext then finds nothing to change.
const bool kCachesOffDiskBeforeMain = (KeepCachesOffDisk(), true);

}  // namespace

std::size_t DefaultMemoryLimitMb() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGESIZE);
  constexpr std::size_t kFloorMb = 1024;
  if (pages <= 0 || page_size <= 0) return kFloorMb;
  const std::size_t total_mb =
      static_cast<std::size_t>(pages) / (1024 * 1024 / static_cast<std::size_t>(page_size));
  return std::max(kFloorMb, total_mb / 4);
}

std::size_t EffectiveMemoryLimitMb(const EngineOptions& options) {
  return options.memory_limit_mb == 0 ? DefaultMemoryLimitMb() : options.memory_limit_mb;
}

std::vector<std::string> EnvironmentLanguages() {
  std::vector<std::string> languages;
  for (const char* const* name = g_get_language_names(); *name != nullptr; ++name) {
    std::string tag = *name;
    // "ko_KR.UTF-8" and "sr@latin" come besides "ko_KR" and "sr": only the
    // plain names are language tags.
    if (tag == "C" || tag == "POSIX" || tag.find_first_of(".@") != std::string::npos) continue;
    std::replace(tag.begin(), tag.end(), '_', '-');
    if (std::find(languages.begin(), languages.end(), tag) == languages.end()) {
      languages.push_back(tag);
    }
  }
  if (languages.empty()) languages.push_back("en-US");
  return languages;
}

GObjectPtr<WebKitWebContext> CreateEngineContext(const EngineOptions& options) {
  KeepCachesOffDisk();
  RemoveStaleSandboxLeftovers();
  // Ephemeral: cookies, caches and storage live in memory and die with the
  // context (WebView also clears them before every capture).
  GObjectPtr<WebKitWebsiteDataManager> data(webkit_website_data_manager_new_ephemeral());
  webkit_website_data_manager_set_tls_errors_policy(data.get(), WEBKIT_TLS_ERRORS_POLICY_FAIL);
  const auto memory = MemorySettings(EffectiveMemoryLimitMb(options));
  GObjectPtr<WebKitWebContext> context(
      WEBKIT_WEB_CONTEXT(g_object_new(WEBKIT_TYPE_WEB_CONTEXT, "website-data-manager", data.get(),
                                      "memory-pressure-settings", memory.get(), nullptr)));
  webkit_web_context_set_cache_model(context.get(), WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  // The engine would tell pages "C" under the C locale.
  std::vector<const char*> languages;
  const std::vector<std::string> own = EnvironmentLanguages();
  for (const std::string& language : own) languages.push_back(language.c_str());
  languages.push_back(nullptr);
  webkit_web_context_set_preferred_languages(context.get(), languages.data());
  if (SandboxAvailable()) webkit_web_context_set_sandbox_enabled(context.get(), TRUE);
  g_signal_connect(context.get(), "download-started", G_CALLBACK(RefuseDownload), nullptr);
  return context;
}

namespace {

// The engine's features a capture turns off:
// - ServiceWorkers: a worker one page registers answers later pages of its
//   site from the engine's memory, and clearing the website data between
//   captures did not stop a registered worker from answering the next page
//   (WebKitGTK 2.50). A capture loses nothing by it: pages load from the
//   network as on a first visit.
// - LargeImageAsyncDecoding: a large picture (a section's 1900 x 1100
//   background photograph) that is not decoded when the view is drawn is
//   drawn as nothing and decoded in the background, so the snapshot lacked
//   it in some runs and had it in others, whatever was decoded beforehand.
//   Drawn with its decoding instead, it is in every picture.
constexpr const char* kFeaturesOff[] = {"ServiceWorkers", "LargeImageAsyncDecoding"};

void DisableFeatures(WebKitSettings* settings) {
  WebKitFeatureList* features = webkit_settings_get_all_features();
  for (gsize i = 0; i < webkit_feature_list_get_length(features); ++i) {
    WebKitFeature* feature = webkit_feature_list_get(features, i);
    const char* id = webkit_feature_get_identifier(feature);
    for (const char* off : kFeaturesOff) {
      if (std::strcmp(id, off) == 0) webkit_settings_set_feature_enabled(settings, feature, FALSE);
    }
  }
  webkit_feature_list_unref(features);
}

}  // namespace

GObjectPtr<WebKitSettings> CreateEngineSettings() {
  GObjectPtr<WebKitSettings> settings(webkit_settings_new_with_settings(
      "enable-javascript", TRUE, "javascript-can-open-windows-automatically", FALSE,
      "javascript-can-access-clipboard", FALSE, "enable-developer-extras", FALSE,
      "enable-page-cache", FALSE, "enable-smooth-scrolling", FALSE, "enable-webaudio", FALSE,
      "enable-media-stream", FALSE, "enable-webrtc", FALSE, "media-playback-requires-user-gesture",
      TRUE, "enable-write-console-messages-to-stdout", FALSE,
      // A canvas drawn on the GPU (here the GL driver's software renderer)
      // came out with its edges' anti-aliasing depending on what the canvas
      // drew before: a chart that animates its first drawing differed by a
      // pixel or two between runs at the same last frame. Drawn by the CPU,
      // the same drawing gives the same pixels every time.
      "enable-2d-canvas-acceleration", FALSE, nullptr));
  DisableFeatures(settings.get());
  return settings;
}

}  // namespace tolvane
