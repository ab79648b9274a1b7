// Scalar types and constants of the kernel interface, as the board's 32-bit
// kernel offers them: its Win32 subset supplies HANDLE, DWORD, LONG, BOOL and
// the wait and error constants. Only what that subset lacks is declared here.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX  // the loader uses std::min and std::max
#endif
#include <windows.h>

inline constexpr int THREAD_PRIORITY_RAISED = 2;  // above normal
