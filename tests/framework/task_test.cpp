// Both kinds of task (a CTASKM running a body, a CTASK subclass that is its
// own work) through their lifecycle: stopped while running (the owner waits
// for the work to return), destroyed before it was ever started (the work
// never runs), destroyed after the work ended (no resume, no wait), deleting
// itself (on its own thread, without waiting for itself), ended by a processor
// fault (the filter message; the work is not resumed), and a thread the kernel
// cannot create. The sanitizers check that self-deleted tasks are freed.
#include "framework/task.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>

#include "platform/kernel.h"
#include "platform/x86.h"
#include "tests/framework/console_capture.h"
#include "tests/framework/kernel_exhaustion.h"

namespace {

constexpr unsigned kStackBytes = 16384;
constexpr int kBodyParam = 42;
constexpr DWORD kPatienceMs = 30000;  // board time; only a hang comes near it

// What the work of a task saw and did.
struct Probe {
  Probe() = default;
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  ~Probe() { CloseHandle(started); }

  void Work(int param, const framework::TaskThread& task) {
    seenParam = param;
    workThread = GetCurrentThreadId();
    runs.fetch_add(1);
    SetEvent(started);
    if (faultInWork) {
      DivideInstruction(1, 0);
      passedFault = true;
    }
    while (!returnAtOnce && task.StopRequested() == 0) {
      Sleep(1);
    }
    workReturned = true;
  }

  struct Body : CTaskBody {
    explicit Body(Probe& probe) : probe(probe) {}
    int Run(int param, CTASKM* task) override {
      probe.Work(param, *task);
      return 0;
    }
    Probe& probe;
  };

  HANDLE started = CreateEventA(nullptr, 1, 0, nullptr);
  Body body{*this};
  std::atomic<bool> returnAtOnce{false};
  std::atomic<bool> faultInWork{false};
  std::atomic<int> runs{0};
  std::atomic<int> seenParam{0};
  std::atomic<bool> passedFault{false};
  std::atomic<bool> workReturned{false};
  std::atomic<DWORD> workThread{0};
  std::atomic<DWORD> destroyerThread{0};
};

// A CTASK subclass as the system writes them, except that the test starts it.
class ProbeTask : public CTASK {
 public:
  ProbeTask(Probe& probe, int autoDelete) : CTASK(kStackBytes, autoDelete), probe_(probe) {}
  ~ProbeTask() override {
    Stop(1);  // Run must not outlive this object
    probe_.destroyerThread = GetCurrentThreadId();
  }
  int Run() override {
    probe_.Work(kNoParam, *this);
    return 0;
  }
  static constexpr int kNoParam = -1;

 private:
  Probe& probe_;
};

struct Kind {
  std::string name;
  framework::TaskThread* (*make)(Probe& probe, int autoDelete);
  void (*destroy)(framework::TaskThread* task);
  int param;                   // what the work receives
  std::string waiting;         // printed when the owner waits for the work
  std::string faultFilter;     // printed when a fault ends the work
  std::string createFailed;    // printed when the thread cannot be made
  std::string destroyedWithoutThread;
};

void PrintTo(const Kind& kind, std::ostream* os) { *os << kind.name; }

const Kind kKinds[] = {
    {"body_task",
     [](Probe& probe, int autoDelete) -> framework::TaskThread* {
       return new CTASKM(&probe.body, kBodyParam, kStackBytes, autoDelete);
     },
     [](framework::TaskThread* task) { delete static_cast<CTASKM*>(task); }, kBodyParam, "",
     "CTASKM Exception filter\n", "Panic:Cannot create CTASKM server thread\n",
     "CTASKM, instance name=CTASKM class, err code=6\n"},
    {"subclass_task",
     [](Probe& probe, int autoDelete) -> framework::TaskThread* {
       return new ProbeTask(probe, autoDelete);
     },
     [](framework::TaskThread* task) { delete static_cast<ProbeTask*>(task); },
     ProbeTask::kNoParam, "CTASK waiting...\n", "CTASK Exception filter\n",
     "Panic:Cannot create CTASK server thread\n",
     "CTASKM, instance name=CTASK class, err code=6\n"},
};

// Whether `handle` still names a thread; a task closes its handle when destroyed.
bool HandleOpen(HANDLE handle) {
  DWORD code = 0;
  return GetExitCodeThread(handle, &code) != 0;
}

bool WaitUntilClosed(HANDLE handle) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (HandleOpen(handle)) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    Sleep(1);
  }
  return true;
}

class TaskLifecycle : public ::testing::TestWithParam<Kind> {
 protected:
  ConsoleCapture console;
  Probe probe;
};

TEST_P(TaskLifecycle, OwnerStopsRunningWorkAndWaitsForIt) {
  framework::TaskThread* task = GetParam().make(probe, 0);
  ASSERT_NE(task->Thread(), 0u);
  ResumeThread(task->Thread());
  ASSERT_EQ(WaitForSingleObject(probe.started, kPatienceMs), WAIT_OBJECT_0);
  GetParam().destroy(task);
  EXPECT_TRUE(probe.workReturned) << "the destructor returned before the work did";
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(probe.seenParam, GetParam().param);
  EXPECT_EQ(console.Text(), GetParam().waiting);
}

TEST_P(TaskLifecycle, TaskNeverStartedSkipsItsWork) {
  framework::TaskThread* task = GetParam().make(probe, 0);
  GetParam().destroy(task);
  EXPECT_EQ(probe.runs, 0) << "the stop flag must be up before the thread first runs";
}

TEST_P(TaskLifecycle, DestroyingEndedTaskNeitherResumesNorWaits) {
  probe.returnAtOnce = true;
  framework::TaskThread* task = GetParam().make(probe, 0);
  ResumeThread(task->Thread());
  ASSERT_EQ(WaitForSingleObject(task->Thread(), kPatienceMs), WAIT_OBJECT_0);
  task->Stop(1);
  EXPECT_EQ(task->StopRequested(), 0);
  GetParam().destroy(task);
  EXPECT_EQ(console.Text(), "") << "no wait announced for an ended task";
}

TEST_P(TaskLifecycle, AutoDeleteTaskDestroysItselfWithoutWaitingForItself) {
  probe.returnAtOnce = true;
  framework::TaskThread* task = GetParam().make(probe, 1);
  const HANDLE thread = task->Thread();
  ResumeThread(thread);
  ASSERT_TRUE(WaitUntilClosed(thread)) << "the task did not destroy itself";
  EXPECT_EQ(probe.runs, 1);
  EXPECT_EQ(console.Text(), "");
  if (probe.destroyerThread != 0) {  // the subclass reports who destroyed it
    EXPECT_EQ(probe.destroyerThread, probe.workThread);
  }
}

TEST_P(TaskLifecycle, FaultInWorkPrintsFilterMessageAndEndsTask) {
  probe.faultInWork = true;
  framework::TaskThread* task = GetParam().make(probe, 0);
  ResumeThread(task->Thread());
  ASSERT_EQ(WaitForSingleObject(task->Thread(), kPatienceMs), WAIT_OBJECT_0);
  DWORD exitCode = 0;
  ASSERT_NE(GetExitCodeThread(task->Thread(), &exitCode), 0);
  EXPECT_EQ(exitCode, framework::TaskThread::kExitCodeAfterFault);
  EXPECT_FALSE(probe.passedFault) << "the work resumed after the fault";
  EXPECT_FALSE(probe.workReturned);
  GetParam().destroy(task);
  EXPECT_EQ(console.Text(), GetParam().faultFilter);
}

TEST_P(TaskLifecycle, ThreadTheKernelCannotCreateIsReported) {
  HandleTableExhausted exhausted;
  framework::TaskThread* task = GetParam().make(probe, 0);
  EXPECT_EQ(task->Thread(), 0u);
  exhausted.Release();
  GetParam().destroy(task);
  EXPECT_EQ(probe.runs, 0);
  EXPECT_EQ(console.Text(), GetParam().createFailed + GetParam().destroyedWithoutThread);
}

INSTANTIATE_TEST_SUITE_P(Kinds, TaskLifecycle, ::testing::ValuesIn(kKinds),
                         [](const auto& info) { return info.param.name; });

TEST(Task, DefaultWorkSaysItRan) {
  ConsoleCapture console;
  auto* task = new CTASK(kStackBytes, 0);
  ResumeThread(task->Thread());
  ASSERT_EQ(WaitForSingleObject(task->Thread(), kPatienceMs), WAIT_OBJECT_0);
  delete task;
  EXPECT_EQ(console.Text(), "Ctask's dummy threadproc is executed\n");
}

}  // namespace
