#include "host/Messages.h"

namespace tolvane::messages {

Error StandardOutputFailed(std::string detail) {
  return MakeError(ErrorKind::kWrite, "표준 출력에 쓰지 못했습니다.", std::move(detail));
}

}  // namespace tolvane::messages
