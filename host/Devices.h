#pragma once
// The phones and tablets --device names: the viewport a page sees on each,
// its device pixels per CSS pixel, its browser's User-Agent, and whether it
// is a touch device that lays pages out as a phone's browser does (a page
// without a meta viewport for the device's width gets 980 CSS pixels).

#include <span>
#include <string>
#include <string_view>

namespace tolvane::cli {

struct Device {
  const char* name;   // as --device takes it: lower case, words joined by '-'
  const char* label;  // as the maker names it
  int width;          // CSS pixels, portrait
  int height;
  int scale;    // device pixels per CSS pixel, a whole number as the toolkit draws
  bool mobile;  // the meta viewport decides the layout width, touch events are there
  const char* user_agent;
};

std::span<const Device> Devices();

// The device `name` names: case and spaces do not matter ("iPhone 15" is
// iphone-15); null when there is none.
const Device* FindDevice(std::string_view name);

// One line per device, for --list-devices: name, size, scale, label.
std::string DeviceListText();

}  // namespace tolvane::cli
