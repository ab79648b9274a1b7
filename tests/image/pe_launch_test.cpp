// The launcher's walk, report and patch on images in the load window.
// Boundary cases: a well-formed image (exact screen text, patched words,
// cleared hand-over fields), no data directory entries, no ".stack" section,
// and malformed headers that must end in one message with nothing written:
// bad offsets at 0x3C, counts running past the loaded length, headers past
// the window's end although the caller claims more bytes.
#include "image/pe_launch.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "image/load_window.h"
#include "board/power.h"
#include "platform/target_info.h"
#include "platform/x86.h"
#include "tests/image/pe_test_image.h"
#include "tests/storage/drive_fixture.h"

namespace {

using Bytes = std::vector<std::uint8_t>;
// 0x80 is the default peOffset in Shape, so this comes to 0x98. A test that builds with another
// peOffset needs its own offset.
constexpr std::uint32_t kOpt = 0x80 + test_pe::kOptionalHeaderAt;  // default optional header offset
// Byte offsets in the target info of the 32-bit fields that a successful launch sets to zero. The
// gap between 0x60 and 0x68 lets a test probe 0x64 for clearing that runs past a field.
constexpr int kHandoverFields[] = {0x60, 0x68, 0x70, 0x8C, 0x90, 0xA8, 0xB0, 0xB8, 0xE4};

class Launcher : public DriveFixture {
 protected:
  // Must stay void, because ASSERT_NE returns from the function it stands in. A failure there ends
  // this helper, not the calling test.
  void Place(PhysAddr at, const Bytes& image) {
    std::uint8_t* ram = PhysicalToHost(at, static_cast<std::uint32_t>(image.size()));
    ASSERT_NE(ram, nullptr);
    std::memcpy(ram, image.data(), image.size());
  }
  // Returns a copy, so bytes taken before a call can be compared with bytes taken after it. The
  // range must be one that PhysicalToHost can map, since the pointer is used directly.
  Bytes Read(PhysAddr at, std::size_t size) {
    const std::uint8_t* ram = PhysicalToHost(at, static_cast<std::uint32_t>(size));
    return Bytes(ram, ram + size);
  }
  // The non-zero pattern makes clearing visible: an untouched field reads 0xABABABAB.
  void FillTargetInfo() { std::memset(GetTargetInfo(), 0xAB, kTargetInfoSize); }
  // Meaningful after FillTargetInfo; without it, fields that already held zero would count as
  // cleared.
  [[nodiscard]] int ClearedHandoverFields() const {
    int cleared = 0;
    for (int at : kHandoverFields) {
      std::uint32_t v;
      std::memcpy(&v, GetTargetInfo() + at, 4);
      cleared += v == 0;
    }
    return cleared;
  }
};

TEST_F(Launcher, reports_patches_and_hands_over_well_formed_image) {
  const Bytes image = test_pe::Build({});
  Place(kLoadAddress, image);
  FillTargetInfo();
  PeEntry entry;
  ASSERT_EQ(PreparePeLaunch(kLoadAddress, static_cast<std::uint32_t>(image.size()), &entry), 1);
  // The addresses follow from the layout: 0x110000 + 0x80 + 4 is the file header, 20 bytes further
  // the optional header, and 224 bytes further the section table at 0x110178. ESPVal is the end of
  // .stack, 0x3000 + 0x1000.
  EXPECT_EQ(Screen(),
            "\r\nPE Header Detected - Extracting Starting Address ...\r\n"
            "\r\nMZ Dos Header Address ->          00110000\r\n"
            "PE File Header Address ->         00110084\r\n"
            "PE Optional Header Address ->     00110098\r\n"
            "PE File Starting Address ->       00111010\r\n\r\n"
            "Section Header:    00110178\n"
            "0 - .text\n"
            "1 - .stack\n"
            "ESPVal = 00004000\n");
  EXPECT_EQ(entry.entry, 0x111010u);
  EXPECT_EQ(entry.stackTop, 0x4000u) << "the stack top is used as stored, without the load address";

  // Patching a full copy and comparing the whole image also catches a stray write, not just a
  // wrong patch. The patched words gain the load address, so 0x1010 becomes 0x111010.
  Bytes expected = image;
  test_pe::Put32(expected, kOpt + 16, 0x111010);         // AddressOfEntryPoint
  test_pe::Put32(expected, kOpt + 20, 0x111000);         // BaseOfCode
  test_pe::Put32(expected, kOpt + 24, 0x112000);         // BaseOfData
  // An entry is 8 bytes, address then size. The address is relocated, the size of 0x40 stays, and
  // a zero address must stay zero instead of turning into 0x110000.
  test_pe::Put32(expected, kOpt + 96 + 8 * 1, 0x112100);  // directory entries 1 and 3; 0 and 2 are 0
  test_pe::Put32(expected, kOpt + 96 + 8 * 3, 0x112200);
  EXPECT_EQ(Read(kLoadAddress, image.size()), expected);
  EXPECT_EQ(ClearedHandoverFields(), 9);
  EXPECT_EQ(GetTargetInfo()[0x64], 0xAB) << "only the nine fields are cleared";
}

TEST_F(Launcher, without_data_directory_patches_only_three_fields) {
  test_pe::Shape shape;
  shape.directory = {};
  const Bytes image = test_pe::Build(shape);
  Place(kLoadAddress, image);
  PeEntry entry;
  ASSERT_EQ(PreparePeLaunch(kLoadAddress, static_cast<std::uint32_t>(image.size()), &entry), 1);
  const Bytes after = Read(kLoadAddress, image.size());
  std::vector<std::uint32_t> changed;
  // Whole words can be compared because kOpt and the image size are multiples of 4. A change in
  // front of the optional header makes at - kOpt wrap to a large number, which still breaks the
  // expected list.
  for (std::uint32_t at = 0; at < image.size(); at += 4) {
    if (test_pe::Get32(after, at) != test_pe::Get32(image, at)) changed.push_back(at - kOpt);
  }
  EXPECT_EQ(changed, (std::vector<std::uint32_t>{16, 20, 24}));
}

// One malformed image and where it is placed. The image is built inside the test body, and at can
// move it near the window's end.
struct RefusedCase {
  std::string name;
  std::function<Bytes()> build;
  PhysAddr at;
  std::uint32_t claimedLength;  // 0: the image's size
  std::string screenEnd;        // the screen text ends with this
};
// GoogleTest finds this overload by argument lookup and prints the case name; without it, a
// failure would show the raw bytes of the struct.
void PrintTo(const RefusedCase& c, std::ostream* os) { *os << c.name; }

class LauncherRefuses : public Launcher, public testing::WithParamInterface<RefusedCase> {};

TEST_P(LauncherRefuses, with_one_message_and_nothing_written) {
  const RefusedCase& c = GetParam();
  const Bytes image = c.build();
  Place(c.at, image);
  FillTargetInfo();
  // Taken after Place and before the call, so the later comparison covers the whole window, not
  // just the bytes of the image.
  const Bytes window = Read(kLoadAddress, kLoadWindowSize);
  PeEntry entry;
  const std::uint32_t length = c.claimedLength ? c.claimedLength : static_cast<std::uint32_t>(image.size());
  EXPECT_EQ(PreparePeLaunch(c.at, length, &entry), 0);
  const std::string screen = Screen();
  // Guards the subtraction below: with a shorter screen text it would wrap, and substr would throw
  // instead of reporting the text.
  ASSERT_GE(screen.size(), c.screenEnd.size()) << screen;
  EXPECT_EQ(screen.substr(screen.size() - c.screenEnd.size()), c.screenEnd) << screen;
  EXPECT_TRUE(Read(kLoadAddress, kLoadWindowSize) == window) << "the window was written";
  EXPECT_EQ(ClearedHandoverFields(), 0);
}

Bytes Good() { return test_pe::Build({}); }
Bytes WithWord(std::uint32_t at, std::uint32_t value) {
  Bytes b = Good();
  test_pe::Put32(b, at, value);
  return b;
}
// Twenty 40-byte headers from 0x178 end at 0x498. Cut to 0x300 bytes and placed 0x300 below the
// window's end, the table crosses that end, while the claimed length of 0x3000 would still cover
// it.
Bytes ManySections() {
  Bytes b = Good();
  test_pe::Put16(b, 0x80 + test_pe::kFileHeaderAt + 2, 20);  // table would end at 0x398
  return b;
}
const std::string kNotPe = "\nNo PE Executable Detected\n";

// The numbers sit on the limits of the 0x3000-byte image. A signature at 0x2FFE would need bytes
// up to 0x3002. A count of 0xFFFFFFFF times 8 overflows 32 bits, so a wrapped product could look
// small. 0xFFFF sections need 2,621,400 bytes. A length of 0x178 + 40 holds the first of two
// section headers.
INSTANTIATE_TEST_SUITE_P(
    Malformed, LauncherRefuses,
    testing::Values(
        RefusedCase{"pe_offset_all_ones", [] { return WithWord(0x3C, 0xFFFFFFFF); }, kLoadAddress, 0, kNotPe},
        RefusedCase{"pe_offset_just_past_loaded_bytes", [] { return WithWord(0x3C, 0x2FFE); }, kLoadAddress, 0,
                    kNotPe},
        RefusedCase{"directory_count_all_ones", [] { return WithWord(kOpt + 92, 0xFFFFFFFF); }, kLoadAddress, 0,
                    kNotPe},
        RefusedCase{"section_count_all_ones",
                    [] { Bytes b = Good(); test_pe::Put16(b, 0x80 + 6, 0xFFFF); return b; }, kLoadAddress, 0,
                    kNotPe},
        RefusedCase{"loaded_length_ends_inside_section_table", Good, kLoadAddress, 0x178 + 40, kNotPe},
        RefusedCase{"only_dos_signature_loaded", Good, kLoadAddress, 2, kNotPe},
        RefusedCase{"section_table_past_window_end_despite_claimed_length",
                    [] { Bytes b = ManySections(); b.resize(0x300); return b; }, kLoadWindowEnd - 0x300, 0x3000,
                    kNotPe},
        RefusedCase{"no_stack_section",
                    [] { test_pe::Shape s; s.sections = {{".text", 0x1000, 0x10}, {".stac", 0x2000, 0x10}};
                         // The walk lists both sections before it gives up, and a name that is
                         // merely a prefix of .stack must not match.
                         return test_pe::Build(s); },
                    kLoadAddress, 0, "0 - .text\n1 - .stac\nNo .stack section: image not started\n"},
        RefusedCase{"stack_section_ending_at_0",
                    [] { test_pe::Shape s; s.sections = {{".text", 0x1000, 0x10}, {".stack", 0, 0}};
                         return test_pe::Build(s); },
                    kLoadAddress, 0, "1 - .stack\n.stack section ends at 0: image not started\n"},
        RefusedCase{"stack_section_end_wrapping_to_0",
                    [] { test_pe::Shape s; s.sections = {{".text", 0x1000, 0x10}, {".stack", 0xFFFFF000, 0x1000}};
                         // 0xFFFFF000 + 0x1000 is 0x100000000, which is 0 in 32 bits, so this must
                         // be refused just like the plain zero above.
                         return test_pe::Build(s); },
                    kLoadAddress, 0, "1 - .stack\n.stack section ends at 0: image not started\n"}),
    [](const auto& info) { return info.param.name; });

}  // namespace

namespace {

// The hand-over itself runs the board's processor until the image stops, so it
// runs in a child power-on; the board's event log tells how it was entered.
TEST(LauncherHandover, enters_image_masked_on_its_own_stack_with_stack_top_as_argument) {
  // In this style the child re-runs the test from its start up to the EXPECT_EXIT statement, so
  // the setup below runs in both processes and must give the same paths in each.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  // Not named by process: the child that runs the statement is a fresh process.
  const std::filesystem::path folder = std::filesystem::path(testing::TempDir()) / "mr417_handover_test";
  std::filesystem::create_directories(folder);
  const std::string events = (folder / "events.jsonl").string();
  std::filesystem::remove(events);
  constexpr std::uint8_t kHlt = 0xF4;

  // The exit code tells the outcomes apart: kExitHalted means the HLT at the entry point was
  // reached, 99 that the launch came back. The code after this statement runs in the parent, once
  // the child has ended.
  EXPECT_EXIT(
      {
        board::BoardConfig config;
        config.driveDir = folder.string();
        config.eventsPath = events;
        board::Board board(config);
        board.Display().SetSink([](std::string_view) {});
        Bytes image = test_pe::Build({});
        image[0x1010] = kHlt;  // the entry point
        std::memcpy(PhysicalToHost(kLoadAddress, static_cast<std::uint32_t>(image.size())), image.data(),
                    image.size());
        DisableInterrupts();  // as the boot sequence leaves them
        LaunchPeImage(kLoadAddress, static_cast<std::uint32_t>(image.size()));
        std::_Exit(99);  // LaunchPeImage returned: not entered
      },
      testing::ExitedWithCode(board::kExitHalted), "");

  // Keeps the last hand-over event. If none was logged, the string stays empty and the searches
  // below fail.
  std::ifstream in(events);
  std::string line, handover;
  while (std::getline(in, line)) {
    if (line.find("\"event\":\"handover\"") != std::string::npos) handover = line;
  }
  // In decimal, 1118224 is 0x111010 and 16384 is 0x4000, the values the first test expects. Mask
  // 251 is 0xFB, with just bit 2 open, the cascade line to the slave controller; 255 masks every
  // slave line.
  for (const char* field : {"\"entry\":1118224", "\"stack\":16384", "\"argument\":16384",
                            "\"picMasterMask\":251", "\"picSlaveMask\":255", "\"interruptsEnabled\":false"}) {
    EXPECT_NE(handover.find(field), std::string::npos) << field << " in " << handover;
  }
  std::filesystem::remove_all(folder);
}

}  // namespace
