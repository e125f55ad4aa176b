// Bytes this thread asked of `operator new`, for tests that show a frame does not copy
// what grows with the map (the harness runs frames on the test's thread; workers are not
// counted). This header replaces the global `operator new`: include it in one file of a
// test binary only. The sanitizers bring their own `operator new` (ThreadSanitizer's
// cannot be replaced, and a replacement would hide AddressSanitizer's new/delete checks
// from the whole binary), so there the count is not kept (`VORNALITH_COUNTS_NEW` is 0) and
// such tests are skipped.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>

#if defined(__has_feature)
#if __has_feature(thread_sanitizer) || __has_feature(address_sanitizer)
#define VORNALITH_COUNTS_NEW 0
#endif
#endif
#if !defined(VORNALITH_COUNTS_NEW) && (defined(__SANITIZE_THREAD__) || defined(__SANITIZE_ADDRESS__))
#define VORNALITH_COUNTS_NEW 0
#endif
#ifndef VORNALITH_COUNTS_NEW
#define VORNALITH_COUNTS_NEW 1
#endif

inline thread_local std::size_t allocated_here = 0;

#if VORNALITH_COUNTS_NEW && !defined(VORNALITH_COUNTED_NEW_ELSEWHERE)
void* operator new(std::size_t n) {
  allocated_here += n;
  if (void* p = std::malloc(n == 0 ? 1 : n)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
#endif
