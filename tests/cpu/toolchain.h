// The host's GNU assembler, linker and object dumper, for tests that check our
// own image writer and processor against a real toolchain. Each call works in
// a fresh temporary folder and throws std::runtime_error with the tool's
// output when the tool fails.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace cputest {

// A fresh temporary folder, removed with everything in it at the end.
class ScratchDir {
 public:
  ScratchDir();
  ~ScratchDir();
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  [[nodiscard]] const std::string& Path() const { return path_; }
  [[nodiscard]] std::string File(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Runs a shell command; returns its standard output and error, and its exit code.
struct CommandResult {
  int exitCode = -1;
  std::string output;
};
CommandResult RunCommand(const std::string& command);

// Flat 32-bit machine code for GNU assembler source (Intel syntax, no
// prefixes), as it lies at address 0 (.text only).
std::vector<std::uint8_t> AssembleFlat(const std::string& source);

// A PE32 executable linked by the real linker from assembler source: image
// base, section alignment and file alignment (0: the section alignment) as
// given, entry symbol _start, stripped.
std::vector<std::uint8_t> LinkPe(const std::string& source, std::uint32_t imageBase,
                                 std::uint32_t alignment, std::uint32_t fileAlignment = 0);

// The whole content of a file ("" when it cannot be read).
std::string ReadText(const std::string& path);

// `objdump <options>` of the bytes written to a file (binary files are fine).
std::string ObjdumpBytes(const std::vector<std::uint8_t>& bytes, const std::string& options);

// Whether the linker can write PE32 images (lists the i386pe emulation).
bool LinkerHasPe();

}  // namespace cputest
