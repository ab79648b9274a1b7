// What a program costs the machine: CPU time and context switches, voluntary
// (the thread waited for something: each one is a wake-up to come) and
// involuntary (it was preempted). Two ways to read them:
//   - wait4()'s rusage of an ended process: every thread it ever had and
//     every child it reaped, but only for its whole life;
//   - a watch over /proc of a running process and its descendants, thread
//     by thread, for a stretch in the middle of a run.
#pragma once

#include <sys/resource.h>
#include <sys/types.h>

#include <cstdint>
#include <map>

namespace bench {

struct Usage {
  double cpuSeconds = 0;
  std::int64_t voluntary = 0;
  std::int64_t involuntary = 0;

  [[nodiscard]] std::int64_t Switches() const { return voluntary + involuntary; }
};

[[nodiscard]] Usage operator-(const Usage& later, const Usage& earlier);
[[nodiscard]] Usage UsageOf(const rusage& usage);

// The threads of a process and of every process below it (the board runs
// each power-on as a child of its own), looked at again and again. A thread
// that ends between two looks keeps the counts of its last look: what it did
// after that is missed, so the watch says how many threads came and went.
class ThreadWatch {
 public:
  explicit ThreadWatch(pid_t root);  // the first look
  // Another look; call it often over a stretch in which threads may end.
  void Look();
  // Since the first look: the threads present then from their counts then,
  // the ones that came later from their start.
  [[nodiscard]] Usage Used() const;
  [[nodiscard]] int ThreadsCame() const { return came_; }
  [[nodiscard]] int ThreadsWent() const { return went_; }
  // False once the root process is gone.
  [[nodiscard]] bool Alive() const { return alive_; }

 private:
  struct Thread {
    Usage first;
    Usage last;
    bool gone = false;
  };
  pid_t root_;
  std::map<pid_t, Thread> threads_;
  int came_ = 0;
  int went_ = 0;
  bool alive_ = true;
};

}  // namespace bench
