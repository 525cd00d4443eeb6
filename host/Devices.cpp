/*
 * Answers from one constant table: the lookup folds what the user typed into the spelling of the
 * table's names and compares exactly, and the listing prints the rows in table order. The rows
 * live as long as the program, so a pointer or span handed out stays valid and nobody frees it.
 */
#include "host/Devices.h"

#include <glib.h>

#include <array>
#include <cstdio>

namespace tolvane::cli {
namespace {

// Shared by the iPhone rows: they differ in size and scale, not in what their browser sends.
constexpr const char* kIphoneAgent =
    "Mozilla/5.0 (iPhone; CPU iPhone OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like "
    "Gecko) Version/17.5 Mobile/15E148 Safari/604.1";
constexpr const char* kIpadAgent =
    "Mozilla/5.0 (iPad; CPU OS 17_5 like Mac OS X) AppleWebKit/605.1.15 (KHTML, like Gecko) "
    "Version/17.5 Mobile/15E148 Safari/604.1";

// Sizes as the makers' browsers report them (screen.width and height in CSS
// pixels, portrait); the scale is the device's own where it is whole.
constexpr std::array kDevices = {
    Device{"iphone-se", "iPhone SE (3rd generation)", 375, 667, 2, true, kIphoneAgent},
    Device{"iphone-15", "iPhone 15", 393, 852, 3, true, kIphoneAgent},
    Device{"iphone-15-pro-max", "iPhone 15 Pro Max", 430, 932, 3, true, kIphoneAgent},
    Device{"galaxy-s23", "Samsung Galaxy S23", 360, 780, 3, true,
           "Mozilla/5.0 (Linux; Android 14; SM-S911B) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/124.0.0.0 Mobile Safari/537.36"},
    Device{"ipad", "iPad (10th generation)", 820, 1180, 2, true, kIpadAgent},
    Device{"ipad-pro-13", "iPad Pro 12.9-inch", 1024, 1366, 2, true, kIpadAgent},
    Device{"galaxy-tab-s9", "Samsung Galaxy Tab S9", 800, 1280, 2, true,
           "Mozilla/5.0 (Linux; Android 14; SM-X710) AppleWebKit/537.36 (KHTML, like Gecko) "
           "Chrome/124.0.0.0 Safari/537.36"},
};

}  // namespace

std::span<const Device> Devices() { return kDevices; }

const Device* FindDevice(std::string_view name) {
  std::string wanted;
  // Only ASCII letters are lowered, whatever the locale, and each space becomes one '-': "iPad Pro
  // 13" gives ipad-pro-13.
  for (const char c : name) wanted += c == ' ' ? '-' : g_ascii_tolower(c);
  for (const Device& device : kDevices) {
    if (wanted == device.name) return &device;
  }
  return nullptr;
}

std::string DeviceListText() {
  std::string text;
  for (const Device& device : kDevices) {
    // Today's rows take well under 160 bytes; snprintf would cut a longer label and lose the
    // newline with it.
    char line[160];
    std::snprintf(line, sizeof line, "%-18s %4d x %-4d  scale %d  %s\n", device.name, device.width,
                  device.height, device.scale, device.label);
    text += line;
  }
  return text;
}

}  // namespace tolvane::cli
