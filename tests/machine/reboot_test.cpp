// RebootBoard resets the board: the power-on ends by reset, never by the
// processor going on or by an unhandled fault, even inside a fault guard and
// with interrupts disabled (the guard must not swallow the shutdown).
#include <gtest/gtest.h>

#include <string>

#include "app/machine_services.h"
#include "board/board.h"
#include "board/power.h"
#include "platform/fault.h"
#include "platform/startup.h"
#include "platform/x86.h"

namespace {

struct RebootCase {
  std::string name;
  int (*main)();
};

void PrintTo(const RebootCase& c, std::ostream* os) { *os << c.name; }

void RebootBody(void*) { RebootBoard(); }

const RebootCase kCases[] = {
    {"from_main", []() -> int { RebootBoard(); }},
    {"inside_fault_guard",
     []() -> int {
       RunFaultGuarded(RebootBody, nullptr);
       return 0;  // the guard caught the divide error: no reset
     }},
    {"with_interrupts_disabled",
     []() -> int {
       DisableInterrupts();
       RebootBoard();
     }},
};

class Reboot : public ::testing::TestWithParam<RebootCase> {};

TEST_P(Reboot, ResetsTheBoard) {
  const board::PowerCycleResult result = board::RunPowerCycles(1, [&](int) {
    board::Board powered(board::BoardConfig{});
    PlatformStart(nullptr, GetParam().main);
  });
  EXPECT_EQ(result.powerOns, 1);
  EXPECT_EQ(result.lastEnd, board::PowerEnd::kReset) << board::PowerEndName(result.lastEnd);
}

INSTANTIATE_TEST_SUITE_P(Places, Reboot, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return info.param.name; });

}  // namespace
