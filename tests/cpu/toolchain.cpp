/*
 * Turns assembly text into flat code or PE images, and images into objdump text, by running the
 * host's binutils through the shell. Each conversion writes its input to a scratch directory of
 * its own, runs the tools there and reads the result into memory before the directory is removed.
 * A tool that fails throws with its output in the message, so a test shows why.
 */
#include "tests/cpu/toolchain.h"

#include <array>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <sys/wait.h>

namespace cputest {
namespace {

// The temporary stream closes at the end of the statement, so the text is in the file before the
// next command reads it.
void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void Require(const std::string& command) {
  const CommandResult result = RunCommand(command);
  if (result.exitCode != 0) throw std::runtime_error(command + " failed:\n" + result.output);
}

std::string Hex(std::uint32_t value) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%X", value);
  return text;
}

}  // namespace

ScratchDir::ScratchDir() {
  // mkdtemp overwrites the six X's in place, so after the call the string holds the real directory
  // name.
  std::string pattern = "/tmp/mr417-cpu-test-XXXXXX";
  if (mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

ScratchDir::~ScratchDir() { RunCommand("rm -rf '" + path_ + "'"); }

std::string ReadText(const std::string& path) {
  const std::vector<std::uint8_t> bytes = ReadFile(path);
  return std::string(bytes.begin(), bytes.end());
}

// Standard error is merged into the output, so a tool's complaints reach the caller. The exit code
// is for the caller to judge; Require() is the variant that throws.
CommandResult RunCommand(const std::string& command) {
  CommandResult result;
  FILE* pipe = popen((command + " 2>&1").c_str(), "r");
  if (pipe == nullptr) return result;
  std::array<char, 4096> chunk;
  // Reads until the command closes its output, before pclose waits for it; a command with much to
  // say would otherwise have nobody emptying the pipe.
  while (const std::size_t n = std::fread(chunk.data(), 1, chunk.size(), pipe)) {
    result.output.append(chunk.data(), n);
  }
  const int status = pclose(pipe);
  // A shell ended by a signal has no exit code and is reported as -1, which callers see as a
  // failure.
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

// Nothing is linked: objcopy takes the bytes of .text as assembled. The source can therefore use
// its own labels relative to each other and .set values, but no symbols from elsewhere.
std::vector<std::uint8_t> AssembleFlat(const std::string& source) {
  ScratchDir dir;
  WriteFile(dir.File("code.s"), ".intel_syntax noprefix\n.text\n" + source + "\n");
  Require("as --32 -o '" + dir.File("code.o") + "' '" + dir.File("code.s") + "'");
  Require("objcopy -O binary -j .text '" + dir.File("code.o") + "' '" + dir.File("code.bin") + "'");
  return ReadFile(dir.File("code.bin"));
}

std::vector<std::uint8_t> LinkPe(const std::string& source, std::uint32_t imageBase,
                                 std::uint32_t alignment, std::uint32_t fileAlignment) {
  // With both alignments equal, the linker can place sections in the file at the same offsets as
  // in memory, as an image that is run where it was copied needs.
  if (fileAlignment == 0) fileAlignment = alignment;
  ScratchDir dir;
  WriteFile(dir.File("image.s"), ".intel_syntax noprefix\n" + source + "\n");
  Require("as --32 -o '" + dir.File("image.o") + "' '" + dir.File("image.s") + "'");
  Require("ld -m i386pe -s -e _start --image-base " + Hex(imageBase) + " --section-alignment " +
          Hex(alignment) + " --file-alignment " + Hex(fileAlignment) + " -o '" + dir.File("image.exe") +
          "' '" + dir.File("image.o") + "'");
  return ReadFile(dir.File("image.exe"));
}

std::string ObjdumpBytes(const std::vector<std::uint8_t>& bytes, const std::string& options) {
  ScratchDir dir;
  WriteFile(dir.File("input"), std::string(bytes.begin(), bytes.end()));
  const std::string command = "objdump " + options + " '" + dir.File("input") + "'";
  const CommandResult result = RunCommand(command);
  if (result.exitCode != 0) throw std::runtime_error(command + " failed:\n" + result.output);
  return result.output;
}

bool LinkerHasPe() {
  // One emulation a line; "i386pep" (64-bit) must not count.
  const CommandResult result = RunCommand("ld -V");
  std::size_t at = 0;
  while ((at = result.output.find("i386pe", at)) != std::string::npos) {
    at += 6;
    // A match counts only if the name ends there. For "i386pep" the next character is 'p', so the
    // search goes on behind it.
    if (at == result.output.size() || result.output[at] == '\n') return result.exitCode == 0;
  }
  return false;
}

}  // namespace cputest
