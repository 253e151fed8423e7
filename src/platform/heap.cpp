#include "platform/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace quarvel::platform {

namespace {

// How far the heap grows past each request: a 1,000-table schema read takes
// about 20 MB, its answer included; a worker thread's own heap would grow a
// page at a time, each step a system call and a page fault.
constexpr std::size_t kHeapStep = std::size_t(64) << 20;
// Blocks up to this size come from the heap rather than from mappings of
// their own, which would fault in page by page: the largest threshold malloc
// accepts.
constexpr std::size_t kLargestHeapBlock = std::size_t(32) << 20;
constexpr std::uintptr_t kHugePage = std::uintptr_t(2) << 20;
// Below the size malloc serves from mmap instead of the heap.
constexpr std::size_t kProbeBlock = std::size_t(64) << 10;

}  // namespace

void use_one_large_heap() {
  mallopt(M_ARENA_MAX, 1);
  mallopt(M_TOP_PAD, int(kHeapStep));
  mallopt(M_TRIM_THRESHOLD, int(2 * kHeapStep));
  mallopt(M_MMAP_THRESHOLD, int(kLargestHeapBlock));
  // Grow the heap once now, then ask for huge pages on the new part: a few
  // faults of 2 MB instead of thousands of 4 KB.
  auto* start = static_cast<char*>(sbrk(0));
  std::vector<void*> probes;
  while (static_cast<char*>(sbrk(0)) == start && probes.size() < 64)
    probes.push_back(std::malloc(kProbeBlock));
  for (void* p : probes) std::free(p);
  auto from = (reinterpret_cast<std::uintptr_t>(start) + kHugePage - 1) & ~(kHugePage - 1);
  auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (to > from)
    madvise(reinterpret_cast<void*>(from), to - from, MADV_HUGEPAGE);  // a hint: failing costs nothing
}

}  // namespace quarvel::platform
