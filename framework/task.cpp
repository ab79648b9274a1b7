#include "framework/task.h"

#include <atomic>
#include <cstring>

#include "platform/console.h"
#include "platform/fault.h"

namespace framework {
namespace {

const TaskMessages kTaskmMessages = {
    "CTASKM class",
    "Panic:Cannot create CTASKM server thread\n",
    "CTASKM, instance name=%s, err code=%d\n",
    nullptr,
    "CTASKM WAIT_FAILED cause=%x\n",
    "CTASKM Exception filter\n",
};

const TaskMessages kTaskMessages = {
    "CTASK class",
    "Panic:Cannot create CTASK server thread\n",
    "CTASKM, instance name=%s, err code=%d\n",
    "CTASK waiting...\n",
    "CTASK WAIT_FAILED cause=%x\n",
    "CTASK Exception filter\n",
};

}  // namespace

TaskThread::TaskThread(const TaskMessages& messages, int autoDelete)
    : messages(messages), autoDelete(autoDelete) {
  std::strncpy(name, messages.name, kNameSize - 1);
}

TaskThread::~TaskThread() {
  // A subclass that stopped its thread in its own destructor has already had
  // the thread's end (or the failed query) reported; once is enough.
  if (!stopFinished) {
    Stop(1);
  }
  if (thread != 0) {
    CloseHandle(thread);
  }
}

int TaskThread::StopRequested() const {
  return std::atomic_ref<LONG>(const_cast<LONG&>(stopRequested)).load();
}

void TaskThread::Stop(int wait) {
  DWORD exitCode = 0;
  if (GetExitCodeThread(thread, &exitCode) == 0) {
    rtl::printf(messages.exitCodeFailed, name, static_cast<int>(GetLastError()));
    stopFinished = true;
    return;
  }
  if (exitCode != STILL_ACTIVE) {
    stopFinished = true;
    return;  // the thread has ended: nothing to resume, nothing to wait for
  }
  // The flag goes up before the thread is resumed, so that a task that was
  // never started sees it at its first look and skips its work.
  InterlockedExchange(&stopRequested, 1);
  ResumeThread(thread);
  if (GetCurrentThreadId() == threadId || wait == 0) {
    return;  // a task stopping itself never waits for its own end
  }
  if (messages.waiting != nullptr) {
    rtl::printf("%s", messages.waiting);
  }
  if (WaitForSingleObject(thread, INFINITE) != WAIT_OBJECT_0) {
    rtl::printf(messages.waitFailed, static_cast<unsigned>(GetLastError()));
    return;
  }
  stopFinished = true;
}

template <class Task>
void TaskThread::CreateThread(Task* task, unsigned stackSize) {
  unsigned id = 0;
  thread = rtl::_beginthreadex(nullptr, stackSize, &TaskThread::Routine<Task>, task, CREATE_SUSPENDED, &id);
  if (thread == 0) {
    rtl::printf("%s", messages.createFailed);
    return;
  }
  threadId = id;
}

template <class Task>
unsigned TaskThread::Routine(void* task) {
  // Taken now: the task may be gone by the time a fault is reported.
  const char* faultFilter = static_cast<Task*>(task)->messages.faultFilter;
  if (RunFaultGuarded(&TaskThread::Steps<Task>, task) == 0) {
    return 0;
  }
  // A processor fault abandoned the work, perhaps half way through the task's
  // own destruction. The thread ends here: the task is not touched again (an
  // autoDelete task is not freed, since freeing a half-destroyed object could
  // corrupt the heap), and its owner's Stop sees an ended thread.
  rtl::printf("%s", faultFilter);
  return kExitCodeAfterFault;
}

template <class Task>
void TaskThread::Steps(void* argument) {
  auto* task = static_cast<Task*>(argument);
  const int autoDelete = task->autoDelete;
  if (task->StopRequested() == 0) {
    task->Work();
  }
  if (autoDelete != 0) {
    delete task;
  }
}

}  // namespace framework

// ---------------------------------------------------------------------- CTASKM

CTASKM::CTASKM(CTaskBody* body, int param, unsigned stackSize, int autoDelete)
    : TaskThread(framework::kTaskmMessages, autoDelete), body(body), param(param) {
  CreateThread(this, stackSize);
}

// ----------------------------------------------------------------------- CTASK

CTASK::CTASK(unsigned stackSize, int autoDelete) : TaskThread(framework::kTaskMessages, autoDelete) {
  CreateThread(this, stackSize);
}

CTASK::~CTASK() = default;

int CTASK::Run() {
  rtl::printf("Ctask's dummy threadproc is executed\n");
  return 0;
}
