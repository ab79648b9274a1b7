// Threads of the system: CTASKM runs a separate body object on a thread of its
// own, CTASK is a base class whose subclass is itself the thread's work.
// Threads are created suspended; whoever creates a task starts it with
// ResumeThread(task->Thread()) once its fields are set. Stopping is
// cooperative: a body polls StopRequested() and returns.
#pragma once

#include "platform/kernel.h"

class CTASKM;

// The work of a CTASKM.
class CTaskBody {
 public:
  virtual ~CTaskBody() = default;

  // Runs on the task's thread; `param` is what the task was made with. The
  // result is ignored.
  virtual int Run(int param, CTASKM* task) = 0;
};

namespace framework {

// The messages that tell a CTASKM from a CTASK.
struct TaskMessages {
  const char* name;           // the task's name, used in messages
  const char* createFailed;   // the thread could not be created
  const char* exitCodeFailed; // Stop could not query the thread; gets name and last error
  const char* waiting;        // printed before Stop waits; null: nothing
  const char* waitFailed;     // the wait did not succeed; gets the last error
  const char* faultFilter;    // a processor fault ended the task
};

// What CTASKM and CTASK share: the thread, the stop flag and Stop.
class TaskThread {
 public:
  TaskThread(const TaskThread&) = delete;
  TaskThread& operator=(const TaskThread&) = delete;

  // Asks a running task to end: sets the stop flag (a task never started is
  // started so that it sees it) and, unless called on the task's own thread,
  // waits for the thread when `wait` is set. An ended task is left alone.
  // A destructor that follows a Stop which saw the thread's end (or reported
  // that it could not query it) does not stop again.
  void Stop(int wait);

  [[nodiscard]] HANDLE Thread() const { return thread; }  // 0 when creation failed
  [[nodiscard]] DWORD ThreadId() const { return threadId; }
  [[nodiscard]] int StopRequested() const;  // 0, or 1 once stopping began
  [[nodiscard]] const char* Name() const { return name; }

  // Exit code of a task thread that a processor fault ended.
  static constexpr DWORD kExitCodeAfterFault = 1;

 protected:
  TaskThread(const TaskMessages& messages, int autoDelete);
  ~TaskThread();  // Stop(1), then closes the thread

  // Creates the thread suspended. It runs task->Work() unless stopping began
  // first, then deletes the task when it was made with autoDelete; all of it
  // under the processor-fault guard.
  template <class Task>
  void CreateThread(Task* task, unsigned stackSize);

 private:
  static constexpr int kNameSize = 64;

  template <class Task>
  static unsigned Routine(void* task);
  template <class Task>
  static void Steps(void* task);

  const TaskMessages& messages;
  HANDLE thread = 0;
  LONG stopRequested = 0;  // written by InterlockedExchange, read atomically
  int autoDelete = 0;      // non-zero: the thread destroys and frees the task when the work returns
  char name[kNameSize] = {};
  DWORD threadId = 0;
  bool stopFinished = false;  // a Stop saw the thread end, or could not query it
};

}  // namespace framework

// Runs body->Run(param, this) on a thread of its own. Not polymorphic.
class CTASKM : public framework::TaskThread {
 public:
  // Prints "Panic:Cannot create CTASKM server thread\n" when the thread cannot be
  // created; the task then never runs and Thread() is 0. With autoDelete the
  // thread deletes the task (made with new) once the body returned.
  CTASKM(CTaskBody* body, int param, unsigned stackSize, int autoDelete);
  ~CTASKM() = default;  // Stop(1), then the thread is closed

 private:
  friend class framework::TaskThread;
  void Work() { body->Run(param, this); }

  CTaskBody* body;  // not owned
  int param;
};

// A task whose subclass is the work. The subclass constructor finishes its own
// fields and then calls ResumeThread(Thread()). A subclass that may be
// destroyed while its thread runs calls Stop(1) first in its own destructor,
// so that Run never outlives the subclass.
class CTASK : public framework::TaskThread {
 public:
  // Prints "Panic:Cannot create CTASK server thread\n" when the thread cannot be
  // created. With autoDelete the thread deletes the task (made with new) once
  // Run returned.
  CTASK(unsigned stackSize, int autoDelete);
  virtual ~CTASK();  // Stop(1), then the thread is closed

  // The thread's work; the result is ignored. The default only says that it ran.
  virtual int Run();

 private:
  friend class framework::TaskThread;
  void Work() { Run(); }
};
