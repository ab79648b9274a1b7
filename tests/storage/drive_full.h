// Drive C: full, for as long as the object lives: no file of the process
// grows beyond `bytes` (the host's file size limit), so the drive's writes
// come back short as a full drive's do, at the point where the loader's
// stream hands its bytes down.
#pragma once

#include <sys/resource.h>

#include <csignal>

class DriveFull {
 public:
  explicit DriveFull(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &saved_);
    rlimit lowered = saved_;
    lowered.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &lowered);
    previous_ = std::signal(SIGXFSZ, SIG_IGN);  // a short write, not the end of the process
  }
  ~DriveFull() {
    ::setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, previous_);
  }
  DriveFull(const DriveFull&) = delete;
  DriveFull& operator=(const DriveFull&) = delete;

 private:
  rlimit saved_{};
  void (*previous_)(int) = SIG_DFL;
};
