// Basic definitions shared by every kocore header: the export macro, the status type and
// the word-size constants from which every memory layout of the library is derived.
//
// Threads: definitions only; nothing here has state.
#ifndef KO_KODEFS_H
#define KO_KODEFS_H

#include <cstddef>
#include <cstdint>

// KO_API marks the public API, the only names the shared library exports: everything
// else is built hidden (Linux) or left out of the DLL's export table (Windows). The test,
// benchmark and fuzz programs link the library's objects directly (KOCORE_STATIC), so they
// reach the internals and the test hooks (ko/testhooks.h, ko/*hooks.h) without any export.
#if defined(_WIN32)
#  if defined(KOCORE_STATIC)
#    define KO_API
#  elif defined(KOCORE_BUILD)
#    define KO_API __declspec(dllexport)
#  else
#    define KO_API __declspec(dllimport)
#  endif
#else
#  define KO_API __attribute__((visibility("default")))
#endif

// Result of most operations. A failed status always comes with a record on the calling
// thread's error list or with the pending memory error. The enum is nodiscard, so the
// compiler flags every call whose status is dropped: a failure has to be passed on, or a
// caller that may drop it says so with (void) and a comment on why (cleanup on a path that
// fails already, a call that cannot fail there). 0 is ok, unlike the platform layer's bool.
enum [[nodiscard]] KoStatus : uint16_t { KoStatusOk = 0, KoStatusFailed = 1 };

// Pointer-sized word: 4 on the 32-bit DLL, 8 on 64-bit builds.
constexpr size_t kWord = sizeof(void*);

// Bytes of opaque storage for one platform recursive lock inside KoCriticalSection: a
// CRITICAL_SECTION (24 bytes on 32-bit Windows, 40 on 64-bit) or a pthread mutex (Linux).
#if defined(_WIN32) && !defined(_WIN64)
constexpr size_t kLockStorageBytes = 24;
#else
constexpr size_t kLockStorageBytes = 40;
#endif

#endif
