// mr417-image: seals, checks and describes firmware images and loader files
// the way the board's loader reads them, and builds test firmware and test
// loader files.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "image/load_window.h"
#include "tools/image_tool_check.h"
#include "tools/test_loader.h"
#ifdef MR417_HAVE_FIRMWARE_BUILDER
#include "tools/test_firmware.h"
#endif

namespace {

// Exit codes.
constexpr int kExitOk = 0;
// Also returned when no test loader of the requested size can be built.
constexpr int kExitRefused = 1;  // verify: the loader would refuse the image
constexpr int kExitFileError = 2;  // a file could not be read or written

// An empty file is a success with an empty vector; nullopt means failure, already reported.
// Messages go to stderr so that stdout carries only results.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::cerr << "mr417-image: cannot open " << path << "\n";
    return std::nullopt;
  }
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  std::vector<std::uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  if (in.bad()) {
    std::cerr << "mr417-image: error reading " << path << "\n";
    return std::nullopt;
  }
  return bytes;
}

bool WriteFile(const std::string& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // Closing comes before the test because the last buffered bytes reach the disk only here, and a
  // full disk may show up no earlier. A failed open is caught by the same test, as the stream
  // keeps its error state.
  out.close();
  if (!out) {
    std::cerr << "mr417-image: cannot write " << path << "\n";
    return false;
  }
  return true;
}

// The input is read whole and closed before the output is opened, so both paths may name the same
// file.
int Seal(const std::string& in, const std::string& out) {
  const auto file = ReadFile(in);
  if (!file) return kExitFileError;
  const std::vector<std::uint8_t> sealed = image_tool::SealedImage(*file);
  if (!WriteFile(out, sealed)) return kExitFileError;
  // The size printed is that of the input: 1000 bytes make a file of 1002. Indexing the last two
  // bytes is valid even for an empty input, since the trailer is always there.
  std::printf("%s: %zu bytes and CRC-16 %02X%02X -> %s\n", in.c_str(), file->size(),
              sealed[sealed.size() - 2], sealed.back(), out.c_str());
  return kExitOk;
}

// Checked as what the file is, unless the caller says it is meant as a loader.
int Verify(const std::string& path, bool asLoader) {
  const auto file = ReadFile(path);
  if (!file) return kExitFileError;
  const image_tool::ImageReport report = image_tool::AnalyzeImage(*file);
  // The flag can only force the loader role; without it the marker in the file decides.
  const image_tool::ImageRole role = asLoader ? image_tool::ImageRole::kLoader : image_tool::KindOf(report);
  std::printf("%s\n%s", path.c_str(), image_tool::FormatVerify(report, role).c_str());
  // Asks again with the same report and role as the printed text, so exit code and verdict agree.
  return image_tool::RefusalReasons(report, role).empty() ? kExitOk : kExitRefused;
}

// Has two sources: a copy of the loader built alongside this tool, if there is one and no size was
// asked for, or else a generated filler file.
int MakeTestLoader(const std::string& out, std::size_t size, bool sizeGiven) {
#ifdef MR417_BUILT_LOADER_IMAGE
  // The loader this build made for the board's processor: a file the update
  // command accepts and the board then starts. A size asks for a filler file.
  std::error_code missing;
  // The error_code overload answers false for a path that does not exist instead of throwing, and
  // control then drops to the filler file below.
  if (!sizeGiven && std::filesystem::is_regular_file(MR417_BUILT_LOADER_IMAGE, missing)) {
    if (const auto built = ReadFile(MR417_BUILT_LOADER_IMAGE)) {
      if (!WriteFile(out, *built)) return kExitFileError;
      std::printf("the loader built for the board, %zu bytes -> %s\n", built->size(), out.c_str());
      return kExitOk;
    }
  }
#else
  // Without a built loader the parameter has no use; the cast keeps the compiler from warning
  // about it.
  static_cast<void>(sizeGiven);
#endif
  const auto loader = image_tool::BuildTestLoader(size);
  if (!loader) return kExitRefused;  // the size was checked on the command line
  if (!WriteFile(out, *loader)) return kExitFileError;
  std::printf("test loader file, %zu bytes -> %s\n", loader->size(), out.c_str());
  return kExitOk;
}

// A file that is not a PE executable is still described and exits with 0; only a failed read gives
// an error code. Judging the image is left to Verify.
int Info(const std::string& path) {
  const auto file = ReadFile(path);
  if (!file) return kExitFileError;
  std::printf("%s\n%s", path.c_str(), image_tool::FormatInfo(image_tool::AnalyzeImage(*file)).c_str());
  return kExitOk;
}

}  // namespace

// Each subcommand binds its options to locals and does its work in a callback that runs during
// parsing. The callbacks capture by reference, so these variables must live until the parse at the
// end, and result carries the exit code out of them.
int main(int argc, char** argv) {
  CLI::App app{"Seal, check and describe MR417-K firmware images and loader files as the "
               "board's loader reads them."};
  // Exactly one subcommand must be given; none or two is a parse error.
  app.require_subcommand(1);
  int result = kExitOk;

  std::string sealIn, sealOut;
  CLI::App* seal = app.add_subcommand("seal", "append the CRC-16 trailer (high byte first) so the file checks to 0");
  // A missing input is rejected while parsing, so the callback does not run and no output is
  // written.
  seal->add_option("IN", sealIn, "image without trailer")->required()->check(CLI::ExistingFile);
  seal->add_option("OUT", sealOut, "sealed image to write")->required();
  seal->callback([&] { result = Seal(sealIn, sealOut); });

  std::string verifyPath;
  bool asLoader = false;
  CLI::App* verify = app.add_subcommand(
      "verify", "say whether a file is a loader file (loader marker) or a firmware image and check it as\n"
                "the loader does; exit 1 with the reasons when it would be refused");
  verify->add_option("FILE", verifyPath, "sealed image")->required()->check(CLI::ExistingFile);
  verify->add_flag("--loader", asLoader,
                   "check as a new loader file for the update command even without the loader marker");
  verify->callback([&] { result = Verify(verifyPath, asLoader); });

  std::string loaderOut;
  // Stands when --size is absent and is also shown in the help text through capture_default_str.
  std::size_t loaderSize = image_tool::kDefaultTestLoaderSize;
  CLI::App* makeLoader = app.add_subcommand(
      "make-test-loader",
      "write a sealed loader file that the update command accepts (both markers, CRC-16): the loader\n"
      "this build made for the board's processor, or, with --size (or without that build), a filler\n"
      "file of that size that the board cannot run");
  makeLoader->add_option("OUT", loaderOut, "loader file to write")->required();
  // The option is kept so that its count can be asked later: giving the default size explicitly
  // still requests a filler file, which the value alone could not show. Both bounds are inclusive,
  // and the upper one keeps the file within what the loader reads.
  CLI::Option* sizeOption = makeLoader->add_option("--size", loaderSize, "file size in bytes, trailer included")
      ->capture_default_str()
      ->check(CLI::Range(image_tool::MinimumTestLoaderSize(), static_cast<std::size_t>(kLoadWindowSize)));
  makeLoader->callback([&] { result = MakeTestLoader(loaderOut, loaderSize, sizeOption->count() != 0); });

  std::string infoPath;
  CLI::App* info = app.add_subcommand("info", "show the PE headers, sections, stack, entry and the launch patches");
  info->add_option("FILE", infoPath, "image")->required()->check(CLI::ExistingFile);
  info->callback([&] { result = Info(infoPath); });

#ifdef MR417_HAVE_FIRMWARE_BUILDER
  fwbuild::TestFirmwareOptions fw;
  std::string fwOut;
  // Kept apart from fw so that an explicit 0 differs from no option at all: fw.resetAfterMs is
  // assigned only when the option was given.
  std::uint32_t resetAfterMs = 0;
  // These flags say what to leave out, while the builder's options say what to include; the
  // callback turns them round.
  bool noReport = false, noConfirm = false, noMarker = false, badCrc = false;
  CLI::App* make = app.add_subcommand("make-test-firmware", "build a sealed test firmware image for the board");
  make->add_option("OUT", fwOut, "image file to write")->required();
  make->add_option("--banner", fw.banner, "text printed on the board's screen (empty: none)");
  make->add_flag("--no-report", noReport, "do not report the entry state to the board");
  make->add_flag("--no-confirm", noConfirm, "do not append \"FIRMWARE BOOTOK!\" to C:\\LOADER.CFG");
  CLI::Option* resetOption =
      make->add_option("--reset-after", resetAfterMs, "ask for a board reset after this many ms of board time");
  make->add_flag("--hang", fw.hang, "loop with interrupts disabled instead of halting");
  make->add_option("--date", fw.firmwareDate, "build date text after \"FirmwareDate:\"");
  make->add_flag("--no-marker", noMarker, "leave out the firmware marker (the loader refuses it)");
  make->add_flag("--bad-crc", badCrc, "write a wrong CRC-16 trailer (the loader refuses it)");
  make->add_option("--stack-name", fw.stackSectionName, "name of the stack section (empty: none)");
  make->add_option("--stack-size", fw.stackSize, "stack size in bytes")->check(CLI::PositiveNumber);
  make->add_option("--alignment", fw.alignment, "file and section alignment")
      ->check(CLI::IsMember({512u, 1024u, 2048u, 4096u}));
  // The inversion has to happen here, after the flags have been read. With no flags given, all
  // four options end up true.
  make->callback([&] {
    fw.reportEntry = !noReport;
    fw.confirmBoot = !noConfirm;
    fw.firmwareMarker = !noMarker;
    fw.goodCrc = !badCrc;
    if (resetOption->count() != 0) fw.resetAfterMs = resetAfterMs;
    result = WriteFile(fwOut, fwbuild::BuildTestFirmware(fw)) ? kExitOk : kExitFileError;
    if (result == kExitOk) std::printf("test firmware -> %s\n", fwOut.c_str());
  });
#endif

  // On a parse error or a help request the macro prints the message and returns from main with the
  // library's own code. The line after it is reached only when the chosen callback has already
  // run.
  CLI11_PARSE(app, argc, argv);
  return result;
}
