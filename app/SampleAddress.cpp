/*
 * Finds the sample page from the running executable's own path, so the working directory plays no
 * part, and falls back to a blank page.
 */
#include "app/SampleAddress.h"

#include <glib.h>

#include "base/GObjectPtr.h"

namespace tolvane {

std::string SampleAddress() {
  GCharPtr exe(g_file_read_link("/proc/self/exe", nullptr));
  if (exe) {
    GCharPtr bin_dir(g_path_get_dirname(exe.get()));
    GCharPtr page(
        g_build_filename(bin_dir.get(), "..", "share", "tolvane", "sample.html", nullptr));
    // Folds the "..": /usr/bin/../share becomes /usr/share.
    GCharPtr canonical(g_canonicalize_filename(page.get(), nullptr));
    if (g_file_test(canonical.get(), G_FILE_TEST_IS_REGULAR)) {
      GCharPtr uri(g_filename_to_uri(canonical.get(), nullptr, nullptr));
      if (uri) return uri.get();
    }
  }
  return "about:blank";
}

}  // namespace tolvane
