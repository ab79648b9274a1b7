// Scalar types and constants of the kernel interface. Handles are 32-bit
// numbers, as the loader stores them in 32-bit fields.
#pragma once

#include <cstdint>

using HANDLE = std::uint32_t;
using DWORD = std::uint32_t;
using LONG = std::int32_t;
using BOOL = int;

inline constexpr DWORD INFINITE = 0xFFFFFFFFu;      // unlimited wait (-1)
inline constexpr DWORD WAIT_OBJECT_0 = 0;           // first handle signalled / acquired
inline constexpr DWORD WAIT_TIMEOUT = 0x102;        // the wait ran out
inline constexpr DWORD WAIT_FAILED = 0xFFFFFFFFu;   // bad handle or bad arguments
inline constexpr DWORD STILL_ACTIVE = 259;          // exit code of a running thread
inline constexpr unsigned CREATE_SUSPENDED = 4;     // thread start flag
inline constexpr int THREAD_PRIORITY_RAISED = 2;    // above normal

// Last-error codes this kernel reports.
inline constexpr DWORD ERROR_INVALID_HANDLE = 6;
inline constexpr DWORD ERROR_NOT_ENOUGH_MEMORY = 8;
inline constexpr DWORD ERROR_INVALID_PARAMETER = 87;
inline constexpr DWORD ERROR_NOT_OWNER = 288;
