// Threads of the runtime library's thread start.
// Covers: suspended start, ResumeThread counts, exit code while running and
// after, the thread handle as a wait object, small stacks, thread ids.
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>

#include "platform/kernel.h"

namespace {

struct Gate {
  std::atomic<bool> ran{false};
  HANDLE release = 0;  // the routine waits for this event, then returns 7
  DWORD id = 0;
};

unsigned GatedRoutine(void* argument) {
  auto* gate = static_cast<Gate*>(argument);
  gate->ran = true;
  gate->id = GetCurrentThreadId();
  WaitForSingleObject(gate->release, INFINITE);
  return 7;
}

TEST(KernelThreads, suspended_thread_runs_only_after_resume_and_reports_its_exit_code) {
  Gate gate;
  gate.release = CreateEventA(nullptr, 1, 0, nullptr);
  unsigned id = 0;
  const HANDLE thread = rtl::_beginthreadex(nullptr, 8192, GatedRoutine, &gate, CREATE_SUSPENDED, &id);
  ASSERT_NE(thread, 0u);
  EXPECT_NE(id, 0u);
  Sleep(20);
  EXPECT_FALSE(gate.ran);
  DWORD code = 0;
  ASSERT_EQ(GetExitCodeThread(thread, &code), 1);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_TIMEOUT);

  EXPECT_EQ(ResumeThread(thread), 1u);
  while (!gate.ran) Sleep(1);
  EXPECT_EQ(ResumeThread(thread), 0u);  // already running
  ASSERT_EQ(GetExitCodeThread(thread, &code), 1);
  EXPECT_EQ(code, STILL_ACTIVE);

  SetEvent(gate.release);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  ASSERT_EQ(GetExitCodeThread(thread, &code), 1);
  EXPECT_EQ(code, 7u);
  EXPECT_EQ(gate.id, id);
  EXPECT_NE(gate.id, GetCurrentThreadId());
  CloseHandle(thread);
  CloseHandle(gate.release);
}

unsigned DeepStackRoutine(void*) {
  // Far more than the 8 KB asked for: the platform enlarges small stacks.
  volatile char buffer[96 * 1024];
  std::memset(const_cast<char*>(buffer), 1, sizeof buffer);
  return buffer[1000];
}

TEST(KernelThreads, small_requested_stack_is_enlarged_for_the_host) {
  const HANDLE thread = rtl::_beginthreadex(nullptr, 8192, DeepStackRoutine, nullptr, 0, nullptr);
  ASSERT_NE(thread, 0u);
  EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(thread);
}

TEST(KernelThreads, closing_the_handle_of_a_running_thread_lets_it_finish) {
  Gate gate;
  gate.release = CreateEventA(nullptr, 1, 0, nullptr);
  const HANDLE thread = rtl::_beginthreadex(nullptr, 0, GatedRoutine, &gate, 0, nullptr);
  ASSERT_EQ(CloseHandle(thread), 1);
  while (!gate.ran) Sleep(1);
  SetEvent(gate.release);
  EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);  // the handle is gone, not the thread
  Sleep(20);
  CloseHandle(gate.release);
}

TEST(KernelThreads, current_thread_handle_takes_a_raised_priority) {
  EXPECT_EQ(SetThreadPriority(GetCurrentThread(), THREAD_PRIORITY_RAISED), 1);
  DWORD code = 0;
  ASSERT_EQ(GetExitCodeThread(GetCurrentThread(), &code), 1);
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(SetThreadPriority(0x4242, THREAD_PRIORITY_RAISED), 0);
  EXPECT_EQ(rtl::_beginthreadex(nullptr, 0, nullptr, nullptr, 0, nullptr), 0u);
}

}  // namespace
