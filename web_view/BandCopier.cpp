#include "web_view/BandCopier.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <system_error>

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

Status BandCopier::Start(PageBitmap band, int from_row, int rows, int to_row) {
  if (band.width() != picture_.width() || from_row < 0 || from_row + rows > band.height() ||
      to_row + rows > picture_.height()) {
    return MakeError(
        ErrorKind::kEngine, "페이지를 그리지 못했습니다.",
        "band is " + std::to_string(band.width()) + " x " + std::to_string(band.height()));
  }
  const int part = (rows + kParts - 1) / kParts;
  for (int first = 0; first < rows; first += part) {
    const int count = std::min(part, rows - first);
    Run([this, band, from = from_row + first, to = to_row + first, count] {
      for (int y = 0; y < count; ++y) {
        std::memcpy(picture_.Row(to + y), band.Row(from + y), picture_.stride());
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
