// The firmware services register file against a recording back-end, then on
// a real board's drive C:, screen and event log. Covers each command's
// status and result, a failing back-end, an unknown field or command, a
// report that holds only what was stored and starts afresh after publishing,
// and appends that keep what the loader wrote.
#include <gtest/gtest.h>

#include <fstream>

#include "board/board.h"
#include "board/firmware_services.h"
#include "tests/cpu/toolchain.h"

namespace {

namespace svc = board::fwsvc;
using svc::ReportField;

// What the callbacks below were asked to do, each list in call order. The callbacks hold a
// reference to it, so it must outlive the device they are given to.
struct Recorded {
  std::string printed;
  std::vector<std::pair<std::string, std::string>> appends;
  std::vector<std::pair<board::PowerEnd, std::string>> ends;
};

// The clock stands still at now, so a time read can be compared exactly. appendWorks sets only
// what the append callback returns; the call is recorded either way, which is why a failing append
// still counts as one attempt in the cases below.
board::FirmwareServicesBackend RecordingBackend(Recorded& r, bool appendWorks, std::uint32_t now) {
  return {
      .print = [&r](std::string_view text) { r.printed += text; },
      .appendFile = [&r, appendWorks](std::string_view path, std::string_view bytes) {
        // Builds strings from the views, so the record does not depend on the device's buffers
        // after the call returns.
        r.appends.emplace_back(path, bytes);
        return appendWorks;
      },
      .nowMs = [now] { return now; },
      .endPowerOn = [&r](board::PowerEnd end, std::string_view cause) { r.ends.emplace_back(end, cause); },
  };
}

// Lowest byte first: 0x11223344 goes out as 0x44, 0x33, 0x22, 0x11 at offsets 0 to 3.
void WriteValue(board::IoDevice& device, std::uint32_t value) {
  for (std::uint16_t i = 0; i < svc::kValueBytes; ++i) {
    device.Write8(svc::kRegValue + i, static_cast<std::uint8_t>(value >> (8 * i)));
  }
}

// Reads with word accesses what WriteValue wrote as bytes, so both widths must agree on the byte
// order: 0x3344 from offset 0 and 0x1122 from offset 2 give 0x11223344.
std::uint32_t ReadValue(board::IoDevice& device) {
  return device.Read16(svc::kRegValue) |
         (static_cast<std::uint32_t>(device.Read16(svc::kRegValue + 2)) << 16);
}

struct CommandCase {
  std::string name;
  std::uint8_t command;
  std::uint8_t field;
  bool backendWorks;
  std::uint8_t status;
  std::uint32_t valueAfter;  // the value register starts at 0x11223344
  // How many back-end calls the command must cause. A zero checks that a command leaves the other
  // callbacks alone.
  std::size_t appends, ends;
};
// PrintToStringParamName builds the test's name from this output, so each name must be unique and
// hold only letters, digits and underscores.
std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

class CommandTest : public testing::TestWithParam<CommandCase> {};

TEST_P(CommandTest, leaves_status_and_value) {
  const CommandCase& c = GetParam();
  Recorded recorded;
  board::FirmwareServices device(RecordingBackend(recorded, c.backendWorks, 0xCAFE0001));
  // Value and field go in first because the write to the command register is what runs the
  // command. The preset value also shows which commands leave the register alone.
  WriteValue(device, 0x11223344);
  device.Write8(svc::kRegField, c.field);
  device.Write8(svc::kRegCommand, c.command);
  EXPECT_EQ(device.Read8(svc::kRegStatus), c.status);
  EXPECT_EQ(device.Read8(svc::kRegCommand), c.command);
  EXPECT_EQ(ReadValue(device), c.valueAfter);
  // An ASSERT, since the checks below index element 0 and must not run on a list of the wrong
  // length.
  ASSERT_EQ(recorded.appends.size(), c.appends);
  if (c.appends != 0) {
    EXPECT_EQ(recorded.appends[0].first, "C:\\LOADER.CFG");
    EXPECT_EQ(recorded.appends[0].second, "FIRMWARE BOOTOK!\r\n");
  }
  ASSERT_EQ(recorded.ends.size(), c.ends);
  if (c.ends != 0) {
    EXPECT_EQ(recorded.ends[0].first, board::PowerEnd::kReset);
    EXPECT_EQ(recorded.ends[0].second, "firmware");
  }
}

constexpr auto kArg = static_cast<std::uint8_t>(ReportField::kArgument);
// With fields numbered from 0, the count itself is the first number that names no field.
constexpr auto kBeyondFields = static_cast<std::uint8_t>(svc::kReportFieldCount);

INSTANTIATE_TEST_SUITE_P(
    Commands, CommandTest,
    testing::Values(
        CommandCase{"confirm_boot_appends_the_line", svc::kCmdConfirmBoot, 0, true, 1, 0x11223344, 1, 0},
        CommandCase{"confirm_boot_failing_reports_it", svc::kCmdConfirmBoot, 0, false, 0, 0x11223344, 1, 0},
        CommandCase{"read_time_fills_the_value", svc::kCmdReadTime, 0, true, 1, 0xCAFE0001, 0, 0},
        CommandCase{"reset_ends_the_power_on", svc::kCmdResetBoard, 0, true, 1, 0x11223344, 0, 1},
        CommandCase{"store_known_field", svc::kCmdStoreField, kArg, true, 1, 0x11223344, 0, 0},
        CommandCase{"store_beyond_the_fields_fails", svc::kCmdStoreField, kBeyondFields, true, 0, 0x11223344,
                    0, 0},
        CommandCase{"unknown_command_fails", 0x7E, 0, true, 0, 0x11223344, 0, 0}),
    testing::PrintToStringParamName());

TEST(FirmwareServicesReport, holds_only_stored_fields_and_starts_afresh) {
  Recorded recorded;
  board::FirmwareServices device(RecordingBackend(recorded, true, 0));
  // Before the first send there is no report at all, which differs from a report without fields.
  EXPECT_FALSE(device.LastReport().has_value());
  // One store as the firmware does it: value, then field number, then the command that takes both.
  const auto store = [&device](ReportField field, std::uint32_t value) {
    WriteValue(device, value);
    device.Write8(svc::kRegField, static_cast<std::uint8_t>(field));
    device.Write8(svc::kRegCommand, svc::kCmdStoreField);
  };
  store(ReportField::kEsp, 0x19F8);
  store(ReportField::kPicMasterMask, 0xFB);
  store(ReportField::kEsp, 0x1A00);  // a later store wins
  device.Write8(svc::kRegCommand, svc::kCmdSendReport);
  const std::optional<board::FirmwareReport> first = device.LastReport();
  ASSERT_TRUE(first.has_value());
  EXPECT_EQ(first->Get(ReportField::kEsp), 0x1A00u);
  EXPECT_EQ(first->Get(ReportField::kPicMasterMask), 0xFBu);
  // A field that was not stored reads as absent, not as 0.
  EXPECT_FALSE(first->Get(ReportField::kArgument).has_value());

  store(ReportField::kArgument, 7);
  device.Write8(svc::kRegCommand, svc::kCmdSendReport);
  const std::optional<board::FirmwareReport> second = device.LastReport();
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->Get(ReportField::kArgument), 7u);
  // kEsp was in the first report; its absence here shows that sending cleared the stored fields.
  EXPECT_FALSE(second->Get(ReportField::kEsp).has_value());

  for (const char c : std::string("OK\r\n")) device.Write8(svc::kRegConsole, static_cast<std::uint8_t>(c));
  EXPECT_EQ(recorded.printed, "OK\r\n");
}

// On a board: through the bus, onto drive C: (name matched without regard to
// case, as FAT does), the screen and the event log.
TEST(FirmwareServicesOnBoard, appends_to_the_loader_file_prints_and_reports) {
  const cputest::ScratchDir drive;
  const std::string events = drive.File("events.jsonl");
  // Lower case on the host, while the service appends to C:\LOADER.CFG. Binary mode keeps each CR
  // LF as written, so the text can be compared byte for byte at the end.
  std::ofstream(drive.File("loader.cfg"), std::ios::binary) << "FW1=C:\\RIZEZU1.BIN\r\nLASTBOOT=1\r\n";
  {
    // The board lives only in this block, so it is destroyed before the files it wrote are read
    // back.
    board::BoardConfig config;
    config.ramMb = 4;
    config.driveDir = drive.Path();
    config.eventsPath = events;
    board::Board board(config);
    // The sink drops the screen output; the capture started next keeps the text for the
    // comparison.
    board.Display().SetSink([](std::string_view) {});
    board.Display().StartCapture();
    board::FirmwareServices& services = board::AttachFirmwareServices(board);
    EXPECT_EQ(&board::AttachFirmwareServices(board), &services);  // attached once

    board::IoBus& bus = board.Bus();
    for (const char c : std::string("FW up\r\n")) bus.Write8(svc::kBasePort + svc::kRegConsole, c);
    bus.Write8(svc::kBasePort + svc::kRegCommand, svc::kCmdConfirmBoot);
    EXPECT_EQ(bus.Read8(svc::kBasePort + svc::kRegStatus), svc::kStatusDone);
    // A second confirmation must add a second line, so the file ends with the line twice.
    bus.Write8(svc::kBasePort + svc::kRegCommand, svc::kCmdConfirmBoot);
    for (std::uint16_t i = 0; i < svc::kValueBytes; ++i) {
      // 0x0011A000 is 1155072 in decimal, the form in which the event log is searched for it
      // below.
      bus.Write8(svc::kBasePort + svc::kRegValue + i, static_cast<std::uint8_t>(0x0011A000 >> (8 * i)));
    }
    bus.Write8(svc::kBasePort + svc::kRegField, static_cast<std::uint8_t>(ReportField::kArgument));
    bus.Write8(svc::kBasePort + svc::kRegCommand, svc::kCmdStoreField);
    bus.Write8(svc::kBasePort + svc::kRegCommand, svc::kCmdSendReport);
    EXPECT_EQ(board.Display().Captured(), "FW up\r\n");
  }
  EXPECT_EQ(cputest::ReadText(drive.File("loader.cfg")),
            "FW1=C:\\RIZEZU1.BIN\r\nLASTBOOT=1\r\nFIRMWARE BOOTOK!\r\nFIRMWARE BOOTOK!\r\n");
  const std::string lines = cputest::ReadText(events);
  EXPECT_NE(lines.find(R"("event":"firmware-report")"), std::string::npos) << lines;
  // A field that was not stored is logged as -1, so the log keeps it apart from a stored 0.
  EXPECT_NE(lines.find(R"("argument":1155072,"esp":-1)"), std::string::npos) << lines;
}

}  // namespace
