// tolvane-xshot OUT.png [X Y W H]: saves a PNG of the X root window of
// $DISPLAY, or of that rectangle of it. Tests use it to look at what the real
// window put on the (virtual) screen.
#include <gdk/gdk.h>

#include <charconv>
#include <cstdio>
#include <optional>
#include <string_view>

#include "base/GObjectPtr.h"

namespace {

std::optional<int> ParseInt(std::string_view text) {
  int value = 0;
  auto [ptr, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || ptr != text.data() + text.size()) return std::nullopt;
  return value;
}

int Usage(const char* program) {
  std::fprintf(stderr, "usage: %s OUT.png [X Y WIDTH HEIGHT]\n", program);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2 && argc != 6) return Usage(argv[0]);
  const char* out = argv[1];

  gdk_set_allowed_backends("x11");
  if (!gdk_init_check(nullptr, nullptr)) {
    std::fprintf(stderr, "%s: cannot open the X display\n", argv[0]);
    return 1;
  }
  GdkWindow* root = gdk_get_default_root_window();
  int x = 0;
  int y = 0;
  int width = gdk_window_get_width(root);
  int height = gdk_window_get_height(root);
  if (argc == 6) {
    const std::optional<int> values[4] = {ParseInt(argv[2]), ParseInt(argv[3]), ParseInt(argv[4]),
                                          ParseInt(argv[5])};
    for (const auto& v : values) {
      if (!v) return Usage(argv[0]);
    }
    x = *values[0];
    y = *values[1];
    width = *values[2];
    height = *values[3];
    if (x < 0 || y < 0 || width <= 0 || height <= 0 || x + width > gdk_window_get_width(root) ||
        y + height > gdk_window_get_height(root)) {
      std::fprintf(stderr, "%s: the rectangle is not inside the %dx%d screen\n", argv[0],
                   gdk_window_get_width(root), gdk_window_get_height(root));
      return 2;
    }
  }

  const tolvane::GObjectPtr<GdkPixbuf> picture(
      gdk_pixbuf_get_from_window(root, x, y, width, height));
  if (!picture) {
    std::fprintf(stderr, "%s: cannot read the screen\n", argv[0]);
    return 1;
  }
  GError* error = nullptr;
  if (!gdk_pixbuf_save(picture.get(), out, "png", &error, nullptr)) {
    const tolvane::GErrorPtr owned(error);
    std::fprintf(stderr, "%s: cannot write %s: %s\n", argv[0], out, owned->message);
    return 1;
  }
  return 0;
}
