// Child processes and CPU time for the transfer benchmark: programs started
// with their output in a file, and the CPU seconds a process or a thread has
// used so far.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace bench {

// Starts args[0] with args; standard input from /dev/null, standard output
// and error to outputPath ("" discards them). The child's id, or -1.
[[nodiscard]] pid_t Spawn(const std::vector<std::string>& args, const std::string& outputPath);
// SIGTERM, then SIGKILL if the child has not ended within a moment; reaps it.
void End(pid_t pid);

// User and system CPU seconds of a running process and its live descendants,
// from /proc (-1 when gone).
[[nodiscard]] double ProcessCpuSeconds(pid_t pid);
// Of the calling thread, and of this whole process (ended threads included).
[[nodiscard]] double ThreadCpuSeconds();
[[nodiscard]] double SelfCpuSeconds();

// A fresh folder under /tmp, removed by the destructor.
class TempFolder {
 public:
  explicit TempFolder(const std::string& tag);
  ~TempFolder();
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  [[nodiscard]] const std::string& Path() const { return path_; }

 private:
  std::string path_;
};

}  // namespace bench
