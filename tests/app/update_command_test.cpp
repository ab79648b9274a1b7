// The update command (keys 2 and 5) and the information text, over the whole
// serial path to a host written from the wire format alone.
//
// Cases: a firmware update with its information text; blocks reordered and
// repeated; an image of exactly 2 MB; one byte more announced (refused); a
// CRC error; images without the firmware marker or the loader marker; a good
// loader; slot 2 booted last (the update still lands in slot 1); the host
// closing midway; a key after the host started (the whole file is still
// installed); a firmware and a loader the drive cannot store. Beside the
// table: a key before the host answered, CONNECTs that no command waits for,
// a kernel without room for the command's event or for a receiver, a key
// while the information text is awaited, a 64 KiB information text, a NUL
// inside one, slot 2's information file, and keys 2 and 5 without a host.
#include <gtest/gtest.h>

#include <optional>
#include <thread>
#include <string>
#include <vector>

#include "tests/app/loader_fixture.h"
#include "tests/framework/kernel_exhaustion.h"
#include "tests/app/update_bench.h"
#include "tests/e2e/screen_text.h"

#pragma GCC diagnostic ignored "-Wmissing-field-initializers"  // cases name only the fields they set

namespace apptest {
namespace {

constexpr std::int32_t kImageCapacity = 2 * 1024 * 1024;
constexpr char kName[] = "NEWIMAGE.BIN";

enum class Stored { kNothing, kSlot1, kLoader };

struct UpdateCase {
  std::string name;
  int isLoader = 0;
  ImageShape shape;
  SendPlan plan;
  std::string loaderCfg;                  // C:\LOADER.CFG before the run; empty: none
  std::vector<std::string> hostInOrder;   // the host terminal's text
  std::vector<std::string> hostNever;
  Stored stored = Stored::kNothing;
  int keyAfterAcks = -1;                  // the technician presses a key once the host sent this many blocks
  std::string heldByFolder;               // a name on the drive taken by a folder; empty: none
};
void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class UpdateCommandTest : public UpdateBench, public ::testing::WithParamInterface<UpdateCase> {};

TEST_P(UpdateCommandTest, installs_only_a_good_whole_image) {
  const UpdateCase& c = GetParam();
  if (kSanitizedBuild && c.shape.size >= static_cast<std::size_t>(kImageCapacity)) {
    GTEST_SKIP() << "a size boundary, not a matter for the sanitizers: a minute of line time at their pace";
  }
  if (!c.loaderCfg.empty()) WriteDrive("LOADER.CFG", c.loaderCfg);
  WriteDrive("LOADER.EXE", "the old loader");
  if (!c.heldByFolder.empty()) std::filesystem::create_directory(std::filesystem::path(folder_) / c.heldByFolder);
  const auto image = MakeImage(c.shape);
  host_->Serve(kName, image, c.plan);
  host_->ServeInfo(kName, "Release 2.0\nfor the test\n");
  const auto before = DriveSnapshot();

  BootConfig after{};
  std::thread technician;
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys(std::string(kName) + "\n");
    if (c.keyAfterAcks >= 0) {
      technician = std::thread([this] {
        host_->WaitForPacket(packet::DATA_ACK);
        host_->SendKeys("k");
      });
    }
    loader.UpdateImage(c.isLoader);
    after = loader.bootConfig;
  });
  if (technician.joinable()) technician.join();

  const std::string console = host_->Console().substr(0, host_->Console().find(kMenuDone));
  if (const auto missing = e2e::MissingInOrder(console, c.hostInOrder)) {
    ADD_FAILURE() << "host terminal lacks \"" << *missing << "\" in order:\n" << console << "\nlocal screen:\n" << LocalScreen();
  }
  for (const std::string& text : c.hostNever) EXPECT_EQ(console.find(text), std::string::npos) << text;

  switch (c.stored) {
    case Stored::kNothing:
      EXPECT_EQ(DriveSnapshot(), before) << "a failed update leaves every byte of the drive as it was";
      EXPECT_EQ(after.select, 0);
      for (const std::string& request : host_->Requests()) EXPECT_NE(request.rfind("I:", 0), 0u) << request;
      break;
    case Stored::kSlot1:
      EXPECT_EQ(ReadDrive("RIZEZU1.BIN"), image);
      EXPECT_EQ(ReadDriveText("RIZEZU1.NFO"), "Release 2.0\r\nfor the test\r\n");
      EXPECT_STREQ(after.fw1Path, "C:\\RiZezu1.bin");
      EXPECT_EQ(after.select, 1);
      EXPECT_NE(after.bootHistory & kBootHistorySlot1, 0);
      EXPECT_FALSE(ReadDrive("RIZEZU2.NFO")) << "the next start is slot 1";
      break;
    case Stored::kLoader:
      EXPECT_EQ(ReadDrive("LOADER.EXE"), image);
      EXPECT_FALSE(ReadDrive("LOADER.TMP"));
      break;
  }
}

const std::vector<std::string> kFirmwareInstalled = {
    "Enter file name =?", "you typed file name=NEWIMAGE.BIN\n", "Press any key to abort...\n",
    "Server received 40000 bytes\n", "Start to update firmware...\n",
    "Server received firmware information as follows:\nRelease 2.0\nfor the test\n",
    "\nUpdate firmware successfully\n"};

INSTANTIATE_TEST_SUITE_P(
    Images, UpdateCommandTest,
    ::testing::Values(
        UpdateCase{.name = "firmware_with_its_information", .hostInOrder = kFirmwareInstalled, .stored = Stored::kSlot1},
        UpdateCase{.name = "blocks_reordered_and_repeated",
                   .shape = {.size = 40000},
                   .plan = {.firstOrder = {0, 3, 2, 2, 1, 0, 4}, .blockSize = 8000},
                   .hostInOrder = kFirmwareInstalled,
                   .stored = Stored::kSlot1},
        UpdateCase{.name = "exactly_2_MB",
                   .shape = {.size = static_cast<std::size_t>(kImageCapacity)},
                   .hostInOrder = {"Server received 2097152 bytes\n", "\nUpdate firmware successfully\n"},
                   .stored = Stored::kSlot1},
        UpdateCase{.name = "one_byte_more_announced_is_refused",
                   .plan = {.announced = kImageCapacity + 1},
                   .hostInOrder = {"Press any key to abort...\n"},
                   .hostNever = {"Server received", "Update firmware"}},
        UpdateCase{.name = "crc_error",
                   .shape = {.goodCrc = false},
                   .hostInOrder = {"Server received 40000 bytes\n", "\nCRC error! Retransmit again.\n\n"},
                   .hostNever = {"Start to update"}},
        UpdateCase{.name = "firmware_without_marker",
                   .shape = {.firmwareMarker = false},
                   .hostInOrder = {"\nInvalid firmware!\n\n"},
                   .hostNever = {"Start to update"}},
        UpdateCase{.name = "loader_without_either_marker",
                   .isLoader = 1,
                   .shape = {.firmwareMarker = false},
                   .hostInOrder = {"\nInvalid loader!\n\n"},
                   .hostNever = {"Start to update"}},
        UpdateCase{.name = "loader_without_loader_marker",
                   .isLoader = 1,
                   .hostInOrder = {"\nInvalid loader.\n"},
                   .hostNever = {"Start to update"}},
        UpdateCase{.name = "good_loader",
                   .isLoader = 1,
                   .shape = {.loaderMarker = true},
                   .hostInOrder = {"Server received 40000 bytes\n", "Start to update loader...\n",
                                   "\nUpdate loader successfully\n"},
                   .hostNever = {"firmware information"},
                   .stored = Stored::kLoader},
        UpdateCase{.name = "slot_2_booted_last_update_lands_in_slot_1",
                   .loaderCfg = "FW1=C:\\RiZezu1.bin\nFW2=C:\\RiZezu2.bin\nBOOTHISTORY=3\nLASTBOOT=2\n",
                   .hostInOrder = kFirmwareInstalled,
                   .stored = Stored::kSlot1},
        UpdateCase{.name = "host_closes_midway",
                   .plan = {.blockSize = 8000, .closeAfterAcks = 2},
                   .hostInOrder = {"Press any key to abort...\n"},
                   .hostNever = {"Server received"}},
        UpdateCase{.name = "key_after_the_host_started_still_installs",
                   .plan = {.blockSize = 8000},
                   .hostInOrder = {"User cancelled\n", "Server received 40000 bytes\n",
                                   "\nUpdate firmware successfully\n"},
                   .stored = Stored::kSlot1,
                   .keyAfterAcks = 1},
        // The old slot file cannot be removed to make room: nothing changes.
        UpdateCase{.name = "firmware_the_drive_cannot_store",
                   .hostInOrder = {"Server received 40000 bytes\n", "Start to update firmware...\n",
                                   "\nFailed to update firmware\n"},
                   .hostNever = {"firmware information", "successfully"},
                   .heldByFolder = "RiZezu1.bin"},
        // The written loader cannot be marked whole: Loader.exe stays.
        UpdateCase{.name = "loader_the_drive_cannot_store",
                   .isLoader = 1,
                   .shape = {.loaderMarker = true},
                   .hostInOrder = {"Server received 40000 bytes\n", "Start to update loader...\n",
                                   "\nFailed to update loader\n"},
                   .hostNever = {"successfully"},
                   .heldByFolder = "Loader.new"}),
    [](const auto& info) { return info.param.name; });

// A key before the host answered ends the command at once; a CONNECT that
// comes later, or one while no command waits, starts no receiver: the
// endpoint finds no listener and refuses it.
TEST_F(UpdateBench, connect_without_a_waiting_command_is_refused) {
  host_->Serve(kName, MakeImage({}), {.ignoreRequest = true});
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys(std::string(kName) + "\nk");
    loader.UpdateImage(0);
    host_->ConnectUnasked(1000);
    ASSERT_TRUE(host_->WaitForPacket(packet::CONNECT_REPLY));
  });
  EXPECT_NE(host_->Console().find("Press any key to abort...\nUser cancelled\n"), std::string::npos);
  const auto replies = host_->Received(packet::CONNECT_REPLY);
  ASSERT_EQ(replies.size(), 1u);
  EXPECT_EQ(packet::GetLe32(&replies[0][packet::connect_reply::kResult]), packet::connect_reply::kRefused);
  EXPECT_FALSE(ReadDrive("RIZEZU1.BIN"));
}

// The host connects twice for one request: the first is accepted, the second
// refused, and the first transfer still completes.
TEST_F(UpdateBench, second_connect_during_one_command_is_refused) {
  const auto image = MakeImage({});
  host_->Serve(kName, image, {.blockSize = 8000});
  host_->ServeInfo(kName, "info\n");
  std::thread second;
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys(std::string(kName) + "\n");
    second = std::thread([this] {
      host_->WaitForPacket(packet::DATA_ACK);
      host_->ConnectUnasked(1000);
    });
    loader.UpdateImage(0);
  });
  second.join();
  const auto replies = host_->Received(packet::CONNECT_REPLY);
  ASSERT_GE(replies.size(), 2u);
  EXPECT_EQ(packet::GetLe32(&replies[0][packet::connect_reply::kResult]), packet::connect_reply::kAccepted);
  EXPECT_EQ(packet::GetLe32(&replies[1][packet::connect_reply::kResult]), packet::connect_reply::kRefused);
  EXPECT_EQ(ReadDrive("RIZEZU1.BIN"), image);
}

// The kernel has no handle left for the command's event: the command is
// refused as it is without memory for its buffer, on the local screen only,
// and asks nothing of the host. (The key would end a command that went on.)
TEST_F(UpdateBench, no_room_for_the_transfer_refuses_before_asking_the_host) {
  host_->Serve(kName, MakeImage({}));
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys(std::string(kName) + "\nk");
    HandleTableExhausted exhausted;
    loader.UpdateImage(0);
  });
  EXPECT_NE(LocalScreen().find("Allocate memory (2 M) failed\n"), std::string::npos) << LocalScreen();
  EXPECT_EQ(host_->Console().find("Allocate memory"), std::string::npos) << "local screen only";
  EXPECT_EQ(host_->Console().find("Press any key"), std::string::npos);
  EXPECT_TRUE(host_->Requests().empty());
}

// The host's first CONNECT finds the kernel without room for a receiver and
// is refused; the command still waits for the file, and the host's next
// CONNECT brings it.
TEST_F(UpdateBench, receiver_that_cannot_start_leaves_the_command_open_for_the_next_connect) {
  const auto image = MakeImage({});
  host_->Serve(kName, image, {.ignoreRequest = true});
  host_->ServeInfo(kName, "info\n");
  std::thread host;
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys(std::string(kName) + "\n");
    host = std::thread([&] {
      ASSERT_TRUE(host_->WaitForPacket(packet::FILE_REQUEST));
      {
        HandleTableExhausted exhausted;
        host_->ConnectUnasked(static_cast<std::int32_t>(image.size()));
        ASSERT_TRUE(host_->WaitForPacket(packet::CONNECT_REPLY));
      }
      host_->OfferAgain(kName);
      const bool answered = host_->WaitForPackets(packet::CONNECT_REPLY, 2);
      const auto replies = host_->Received(packet::CONNECT_REPLY);
      namespace reply = packet::connect_reply;
      if (!answered || packet::GetLe32(&replies[1][reply::kResult]) != reply::kAccepted) {
        // The command would wait for ever: end it so that the test reports.
        ADD_FAILURE() << "the second CONNECT was not accepted";
        SetEvent(loader.fileDoneEvent);
      }
    });
    loader.UpdateImage(0);
  });
  host.join();
  const auto replies = host_->Received(packet::CONNECT_REPLY);
  ASSERT_GE(replies.size(), 2u);  // the information text's CONNECT follows
  EXPECT_EQ(packet::GetLe32(&replies[0][packet::connect_reply::kResult]), packet::connect_reply::kRefused);
  EXPECT_EQ(packet::GetLe32(&replies[1][packet::connect_reply::kResult]), packet::connect_reply::kAccepted);
  EXPECT_EQ(ReadDrive("RIZEZU1.BIN"), image);
  EXPECT_NE(host_->Console().find("\nUpdate firmware successfully\n"), std::string::npos) << host_->Console();
}

// A key while the information text is awaited: the host is told to forget
// that request, and the firmware, stored already, is still reported
// installed, without an information file.
TEST_F(UpdateBench, key_during_the_information_request_cancels_only_that) {
  const auto image = MakeImage({});
  host_->Serve(kName, image);
  host_->ServeInfo(kName, "never sent\n", {.ignoreRequest = true});
  std::thread technician;
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys(std::string(kName) + "\n");
    technician = std::thread([this] {
      host_->WaitForPacket(packet::INFO_REQUEST);
      host_->SendKeys("k");
    });
    loader.UpdateImage(0);
  });
  technician.join();
  const std::string console = host_->Console();
  if (const auto missing = e2e::MissingInOrder(
          console, {"Start to update firmware...\n", "User cancelled\n", "\nUpdate firmware successfully\n"})) {
    ADD_FAILURE() << "host terminal lacks \"" << *missing << "\" in order:\n" << console;
  }
  EXPECT_EQ(host_->Received(packet::INFO_CANCEL).size(), 1u);
  EXPECT_TRUE(host_->Received(packet::FILE_CANCEL).empty());
  EXPECT_EQ(ReadDrive("RIZEZU1.BIN"), image);
  EXPECT_FALSE(ReadDrive("RIZEZU1.NFO"));
}

// Information texts: the longest one, a NUL inside one, and slot 2's file
// when slot 2 starts next.
struct InfoCase {
  std::string name;
  std::string text;
  std::string loaderCfg;
  std::string file;          // the information file written
  std::string savedText;     // its contents, as text mode writes them
  std::string shownAfterHeader;
};
void PrintTo(const InfoCase& c, std::ostream* os) { *os << c.name; }

// Texts above this length are shown one console packet per byte for minutes of line time.
constexpr std::size_t kSanitizedTextLimit = 1024;

class FirmwareInfoTest : public UpdateBench, public ::testing::WithParamInterface<InfoCase> {};

TEST_P(FirmwareInfoTest, text_is_shown_and_saved) {
  const InfoCase& c = GetParam();
  if (kSanitizedBuild && c.text.size() > kSanitizedTextLimit) {
    GTEST_SKIP() << "a size boundary, not a matter for the sanitizers: a minute of line time at their pace";
  }
  WriteDrive("LOADER.CFG", c.loaderCfg);
  host_->ServeInfo(kName, c.text);
  RunMenu([&](MenuLoader& loader) { loader.ReceiveFirmwareInfo(kName); });
  EXPECT_EQ(host_->Requests(), std::vector<std::string>{std::string("I:") + kName});
  const std::string console = host_->Console().substr(0, host_->Console().find(kMenuDone));
  const std::string header = "Server received firmware information as follows:\n";
  ASSERT_EQ(console.find(header), 0u);
  EXPECT_EQ(console.substr(header.size()), c.shownAfterHeader);
  EXPECT_EQ(ReadDriveText(c.file), c.savedText);
}

// As the update leaves it: slot 1 selected.
constexpr char kSlot1Next[] = "FW1=C:\\RiZezu1.bin\nSELECT=1\n";

std::string LongText() {
  std::string text;
  while (text.size() < 65536) text += "line " + std::to_string(text.size()) + " of the longest text\n";
  text.resize(65535);
  return text + "\n";
}
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\n' ? std::string("\r\n") : std::string(1, c);
  return out;
}

INSTANTIATE_TEST_SUITE_P(
    Texts, FirmwareInfoTest,
    ::testing::Values(
        InfoCase{"exactly_64_KiB", LongText(), kSlot1Next, "RIZEZU1.NFO", WithCrLf(LongText()), LongText()},
        InfoCase{"nul_inside_ends_the_saved_file", std::string("before\0after\n", 13), kSlot1Next, "RIZEZU1.NFO", "before",
                 "beforeafter\n"},
        InfoCase{"slot_2_starts_next", "slot two\n", "FW2=c:\\rizezu2.bin\nSELECT=2\n", "RIZEZU2.NFO", "slot two\r\n",
                 "slot two\n"}),
    [](const auto& info) { return info.param.name; });

TEST(UpdateWithoutHost, keys_2_and_5_refuse_on_the_local_screen_only) {
  for (const int isLoader : {0, 1}) {
    SCOPED_TRACE(isLoader);
    LoaderFixture fixture("update_without_host");
    fixture.Type("");
    fixture.Loader().UpdateImage(isLoader);
    EXPECT_EQ(fixture.Screen(), "Not connected to a host terminal\n");
  }
}

TEST_F(UpdateBench, empty_name_and_an_overlong_one) {
  const std::string longName(200, 'A');
  host_->Serve(longName.substr(0, 127), MakeImage({}), {.ignoreRequest = true});
  RunMenu([&](MenuLoader& loader) {
    host_->SendKeys("\n");
    loader.UpdateImage(0);
    host_->SendKeys(longName + "\nk");
    loader.UpdateImage(0);
  });
  const std::string console = host_->Console();
  EXPECT_NE(console.find("you typed file name=\nInvalid file name\n"), std::string::npos) << console;
  EXPECT_EQ(host_->Requests(), std::vector<std::string>{"F:" + longName.substr(0, 127)}) << "cut to the buffer";
}

}  // namespace
}  // namespace apptest
