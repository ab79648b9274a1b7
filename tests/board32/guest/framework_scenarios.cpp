// The loader's own framework (framework/task.cpp, framework/mutex.cpp) on
// the kernel: a CTASK started, stopped and waited for, a self-deleting
// CTASKM, a CMutex's levels.
#include "framework/mutex.h"
#include "framework/task.h"
#include "platform/kernel.h"
#include "tests/board32/guest/report.h"
#include "tests/board32/guest/scenarios.h"

namespace guest {
namespace {

constexpr unsigned kStack = 16384;
constexpr int kParam = 7;
constexpr int kBelowNormal = -1;
constexpr DWORD kPollMs = 1;

// Below the first thread, so that it runs only while that one waits: its
// output never overtakes the first thread's.
class PollingTask : public CTASK {
 public:
  explicit PollingTask(HANDLE started) : CTASK(kStack, 0), started_(started) {
    SetThreadPriority(Thread(), kBelowNormal);
    ResumeThread(Thread());
  }
  ~PollingTask() override { Stop(1); }

  int Run() override {
    SetEvent(started_);
    while (StopRequested() == 0) Sleep(kPollMs);
    Print("task saw the stop\n");
    return 0;
  }

 private:
  HANDLE started_;
};

class Body : public CTaskBody {
 public:
  explicit Body(HANDLE done) : done_(done) {}
  int Run(int param, CTASKM*) override {
    seen = param;
    SetEvent(done_);
    return 0;
  }
  volatile int seen = 0;

 private:
  HANDLE done_;
};

}  // namespace

void LoaderFrameworkRunsOnTheKernel() {
  HANDLE started = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  auto* task = new PollingTask(started);
  Line("task started", WaitFor(started));
  task->Stop(1);
  DWORD code = STILL_ACTIVE;
  GetExitCodeThread(task->Thread(), &code);
  Line("task exit code", code);
  delete task;
  CloseHandle(started);

  HANDLE done = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  Body body(done);
  auto* server = new CTASKM(&body, kParam, kStack, 1);  // deletes itself once the body returned
  ResumeThread(server->Thread());
  Line("body ran", WaitFor(done));
  Line("param", static_cast<std::uint32_t>(body.seen));
  CloseHandle(done);

  CMutex lock;
  lock.Lock();
  lock.Lock();
  Line("unlock", static_cast<std::uint32_t>(lock.Unlock()));
  Line("unlock", static_cast<std::uint32_t>(lock.Unlock()));
  Line("unlock unowned", static_cast<std::uint32_t>(lock.Unlock()));
}

}  // namespace guest
