#pragma once
// A hint that memory will be read soon, for the walk to have many misses in
// flight where it would otherwise wait on one at a time.

namespace oza {

// Asks for the cache line that holds `address`; never faults, changes nothing
// the program can see. On x86 an instruction that the compiler must keep
// wherever it inlines this: a hint it may drop would leave every result the
// same and only the walk slower, which no test of results notices. Nothing
// where a prefetch has no meaning (WebAssembly).
inline void prefetch(const void* address) {
#if defined(__i386__) || defined(__x86_64__)
  asm volatile("prefetcht0 %0" : : "m"(*static_cast<const char*>(address)));
#elif defined(__wasm__)
  static_cast<void>(address);
#else
  __builtin_prefetch(address);
#endif
}

}  // namespace oza
