// Power cycles end with their parent: a stop signal (SIGTERM, SIGINT,
// SIGHUP) switches the board off, killing the power-on that runs and
// reporting the signal, and a parent killed outright takes its power-on
// with it. The test process adopts orphans so that one that survived its
// parent is seen (and ended) here.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <ostream>

#include "board/power.h"
#include "tests/board_core/process_table.h"

namespace {

using namespace std::chrono_literals;

constexpr int kReportedExit = 0;  // the parent's exit when RunPowerCycles reported the signal
constexpr int kUnreportedExit = 1;
constexpr auto kGoneLimit = 20s;  // generous: the kernel ends a killed process at once

struct StopCase {
  const char* name;
  int signal;
  bool reported;  // false: the signal ends the parent itself
};
void PrintTo(const StopCase& c, std::ostream* os) { *os << c.name; }

class PowerStopTest : public ::testing::TestWithParam<StopCase> {
 protected:
  void SetUp() override { ASSERT_EQ(::prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  void TearDown() override { ::prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

TEST_P(PowerStopTest, no_power_on_outlives_its_parent) {
  const StopCase& c = GetParam();
  int report[2];
  ASSERT_EQ(::pipe2(report, O_CLOEXEC), 0);
  const pid_t parent = ::fork();
  ASSERT_GE(parent, 0);
  if (parent == 0) {
    ::close(report[0]);
    const board::PowerCycleResult result = board::RunPowerCycles(1, [&](int) {
      const pid_t self = ::getpid();
      [[maybe_unused]] const ssize_t n = ::write(report[1], &self, sizeof self);
      for (;;) ::pause();  // a firmware that runs on
    });
    ::_exit(result.stopSignal == c.signal && result.powerOns == 1 ? kReportedExit : kUnreportedExit);
  }
  ::close(report[1]);
  pid_t powerOn = 0;
  const ssize_t got = ::read(report[0], &powerOn, sizeof powerOn);
  ::close(report[0]);
  ASSERT_EQ(got, static_cast<ssize_t>(sizeof powerOn));

  ASSERT_EQ(::kill(parent, c.signal), 0);
  int status = 0;
  ASSERT_EQ(::waitpid(parent, &status, 0), parent);
  if (c.reported) {
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kReportedExit) << "status " << status;
  } else {
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == c.signal) << "status " << status;
  }
  EXPECT_TRUE(board_test::WaitGone(powerOn, kGoneLimit)) << "power-on " << powerOn << " outlived its parent";
  if (board_test::IsAlive(powerOn)) {
    ::kill(powerOn, SIGKILL);
    (void)board_test::WaitGone(powerOn, kGoneLimit);
  }
}

INSTANTIATE_TEST_SUITE_P(Signals, PowerStopTest,
                         ::testing::Values(StopCase{"sigterm", SIGTERM, true}, StopCase{"sigint", SIGINT, true},
                                           StopCase{"sighup", SIGHUP, true},
                                           StopCase{"sigkill_of_the_parent", SIGKILL, false}),
                         ::testing::PrintToStringParamName());

}  // namespace
