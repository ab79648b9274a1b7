// mr417-board --try: one boot of an image as a verdict. Covers a good image,
// an image without its trailer (sealed on the fly), each refusal of the
// loader (CRC, marker, not a PE), a faulting, a halting and a hanging
// firmware, bad usage, the JSON form, and the rule that the user's drive
// folder is never written. Board time runs 20 times faster; the time-out is
// board time, generous for the images that confirm.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "image/marker_values.h"
#include "tests/cpu/toolchain.h"
#include "tests/gdb/board_run.h"
#include "tools/test_firmware.h"

namespace {

namespace fs = std::filesystem;

constexpr std::uint32_t kLoadAddress = 0x110000;
// The headers take the first 0x1000 bytes, so code from Linked starts at 0x110000 + 0x1000 =
// 0x111000. The EIP values expected below count from there.
constexpr std::uint32_t kLinkAlignment = 0x1000;
// Exit codes of the program: 0 and 1 are verdicts on an image, 2 rejects the command line or an
// image file it cannot read.
constexpr int kConfirmed = 0;
constexpr int kFailed = 1;
constexpr int kUsage = 2;

// A file that cannot be opened gives an empty vector, not an error.
std::vector<std::uint8_t> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Lets change edit the default options, so that a case names just the settings it departs in.
std::vector<std::uint8_t> TestFirmware(const std::function<void(fwbuild::TestFirmwareOptions&)>& change) {
  fwbuild::TestFirmwareOptions options;
  change(options);
  return fwbuild::BuildTestFirmware(options);
}

// Puts code first in .text, so the offset of an instruction in it is also its offset from
// 0x111000. Nothing follows it in that section, so code must end in a fault, a halt or a loop of
// its own. The marker in .data gets the image past the loader's marker check, and sealing comes
// last, once the bytes are final.
std::vector<std::uint8_t> Linked(const std::string& code) {
  std::vector<std::uint8_t> image = cputest::LinkPe(".text\n.globl _start\n_start:\n" + code + "\n.data\n.ascii \"" +
                                                        kFirmwareMarker + "\"\n.section .stack,\"aw\"\n.space 0x1000\n",
                                                    kLoadAddress, kLinkAlignment);
  fwbuild::SealImage(image);
  return image;
}

// Carries the marker and is sealed, so that the missing PE structure is what the loader refuses,
// not the marker or the CRC.
std::vector<std::uint8_t> NotAnExecutable() {
  const std::string text = std::string("only a marker: ") + kFirmwareMarker;
  std::vector<std::uint8_t> image(text.begin(), text.end());
  fwbuild::SealImage(image);
  return image;
}

struct TryCase {
  std::string name;
  // A function rather than the bytes: the cases are listed before any test runs, while reading and
  // linking wait for the test that needs them.
  std::function<std::vector<std::uint8_t>()> image;  // null: no image file at all
  std::vector<std::string> options;
  int exitCode;
  std::vector<std::string> said;  // each in the output
};
// PrintToStringParamName builds the test's name from this output, so each name must be unique and
// hold just letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const TryCase& c) { return out << c.name; }

class TryImageTest : public testing::TestWithParam<TryCase> {
 protected:
  // Runs --try on image; the exit code and what it printed.
  cputest::CommandResult Try(const std::vector<std::uint8_t>* image, const std::vector<std::string>& options) {
    const std::string path = scratch_.File("image.bin");
    // With a null image the path is still passed to the program but names no file, which is how
    // the missing image is tested.
    if (image != nullptr) {
      // The stream is a temporary: it is flushed and closed at the end of this statement, before
      // the program opens the file.
      std::ofstream(path, std::ios::binary)
          .write(reinterpret_cast<const char*>(image->data()), static_cast<std::streamsize>(image->size()));
    }
    // The outer timeout counts real seconds and ends a program that hangs itself. It then exits
    // with 124, which matches none of the expected codes.
    std::string line = std::string("timeout 300 ") + gdbtest::Quote(MR417_BOARD_PROGRAM) + " --try " +
                       gdbtest::Quote(path) + " --time-scale 20 --nic none";
    for (const std::string& option : options) line += " " + gdbtest::Quote(option);
    // Errors join the normal output, so the texts of a case are found on either stream.
    return cputest::RunCommand(line + " 2>&1");
  }

  cputest::ScratchDir scratch_;
};

TEST_P(TryImageTest, verdict_and_reason) {
  const TryCase& c = GetParam();
  // Keeps the bytes alive while Try uses the pointer. A null pointer means no file, whereas an
  // empty vector would write an empty one.
  const std::vector<std::uint8_t> image = c.image ? c.image() : std::vector<std::uint8_t>{};
  const cputest::CommandResult result = Try(c.image ? &image : nullptr, c.options);
  EXPECT_EQ(result.exitCode, c.exitCode) << result.output;
  for (const std::string& text : c.said) EXPECT_NE(result.output.find(text), std::string::npos) << text << " in:\n" << result.output;
}

// 40 s of board time is about 2 s of real time at scale 20. The hanging case expects "40.0 s" in
// its message, so the two must change together.
const std::vector<std::string> kGenerous = {"--timeout", "40"};

// In the divide case nop takes one byte at 0x111000 and xor two at 0x111001, so div faults at
// 0x111003. The usage cases with an option under test use the image that confirms in the first
// case, so the option alone can be the reason for the refusal. Where the expected texts are empty,
// the exit code is the whole check.
INSTANTIATE_TEST_SUITE_P(
    Images, TryImageTest,
    testing::Values(
        TryCase{"sealed_c_example_confirms", [] { return ReadFile(MR417_C_FIRMWARE_IMAGE); }, kGenerous, kConfirmed,
                {"confirmed its start", "firmware: C firmware example running"}},
        TryCase{"unsealed_image_is_sealed_on_the_fly", [] { return ReadFile(MR417_C_FIRMWARE_SYMBOLS); }, kGenerous,
                kConfirmed, {"sealed on the fly", "confirmed its start"}},
        TryCase{"bad_crc_is_refused", [] { return TestFirmware([](auto& o) { o.goodCrc = false; }); }, kGenerous,
                kFailed, {"CRC error"}},
        TryCase{"missing_marker_is_refused", [] { return TestFirmware([](auto& o) { o.firmwareMarker = false; }); },
                kGenerous, kFailed, {"no firmware marker"}},
        TryCase{"not_an_executable", NotAnExecutable, kGenerous, kFailed, {"not a PE executable"}},
        TryCase{"fault_names_exception_and_eip", [] { return Linked("nop\nxor ecx, ecx\ndiv ecx"); }, kGenerous,
                kFailed, {"fault: processor shutdown: exception 0 (divide error) at EIP 00111003"}},
        TryCase{"halting_without_confirming", [] { return TestFirmware([](auto& o) { o.confirmBoot = false; }); },
                kGenerous, kFailed, {"halted: image halted", "firmware: Test firmware running"}},
        TryCase{"hanging_without_confirming",
                [] { return TestFirmware([](auto& o) { o.confirmBoot = false; o.hang = true; }); }, kGenerous, kFailed,
                {"no confirmation within 40.0 s of board time (the firmware runs but did not confirm)"}},
        TryCase{"image_missing_is_usage", nullptr, {}, kUsage, {"cannot read the image"}},
        TryCase{"with_a_serial_line_is_usage", [] { return ReadFile(MR417_C_FIRMWARE_IMAGE); },
                {"--com1", "pty"}, kUsage, {"runs the board alone"}},
        TryCase{"unknown_option_is_usage", [] { return ReadFile(MR417_C_FIRMWARE_IMAGE); }, {"--bogus"}, kUsage, {}},
        TryCase{"timeout_of_zero_is_usage", [] { return ReadFile(MR417_C_FIRMWARE_IMAGE); }, {"--timeout", "0"},
                kUsage, {}}),
    testing::PrintToStringParamName());

// Takes over Try and the scratch directory for tests without a parameter; GetParam must not be
// called in them.
class TryImageJson : public TryImageTest {};

TEST_F(TryImageJson, one_object_with_verdict_times_output_and_counts) {
  const std::vector<std::uint8_t> good = ReadFile(MR417_C_FIRMWARE_IMAGE);
  const cputest::CommandResult confirmed = Try(&good, {"--timeout", "40", "--json"});
  EXPECT_EQ(confirmed.exitCode, kConfirmed);
  // The pattern is anchored at both ends and the output includes stderr, so the object and its
  // newline must be all that is printed, with the keys in this order. Times vary from run to run
  // and match as any digits.
  EXPECT_TRUE(std::regex_search(
      confirmed.output,
      std::regex(R"(^\{"image":"[^"]*","verdict":"confirmed","reason":null,"handoverBoardMs":[0-9]+,)"
                 R"("confirmationBoardMs":[0-9]+,"screen":\["C firmware example running",[^\]]*\],)"
                 R"("beeps":0,"resets":0,"note":null\}\n$)")))
      << confirmed.output;

  const std::vector<std::uint8_t> faulting = Linked("ud2");
  const cputest::CommandResult failed = Try(&faulting, {"--timeout", "40", "--json"});
  EXPECT_EQ(failed.exitCode, kFailed);
  // ud2 is the first instruction, hence EIP 0x111000 exactly. The dot does not match a newline, so
  // the reason and the reset count must stand on one line.
  EXPECT_TRUE(std::regex_search(failed.output,
                                std::regex(R"("verdict":"failed","reason":"fault: processor shutdown: exception 6 )"
                                           R"(\(invalid opcode\) at EIP 00111000".*"resets":1)")))
      << failed.output;
}

TEST_F(TryImageJson, the_users_drive_is_copied_never_written) {
  const fs::path drive = scratch_.File("users-drive");
  fs::create_directories(drive);
  std::ofstream(drive / "RiZezu1.bin") << "the user's own slot 1";
  const std::vector<std::uint8_t> good = ReadFile(MR417_C_FIRMWARE_IMAGE);
  const cputest::CommandResult result = Try(&good, {"--timeout", "40", "--drive", drive.string()});
  // A run that failed early would leave the folder untouched as well, so the verdict is checked
  // too.
  EXPECT_EQ(result.exitCode, kConfirmed) << result.output;
  std::vector<std::string> names;
  for (const fs::directory_entry& entry : fs::directory_iterator(drive)) names.push_back(entry.path().filename());
  // Comparing the whole list catches a file added, removed or renamed; the text check after it
  // catches one overwritten in place. directory_iterator has no set order, so with a second file
  // here the names would need sorting.
  EXPECT_EQ(names, std::vector<std::string>{"RiZezu1.bin"});  // no LOADER.CFG, no second slot
  EXPECT_EQ(cputest::ReadText((drive / "RiZezu1.bin").string()), "the user's own slot 1");
}

}  // namespace
