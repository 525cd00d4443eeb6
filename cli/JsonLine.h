#pragma once
// A batch list's line written as a JSON object: one page with options of
// its own.
//
//   {"url": "https://example.org/", "output": "a.png", "width": 390, "hide": [".ad", "nav"]}
//   {"html": "page.html", "output": "b.webp", "lossless": true}
//
// "url" (or "html", a file of HTML, as --html) and "output" name the page
// and its picture; every other field is an option by its long name, applied
// on top of the run's options in the line's order: a string is the option's
// value as the command line takes it, a number its digits, true and false a
// flag's, a list each value of a repeatable option. The options the engine
// holds for every page of a run (--scale, a device of another scale,
// --color-scheme, --header, --memory-limit) must keep the run's values, and
// the run's own (--jobs) are refused.

#include <memory>
#include <string_view>

#include "host/CommandLine.h"

namespace tolvane::cli {

// The job of the JSON line `text`, line `number` of the list, over the run's
// options `run`: with its own options, or with `error` set.
Job JobFromJsonLine(std::string_view text, int number, const Options& run);

}  // namespace tolvane::cli
