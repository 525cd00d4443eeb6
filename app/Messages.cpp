/*
 * Joins the Korean texts shown when a Save ends with the values they report; a finished and a
 * failed Save both open with the file-name line.
 */
#include "app/Messages.h"

namespace tolvane::messages {
namespace {

// The first line of the message a Save ends with.
std::string FileLine(const std::string& fileName) { return "파일명 : " + fileName + "\r\n"; }

}  // namespace

std::string NoFileChosen() { return "저장 파일명을 지정하셔야 합니다."; }

std::string Saved(const std::string& fileName, const std::string& http_status) {
  std::string text = FileLine(fileName) + "저장이 완료되었습니다.";
  // An empty status adds nothing; "HTTP 404 Not Found" gives the message a third line.
  if (!http_status.empty()) text += "\r\n서버가 오류로 응답했습니다: " + http_status;
  return text;
}

std::string NotSaved(const std::string& fileName, const Error& error) {
  return FileLine(fileName) + "저장하지 못했습니다. " + error.Describe();
}

std::string DisplayOutOfEngineReach(const std::string& display) {
  return "웹 엔진이 샌드박스 안에서 화면 " + display +
         "에 연결할 수 없어 페이지를 저장할 수 없습니다.\r\n(이 화면의 소켓이 /tmp/.X11-unix에 "
         "없습니다.)";
}

}  // namespace tolvane::messages
