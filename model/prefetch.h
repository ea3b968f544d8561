#pragma once
// A hint that memory will be read soon, for the walk to have many misses in
// flight where it would otherwise wait on one at a time.

namespace oza {

// Told of each prefetch when set, before it is issued: for tests that watch
// what the walk asks for ahead of reading it. Null otherwise.
inline void (*prefetch_watcher)(const void* address) = nullptr;

// Asks for the cache line that holds `address`; never faults, changes nothing
// the program can see. On x86 an instruction that the compiler must keep
// wherever it inlines this: a hint it may drop would leave every result the
// same and only the walk slower, which no test of results notices. Nothing
// on the other target, WebAssembly, where a prefetch has no meaning.
inline void prefetch(const void* address) {
  if (prefetch_watcher != nullptr)
    prefetch_watcher(address);
#if defined(__i386__) || defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#else
  static_cast<void>(address);
#endif
}

}  // namespace oza
