#pragma once
// Heap settings for a short-lived process that builds large answers on its
// worker threads.

namespace quarvel::platform {

// Every thread allocates from the one main heap, which grows in large steps
// backed by transparent huge pages where the kernel offers them, and keeps
// what it has grown until the process ends. Call first thing in main, before
// any thread starts.
void use_one_large_heap();

// Lets up to `threads` threads started from now on each have a heap of their
// own beside the main one, where use_one_large_heap limited them to one: many
// threads allocating at once wait on one heap's lock longer than a heap of
// their own costs them in page faults. Elsewhere every thread may have one.
void allow_heaps_for_threads(unsigned threads);

}  // namespace quarvel::platform
