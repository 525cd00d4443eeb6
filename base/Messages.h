#pragma once
// The base layer's messages to the user, one function for each failure, and
// the way every layer's messages write numbers and sizes.
//
// Each level of the program keeps its messages in a Messages.h of its own
// (base/, codec/, web_view/, capture/, app/, host/), all in this namespace:
// a failure's Korean sentence is typed once, where its function is.

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// 65500 -> "65,500".
std::string Grouped(long long n);
// "1050 x 3050 픽셀".
std::string SizeText(long long width, long long height);
// "1050 x 3050".
std::string SizeDetail(long long width, long long height);

// Work that ended because its wait was cancelled (the user ended it).
Error Cancelled();
// A picture of no width or no height.
Error PictureSizeZero(long long width, long long height);
// The memory for a picture of that size could not be had.
Error NoMemoryForPicture(long long width, long long height);
// A surface that is not a 32-bit picture.
Error PictureFormatWrong(std::string detail);

}  // namespace tolvane::messages
