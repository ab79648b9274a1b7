// What the Win32 entry points share: HANDLE is a pointer on the target and a
// 32-bit number in the kernel, and a failing call sets the thread's last
// error.
#pragma once

#include <cstdint>

#include "platform/kernel_types.h"

namespace kernel {

// GetCurrentThread's pseudo-handle, as on Windows: (HANDLE)-2.
inline constexpr std::uint32_t kCurrentThreadPseudoHandle = 0xFFFFFFFEu;

inline std::uint32_t HandleValue(HANDLE handle) { return reinterpret_cast<std::uint32_t>(handle); }
inline HANDLE AsHandle(std::uint32_t value) { return reinterpret_cast<HANDLE>(value); }

// Sets the calling thread's last error; returns 0 for the caller to pass on.
int Fail(std::uint32_t error);

}  // namespace kernel
