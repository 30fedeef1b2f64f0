#pragma once
// Which sanitizer this translation unit is built with, as TESS_ASAN and TESS_TSAN (1 or 0).
// GCC says so with __SANITIZE_ADDRESS__ and __SANITIZE_THREAD__; clang 16 defines only the
// first and answers both through __has_feature, which GCC 12 lacks.
#if defined(__has_feature)
#define TESS_HAS_FEATURE(x) __has_feature(x)
#else
#define TESS_HAS_FEATURE(x) 0
#endif

#if defined(__SANITIZE_ADDRESS__) || TESS_HAS_FEATURE(address_sanitizer)
#define TESS_ASAN 1
#else
#define TESS_ASAN 0
#endif

#if defined(__SANITIZE_THREAD__) || TESS_HAS_FEATURE(thread_sanitizer)
#define TESS_TSAN 1
#else
#define TESS_TSAN 0
#endif
