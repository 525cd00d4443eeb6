/*
 * Builds the error for an unreadable bitmap, with `why` as detail.
 */
#include "platform/Messages.h"

namespace tolvane::messages {

Error BitmapUnreadable(std::string why) {
  return MakeError(ErrorKind::kInvalidArgument, "그림 파일을 읽을 수 없습니다.", std::move(why));
}

}  // namespace tolvane::messages
