#pragma once
// The window's texts and what it tells the user when a Save ends, each typed
// once (see base/Messages.h for the layers below).

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// The controls' and the save dialog's texts.
inline constexpr const char* kSaveLabel = "저장";
inline constexpr const char* kExitLabel = "종료";
inline constexpr const char* kCancelLabel = "취소";
inline constexpr const char* kSaveDialogTitle = "다른 이름으로 저장";
inline constexpr const char* kJpegFilterName = "Jpeg File(*.JPG)";
inline constexpr const char* kPngFilterName = "PNG 그림 (*.png)";
inline constexpr const char* kQualityPrefix = "JPG 품질 : ";
// What assistive technology calls the controls that show no text of their own.
inline constexpr const char* kAddressName = "주소";
inline constexpr const char* kProgressName = "저장 진행률";

// The save dialog was cancelled: no file name, no capture.
std::string NoFileChosen();
// The picture is in `fileName`. When the server answered the address with
// an error status (400 and above), `http_status` says which as the web view
// describes it ("HTTP 404 Not Found"), in one more line.
std::string Saved(const std::string& fileName, const std::string& http_status);
// The capture into `fileName` failed for `error`.
std::string NotSaved(const std::string& fileName, const Error& error);
// The web engine's sandboxed page process cannot reach the X display
// `display` the window is on: nothing can be captured there.
std::string DisplayOutOfEngineReach(const std::string& display);

}  // namespace tolvane::messages
