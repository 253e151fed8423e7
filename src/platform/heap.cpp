#include "platform/heap.hpp"

#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <mutex>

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
// The first block, which grows the heap: as large as a heap block may be, so
// that the one page malloc writes at its end lies past what a read uses.
constexpr std::size_t kFirstBlock = kLargestHeapBlock - (std::size_t(1) << 20);

// Whether use_one_large_heap has limited the heaps to one.
std::atomic<bool> one_heap{false};
std::mutex heaps_lock;
unsigned heaps_allowed = 1;

// Covers the heap up to the first huge-page boundary; never freed, and kept
// reachable so that leak checkers see it as in use. Volatile: a block that is
// stored and never read would otherwise not be allocated at all.
void* volatile spacer = nullptr;

}  // namespace

void use_one_large_heap() {
  mallopt(M_ARENA_MAX, 1);
  one_heap = true;
  mallopt(M_TOP_PAD, int(kHeapStep));
  mallopt(M_TRIM_THRESHOLD, int(2 * kHeapStep));
  mallopt(M_MMAP_THRESHOLD, int(kLargestHeapBlock));
  // Grow the heap once now, then ask for huge pages on the new part: a few
  // faults of 2 MB instead of thousands of 4 KB. Only whole, aligned 2 MB
  // stretches can become huge pages, and only while no page of them has been
  // touched, so nothing may be written there before the advice: the growing
  // block is freed untouched, and a spacer block, never touched either, takes
  // the stretch below the first boundary, so that the heap's next blocks
  // start on it.
  void* first = std::malloc(kFirstBlock);
  if (!first) return;
  auto at = reinterpret_cast<std::uintptr_t>(first);
  auto from = (at + kHugePage - 1) & ~(kHugePage - 1);
  auto to = reinterpret_cast<std::uintptr_t>(sbrk(0)) & ~(kHugePage - 1);
  if (to > from)
    madvise(static_cast<char*>(first) + (from - at), to - from,
            MADV_HUGEPAGE);  // a hint: failing costs nothing
  std::free(first);
  // The spacer's chunk ends 16 bytes short of the boundary, where malloc
  // writes the next chunk's header: in the last small page, not the first
  // huge one.
  if (from - at >= 64) spacer = std::malloc(from - at - sizeof(std::size_t));
}

void allow_heaps_for_threads(unsigned threads) {
  if (!one_heap) return;
  const std::lock_guard<std::mutex> lock(heaps_lock);
  if (threads + 1 <= heaps_allowed) return;
  heaps_allowed = threads + 1;
  mallopt(M_ARENA_MAX, int(heaps_allowed));
}

}  // namespace quarvel::platform
