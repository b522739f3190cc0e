// Whether the SSE2 fast paths are built: wherever the compiler targets SSE2
// (every x86-64 CPU has it), unless TAPSMITH_NO_SIMD is defined, which
// builds the scalar code alone so that the tests can run it too (the
// TAPSMITH_NO_SIMD CMake option). Every fast path that uses SSE2 tests
// TAPSMITH_HAVE_SSE2 from here and nothing else.
#pragma once

#if !defined(TAPSMITH_NO_SIMD) && (defined(__SSE2__) || defined(_M_X64))
#include <emmintrin.h>
#define TAPSMITH_HAVE_SSE2 1
#else
#define TAPSMITH_HAVE_SSE2 0
#endif
