// Processor faults: the guard, the unguarded fault and the empty descriptor
// table. Power-on ends run in child processes through the power cycle runner.
// Covers: divide by zero and INT_MIN / -1, reads and writes through a bad
// pointer, nested guards, a fault on a kernel thread, the triple fault that
// resets the board even inside a guard.
#include <gtest/gtest.h>

#include <sys/mman.h>

#include <climits>

#include "board/board.h"
#include "board/power.h"
#include "platform/fault.h"
#include "platform/kernel.h"
#include "platform/startup.h"
#include "platform/x86.h"

namespace {

volatile int sink = 0;

// A page the process may not touch: a bad pointer that faults for sure.
volatile int* BadPointer() {
  static void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return static_cast<volatile int*>(page);
}

void DivideByZero(void*) { sink = DivideInstruction(10, 0); }
void DivideOverflow(void*) { sink = DivideInstruction(INT_MIN, -1); }
void ReadBadPointer(void*) { sink = *BadPointer(); }
void WriteBadPointer(void*) { *BadPointer() = 1; }
void DivideNormally(void*) { sink = DivideInstruction(-7, 2); }
void FaultInInnerGuard(void*) {
  sink = RunFaultGuarded(DivideByZero, nullptr);  // the inner guard takes it
}

struct GuardCase {
  const char* name;
  void (*body)(void*);
  int expected;
};
void PrintTo(const GuardCase& c, std::ostream* out) { *out << c.name; }

class FaultGuard : public ::testing::TestWithParam<GuardCase> {};

TEST_P(FaultGuard, guard_returns_one_for_a_fault_and_zero_otherwise) {
  EXPECT_EQ(RunFaultGuarded(GetParam().body, nullptr), GetParam().expected);
  // The guard is usable again on the same thread after a fault.
  EXPECT_EQ(RunFaultGuarded(DivideByZero, nullptr), 1);
}

INSTANTIATE_TEST_SUITE_P(Bodies, FaultGuard,
                         ::testing::Values(GuardCase{"divide_by_zero", DivideByZero, 1},
                                           GuardCase{"int_min_by_minus_one", DivideOverflow, 1},
                                           GuardCase{"read_bad_pointer", ReadBadPointer, 1},
                                           GuardCase{"write_bad_pointer", WriteBadPointer, 1},
                                           GuardCase{"no_fault", DivideNormally, 0},
                                           GuardCase{"fault_caught_by_inner_guard", FaultInInnerGuard, 0}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(FaultGuard, divide_instruction_truncates_toward_zero) {
  EXPECT_EQ(DivideInstruction(-7, 2), -3);
  EXPECT_EQ(DivideInstruction(INT_MIN, 1), INT_MIN);
}

unsigned GuardedBadPointerOnThread(void*) { return static_cast<unsigned>(RunFaultGuarded(ReadBadPointer, nullptr)); }

TEST(FaultGuard, guard_works_on_a_kernel_thread) {
  const HANDLE thread = rtl::_beginthreadex(nullptr, 16384, GuardedBadPointerOnThread, nullptr, 0, nullptr);
  ASSERT_NE(thread, 0u);
  WaitForSingleObject(thread, INFINITE);
  DWORD code = 0;
  GetExitCodeThread(thread, &code);
  EXPECT_EQ(code, 1u);
  CloseHandle(thread);
}

// --- Faults that end the power-on ---

unsigned UnguardedBadPointer(void*) {
  ReadBadPointer(nullptr);
  return 0;
}

struct EndCase {
  const char* name;
  int (*main)();  // the loader's main as the platform runs it
  board::PowerEnd expected;
};
void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class FaultEndsPowerOn : public ::testing::TestWithParam<EndCase> {};

TEST_P(FaultEndsPowerOn, ends_as_expected) {
  const board::PowerCycleResult result = board::RunPowerCycles(1, [](int) {
    board::Board powered(board::BoardConfig{});
    PlatformStart(nullptr, GetParam().main);
    board::EndPowerOn(board::PowerEnd::kHalted, "fault did not end the power-on");
  });
  EXPECT_EQ(result.powerOns, 1);
  EXPECT_EQ(result.lastEnd, GetParam().expected) << "wait status " << result.lastStatus;
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultEndsPowerOn,
    ::testing::Values(
        EndCase{"unguarded_divide_error",
                [] {
                  DivideByZero(nullptr);
                  return 0;
                },
                board::PowerEnd::kUnhandledFault},
        EndCase{"unguarded_bad_pointer_on_a_task_thread",
                [] {
                  const HANDLE thread = rtl::_beginthreadex(nullptr, 16384, UnguardedBadPointer, nullptr, 0, nullptr);
                  WaitForSingleObject(thread, INFINITE);
                  return 0;
                },
                board::PowerEnd::kUnhandledFault},
        EndCase{"empty_descriptor_table_resets_even_inside_a_guard",
                [] {
                  LoadInterruptTable(0, 0);
                  return RunFaultGuarded(DivideByZero, nullptr);
                },
                board::PowerEnd::kReset},
        EndCase{"empty_descriptor_table_with_a_bad_pointer",
                [] {
                  LoadInterruptTable(0, 0);
                  ReadBadPointer(nullptr);
                  return 0;
                },
                board::PowerEnd::kReset}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
