// Whether this build runs under a sanitizer: such builds move bytes through
// the host's threads several times slower, so tests that run a board against
// a host give the board less board time per host time there.
#pragma once

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
inline constexpr bool kSanitizedBuild = true;
#else
inline constexpr bool kSanitizedBuild = false;
#endif
