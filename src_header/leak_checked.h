//
// KV_LEAK_CHECKED is defined in the AddressSanitizer builds (GCC and clang),
// whose leak check a program may tell about the libraries' own allocations
// that live until the process ends (__lsan_default_suppressions).
//
#pragma once

#if defined(__SANITIZE_ADDRESS__)
#define KV_LEAK_CHECKED 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define KV_LEAK_CHECKED 1
#endif
#endif
