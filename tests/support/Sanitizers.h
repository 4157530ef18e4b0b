#ifndef ZEL_TESTS_SUPPORT_SANITIZERS_H
#define ZEL_TESTS_SUPPORT_SANITIZERS_H

// Which sanitizer this test program was built with. GCC says so with
// __SANITIZE_*__, Clang through __has_feature.
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define ZEL_UNDER_ADDRESS_SANITIZER 1
#endif
#if __has_feature(thread_sanitizer)
#define ZEL_UNDER_THREAD_SANITIZER 1
#endif
#endif
#if defined(__SANITIZE_ADDRESS__) && !defined(ZEL_UNDER_ADDRESS_SANITIZER)
#define ZEL_UNDER_ADDRESS_SANITIZER 1
#endif
#if defined(__SANITIZE_THREAD__) && !defined(ZEL_UNDER_THREAD_SANITIZER)
#define ZEL_UNDER_THREAD_SANITIZER 1
#endif

#endif
