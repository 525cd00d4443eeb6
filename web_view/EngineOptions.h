#pragma once
// What the front-ends choose about the engine a web view runs on.

#include <cstddef>

namespace tolvane {

struct EngineOptions {
  // The most memory one page process may use, in MB; a page past it loses
  // its process and the capture fails with "the page used too much memory".
  // 0: DefaultMemoryLimitMb().
  std::size_t memory_limit_mb = 0;
};

// A quarter of this machine's memory, and at least 1024 MB.
std::size_t DefaultMemoryLimitMb();

// The limit `options` asks for, with 0 taken as the default.
std::size_t EffectiveMemoryLimitMb(const EngineOptions& options);

}  // namespace tolvane
