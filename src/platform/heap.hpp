#pragma once
// Heap settings for a short-lived process that builds large answers on its
// worker threads.

namespace quarvel::platform {

// Every thread allocates from the one main heap, which grows in large steps
// backed by transparent huge pages where the kernel offers them, and keeps
// what it has grown until the process ends. Call first thing in main, before
// any thread starts.
void use_one_large_heap();

}  // namespace quarvel::platform
