#pragma once
// The codec's messages to the user: encoding a picture and replacing a file,
// one function for each failure (see base/Messages.h).

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// Encoding.
Error EmptyPictureForJpeg(long long width, long long height);
Error JpegQualityOutOfRange(int quality);
// libjpeg failed, or the rows handed to it were not a picture (`kind` says
// which: kEncode, kOutOfMemory or kInvalidArgument).
Error JpegEncodeFailed(ErrorKind kind, std::string detail);
// Longer than a JPEG file's longest side.
Error TooLargeForJpeg(long long width, long long height, std::string detail);
Error PngPictureWrong(long long width, long long height);
// zlib or libpng failed (`kind`: kEncode or kOutOfMemory).
Error PngEncodeFailed(ErrorKind kind, std::string detail);
Error WebpPictureWrong(long long width, long long height);
Error WebpQualityOutOfRange(int quality);
// Longer than a WebP picture's longest side.
Error TooLargeForWebp(long long width, long long height);
// libwebp failed (`kind`: kEncode or kOutOfMemory).
Error WebpEncodeFailed(ErrorKind kind, std::string detail);

// Replacing a file.
Error NothingToSave(std::string path);
Error NoFileName();
Error NoFolder(std::string detail);
// The folder is there but makes no files (/proc).
Error CannotCreateInFolder(std::string detail);
Error NoPermission(std::string detail);
Error FolderInTheWay(std::string detail);
Error SaveFailed(std::string detail);
Error WriteIncomplete(std::string detail);
// A device, FIFO or socket has the file's name.
Error NotAFile(std::string detail);

}  // namespace tolvane::messages
