// The mr417-image program end to end: exit codes a build script can rely on.
// Cases: verify of a sealed image, of an unsealed one, of a missing file, a
// file sealed by the tool itself, a firmware offered as a loader, a test
// loader file made by the tool (at sizes it can and cannot make), no verb;
// and what verify says a file is.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "image/marker_values.h"
#include "tests/image/pe_test_image.h"
#include "tools/image_tool_check.h"

namespace {

// One set of files per process: ctest runs the cases side by side.
std::string TempPath(const std::string& name) {
  return testing::TempDir() + "mr417_image_cli_" + std::to_string(getpid()) + "_" + name;
}

// Every file the cases below make; each process removes its own when done.
void RemoveTempFiles() {
  for (const char* name : {"unsealed.bin", "sealed.bin", "out.bin", "firmware.bin", "loader.bin"}) {
    std::remove(TempPath(name).c_str());
  }
}

void WriteBytes(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::uint8_t> UnsealedFirmware() {
  std::vector<std::uint8_t> b = test_pe::Build({});
  const std::string marker = kFirmwareMarker;
  std::copy(marker.begin(), marker.end(), b.begin() + 0x1100);
  return b;
}

int RunTool(const std::string& arguments) {
  const std::string command = std::string(MR417_IMAGE_TOOL) + " " + arguments + " >/dev/null 2>&1";
  const int status = std::system(command.c_str());
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

constexpr int kAnyFailure = -2;  // CLI11's own codes for usage errors are not ours to fix

struct CliCase {
  std::string name;
  std::string arguments;  // {unsealed}, {sealed} and {out} stand for files in the test folder
  int exitCode;           // or kAnyFailure
};
void PrintTo(const CliCase& c, std::ostream* os) { *os << c.name; }

class ImageToolProgram : public testing::TestWithParam<CliCase> {
 protected:
  static void SetUpTestSuite() {
    WriteBytes(TempPath("unsealed.bin"), UnsealedFirmware());
    WriteBytes(TempPath("sealed.bin"), image_tool::SealedImage(UnsealedFirmware()));
  }
  static void TearDownTestSuite() { RemoveTempFiles(); }
  static std::string Expand(std::string text) {
    for (const char* name : {"unsealed", "sealed", "out"}) {
      const std::string key = std::string("{") + name + "}";
      for (std::size_t at; (at = text.find(key)) != std::string::npos;) {
        text.replace(at, key.size(), TempPath(std::string(name) + ".bin"));
      }
    }
    return text;
  }
};

TEST_P(ImageToolProgram, exit_code) {
  const CliCase& c = GetParam();
  const int code = RunTool(Expand(c.arguments));
  if (c.exitCode == kAnyFailure) {
    EXPECT_GT(code, 0);
  } else {
    EXPECT_EQ(code, c.exitCode);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Verbs, ImageToolProgram,
    testing::Values(CliCase{"verify_sealed", "verify {sealed}", 0},
                    CliCase{"verify_unsealed_is_refused", "verify {unsealed}", 1},
                    CliCase{"verify_missing_file", "verify {unsealed}.missing", kAnyFailure},
                    CliCase{"seal_then_verify",
                            "seal {unsealed} {out} >/dev/null && " MR417_IMAGE_TOOL " verify {out}", 0},
                    CliCase{"seal_to_unwritable_path", "seal {unsealed} /nonexistent-dir/out.bin", 2},
                    CliCase{"firmware_is_not_a_loader", "verify --loader {sealed}", 1},
                    CliCase{"info_of_sealed", "info {sealed}", 0},
                    CliCase{"make_test_loader_then_verify",
                            "make-test-loader {out} >/dev/null && " MR417_IMAGE_TOOL " verify {out}", 0},
                    CliCase{"make_test_loader_then_verify_as_loader",
                            "make-test-loader {out} --size 100 >/dev/null && " MR417_IMAGE_TOOL " verify --loader {out}",
                            0},
                    CliCase{"make_test_loader_too_small", "make-test-loader {out} --size 61", kAnyFailure},
                    CliCase{"make_test_loader_to_unwritable_path", "make-test-loader /nonexistent-dir/l.bin", 2},
                    CliCase{"no_verb", "", kAnyFailure}),
    [](const auto& info) { return info.param.name; });

// What the program prints, for the verify cases below.
std::string ToolOutput(const std::string& arguments) {
  const std::string command = std::string(MR417_IMAGE_TOOL) + " " + arguments + " 2>&1";
  std::string output;
  if (FILE* pipe = ::popen(command.c_str(), "r")) {
    char chunk[256];
    while (std::fgets(chunk, sizeof chunk, pipe) != nullptr) output += chunk;
    ::pclose(pipe);
  }
  return output;
}

struct KindCase {
  std::string name;
  std::string file;  // as in CliCase
  std::string kind;  // the line verify prints
};
void PrintTo(const KindCase& c, std::ostream* os) { *os << c.name; }

class VerifyNamesTheKind : public testing::TestWithParam<KindCase> {
 protected:
  static void SetUpTestSuite() {
    WriteBytes(TempPath("firmware.bin"), image_tool::SealedImage(UnsealedFirmware()));
    RunTool("make-test-loader " + TempPath("loader.bin"));
  }
  static void TearDownTestSuite() { RemoveTempFiles(); }
};

TEST_P(VerifyNamesTheKind, kind_line) {
  const KindCase& c = GetParam();
  const std::string output = ToolOutput("verify " + TempPath(c.file));
  EXPECT_NE(output.find("kind             " + c.kind), std::string::npos) << output;
  EXPECT_NE(output.find("result           the "), std::string::npos) << "accepted as what it is:\n" << output;
}

INSTANTIATE_TEST_SUITE_P(Files, VerifyNamesTheKind,
                         testing::Values(KindCase{"firmware_image", "firmware.bin", "firmware image"},
                                         KindCase{"loader_file", "loader.bin", "loader file"}),
                         [](const auto& info) { return info.param.name; });

}  // namespace
