// Kernel services: events, mutexes, waits, threads, time, atomics, last error.
// Semantics are those the loader relies on; see each declaration.
#pragma once

#include "platform/kernel_types.h"

// --- Events ---
// manualReset 1: stays signalled until ResetEvent; 0: one successful wait resets it.
// Only unnamed events without attributes exist; returns 0 on failure.
HANDLE CreateEventA(void* attributes, BOOL manualReset, BOOL initialState, const char* name);
BOOL SetEvent(HANDLE event);      // allowed inside an interrupt handler
BOOL ResetEvent(HANDLE event);

// --- Mutexes --- recursive; the owner must release as often as it acquired.
HANDLE CreateMutexA(void* attributes, BOOL initialOwner, const char* name);
BOOL ReleaseMutex(HANDLE mutex);  // 0 when the caller does not own it

BOOL CloseHandle(HANDLE handle);

// --- Waits ---
// WAIT_OBJECT_0 when signalled or acquired, WAIT_TIMEOUT, or WAIT_FAILED.
// ms 0 polls; INFINITE never times out. A thread handle is signalled once the thread ended.
DWORD WaitForSingleObject(HANDLE handle, DWORD ms);
// Wait for any of count handles (waitAll must be 0): the index of the first
// signalled one, WAIT_TIMEOUT, or WAIT_FAILED (-1).
DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD ms);

// --- Threads ---
namespace rtl {
using ThreadRoutine = unsigned (*)(void* argument);
// Runtime-library thread start. flags may hold CREATE_SUSPENDED. Returns the
// thread handle, 0 on failure. Stacks smaller than the host needs are enlarged.
HANDLE _beginthreadex(void* security, unsigned stackSize, ThreadRoutine routine, void* argument,
                      unsigned flags, unsigned* threadId);
}  // namespace rtl
DWORD ResumeThread(HANDLE thread);  // previous suspend count, or 0xFFFFFFFF on failure
BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode);  // STILL_ACTIVE while running
HANDLE GetCurrentThread();
DWORD GetCurrentThreadId();
BOOL SetThreadPriority(HANDLE thread, int priority);

// --- Time --- board time: a 32-bit millisecond count that wraps; runs at the board's time scale.
DWORD GetTickCount();
void Sleep(DWORD ms);  // Sleep(0) yields without spinning a host core

// --- Atomics --- on 32-bit words; increment/decrement return the new value, exchange the old.
LONG InterlockedIncrement(volatile LONG* value);
LONG InterlockedDecrement(volatile LONG* value);
LONG InterlockedExchange(volatile LONG* target, LONG value);

// --- Errors --- per thread.
DWORD GetLastError();
void SetLastError(DWORD error);
