#pragma once
// An owner for buffers that C libraries hand out with malloc (libjpeg's
// memory destination), freed with free(). Needs no toolkit header.

#include <cstdlib>
#include <memory>

namespace tolvane {

struct FreeDeleter {
  void operator()(void* p) const { std::free(p); }
};
template <typename T>
using MallocPtr = std::unique_ptr<T, FreeDeleter>;

}  // namespace tolvane
