#pragma once
// Whether the test is built with AddressSanitizer, which keeps freed memory a
// while and maps memory of its own: a test of memory use allows for it.

namespace oza::testing {

#if defined(__SANITIZE_ADDRESS__)
inline constexpr bool kAddressSanitizer = true;
#elif defined(__has_feature)
inline constexpr bool kAddressSanitizer = __has_feature(address_sanitizer);
#else
inline constexpr bool kAddressSanitizer = false;
#endif

}  // namespace oza::testing
