#pragma once
// One colour, eight bits a channel: what the skin's key colour, a picture's
// pixel and a test's expected colour are all written in.

#include <cstdint>
#include <ostream>

namespace tolvane {

struct Rgb {
  std::uint8_t r = 0;
  std::uint8_t g = 0;
  std::uint8_t b = 0;
  friend bool operator==(const Rgb&, const Rgb&) = default;
};

// "(r, g, b)", for test messages and logs.
inline std::ostream& operator<<(std::ostream& out, const Rgb& c) {
  return out << "(" << int{c.r} << ", " << int{c.g} << ", " << int{c.b} << ")";
}

}  // namespace tolvane
