#pragma once
// The web view's messages to the user, one function for each failure (see
// base/Messages.h): loading, the engine's calls, sizing, measuring, drawing.

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// Addresses and loads.
Error NoAddress();
Error AddressInvalid(std::string detail);
Error ScriptAddressRefused(std::string detail);
Error AddressIsDownload(std::string address);
Error AddressCannotShow(std::string reason);
Error LoadFailed(std::string reason);
Error CertificateRefused(std::string problems);
Error RedirectedToLocalFile(std::string target);
// The engine showed an empty page in place of `address`, at a port it keeps
// closed when `port` is above 0.
Error AddressNotOpened(int port, std::string address);
Error WebsiteDataNotCleared(std::string detail);
// The base address given for a page's HTML is no address to load it at.
Error HtmlBaseInvalid(std::string detail);
// The engine did not take the page's cookies.
Error CookiesNotAdded(std::string detail);

// The page's process.
Error PageUsedTooMuchMemory();
Error PageProcessEnded(std::string detail);
// One line for standard error: the page's process runs outside the sandbox.
std::string OutsideSandboxLine(const std::string& why);

// Calls into the page and the engine.
Error ScriptFailed(std::string detail);
Error ScriptNotAnswering(std::string detail);
Error WaitForNeverTrue(const std::string& expression);

// Size, measure and draw.
Error ViewNotResized(int width, int height);
Error PageNotLaidOut(int width, int height);
Error PageNotMeasurable(std::string detail);
// The loaded document has no body to measure (an SVG or XML document).
Error NoBody();
Error SelectorInvalid(const std::string& selector, const std::string& why);
Error DrawFailed(std::string detail);
Error DrawTimedOut(std::string detail);
Error TooWideToDraw(long long device_pixels);

}  // namespace tolvane::messages
