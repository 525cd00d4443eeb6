/*
 * Talks plain HTTP/1.0 to a server on the loopback address over one blocking socket per request.
 * HttpRequest writes the whole request, reads until the peer closes, and only then splits the
 * reply into status, headers and body. HttpGet and the polling WaitForLoad both go through it.
 */
#include "tests/support/ServiceProcess.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace tolvane::test {

using Clock = std::chrono::steady_clock;

HttpReply HttpGet(int port, const std::string& target) { return HttpRequest(port, "GET", target); }

HttpReply HttpRequest(int port, const std::string& method, const std::string& target,
                      const std::vector<std::string>& headers, const std::string& body) {
  HttpReply reply;
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  timeval limit{120, 0};
  // The 120 s bound each recv, not the whole reply. A timeout returns -1 and ends the read loop as
  // a close does, so what has arrived is still parsed.
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    reply.error = "cannot connect";
    close(fd);
    return reply;
  }
  std::string request = method + " " + target + " HTTP/1.0\r\nHost: 127.0.0.1\r\n";
  for (const std::string& header : headers) request += header + "\r\n";
  // A caller that names a transfer encoding frames the body itself, and a Content-Length would
  // contradict it.
  const bool chunked = std::any_of(headers.begin(), headers.end(), [](const std::string& h) {
    return h.rfind("Transfer-Encoding:", 0) == 0;
  });
  if (!body.empty() && !chunked) {
    request += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  request += "\r\n" + body;
  // MSG_NOSIGNAL turns a closed peer into an error return instead of a SIGPIPE that would end the
  // test program. Reading goes on after a failed send, so a reply can come with error set.
  if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) !=
      static_cast<ssize_t>(request.size())) {
    reply.error = "cannot send";
  }
  std::string raw;
  char buffer[65536];
  while (true) {
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    raw.append(buffer, static_cast<size_t>(n));
  }
  close(fd);
  const size_t head_end = raw.find("\r\n\r\n");
  if (head_end == std::string::npos) {
    if (reply.error.empty()) reply.error = "no reply";
    return reply;
  }
  std::istringstream head(raw.substr(0, head_end));
  std::string line;
  std::getline(head, line);
  // In "HTTP/1.0 200 OK" the three digits start at index 9.
  if (line.size() > 12) reply.status = std::stoi(line.substr(9, 3));
  while (std::getline(head, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    const size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    reply.headers[name] = line.substr(line.find_first_not_of(' ', colon + 1));
  }
  reply.body = raw.substr(head_end + 4);
  return reply;
}

// Waits (up to 20 s) until the service's health answer says `load` ("1
// capturing, 1 waiting"): the state a test goes on from.
bool WaitForLoad(int port, const std::string& load) {
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (Clock::now() < deadline) {
    // A failed request has an empty body, so a service that does not answer yet is just polled
    // again.
    if (HttpGet(port, "/healthz").body.find(load) != std::string::npos) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return false;
}

}  // namespace tolvane::test
