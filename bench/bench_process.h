// Child processes for the transfer benchmark: programs started with their
// output in a file, the CPU seconds the calling thread has used so far, and
// scratch folders.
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

// User and system CPU seconds of the calling thread so far.
[[nodiscard]] double ThreadCpuSeconds();

// A number as a command line takes it: 10, 0.1, 2.5.
[[nodiscard]] std::string NumberText(double value);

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
