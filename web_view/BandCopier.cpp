#include "web_view/BandCopier.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

#include "web_view/Messages.h"

namespace tolvane {

template <typename Task>
void BandCopier::Run(Task task) {
  try {
    threads_.emplace_back(task);
  } catch (const std::system_error&) {
    task();
  }
}

BandCopier::BandCopier(PageBitmap& picture) : picture_(picture) {
  Run([this] { picture_.Prefault(); });
}

Status BandCopier::Start(PageBitmap band, int from_x, int from_row, int cols, int rows, int to_x,
                         int to_row) {
  if (from_x < 0 || from_x + cols > band.width() || to_x < 0 || to_x + cols > picture_.width() ||
      from_row < 0 || from_row + rows > band.height() || to_row + rows > picture_.height()) {
    return messages::DrawFailed("band is " + std::to_string(band.width()) + " x " +
                                std::to_string(band.height()));
  }
  const size_t bytes = 4 * static_cast<size_t>(cols);
  const size_t from_byte = 4 * static_cast<size_t>(from_x);
  const size_t to_byte = 4 * static_cast<size_t>(to_x);
  const int part = (rows + kParts - 1) / kParts;
  for (int first = 0; first < rows; first += part) {
    const int count = std::min(part, rows - first);
    Run([=, this] {
      for (int y = 0; y < count; ++y) {
        std::memcpy(picture_.Row(to_row + first + y) + to_byte,
                    band.Row(from_row + first + y) + from_byte, bytes);
      }
    });
  }
  return Ok{};
}

void BandCopier::Wait() {
  for (std::thread& thread : threads_) thread.join();
  threads_.clear();
}

}  // namespace tolvane
