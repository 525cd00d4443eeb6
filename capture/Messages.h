#pragma once
// The capture's messages to the user, in one place. Limits are written from
// the constants that set them, so a message cannot name another limit than
// the one that refused the page.

#include <string>

#include "base/Result.h"

namespace tolvane::messages {

// A picture larger than the format's longest side (`max_side`, 65,500 for
// JPEG), the format named by `format`; says so when it could be saved as PNG.
Error PageTooLarge(long long width, long long height, int max_side, const char* format);
// A picture wider than one snapshot can draw.
Error PageTooWide(long long width, long long height);
// A picture with more pixels than the program holds in memory at once.
Error PageTooLargeForMemory(long long width, long long height);
// The page did not finish loading within `seconds`.
Error LoadTimedOut(long long seconds);
// The page kept sending the view to other addresses.
Error EndlessRedirects(int hops);
// A frame that reaches outside the drawn picture.
Error FrameOutsidePicture(int x, int y, int width, int height);
// RenderViewToJpeg was handed no view to draw.
Error NoViewToDraw();
// RenderViewToJpeg was asked for a picture of another size than it draws.
Error TargetSizeNotSource(int source_width, int source_height, int target_width, int target_height);
// The --selector's element is missing, or has no area.
Error SelectorMissing(const std::string& selector);
Error SelectorEmpty(const std::string& selector);
// The --clip rectangle lies outside the page.
Error ClipOutsidePage(int x, int y, int width, int height, long long page_width,
                      long long page_height);

}  // namespace tolvane::messages
