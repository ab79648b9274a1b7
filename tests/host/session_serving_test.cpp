// The session loop answers the board's requests by itself: a file or its
// information text goes out through the sender and ends with a summary; a
// name it cannot serve is refused on the line (CONNECT, then CLOSE) and the
// technician is told why. A transfer in flight never holds up a stop.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "host/served_folder.h"
#include "tests/host/board_peer.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

Bytes Pattern(std::size_t size) {
  Bytes bytes(size);
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
  return bytes;
}

class ServingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-serve-XXXXXX";
    folder_ = mkdtemp(pattern);
    fs::create_directory(folder_ / "served");
    Write(folder_ / "served" / "fw.bin", Pattern(kFileSize));
    Write(folder_ / "served" / "fw.bin.nfo", Bytes(kInfo.begin(), kInfo.end()));
    Write(folder_ / "outside.bin", Pattern(kFileSize));
  }
  void TearDown() override { fs::remove_all(folder_); }
  static void Write(const fs::path& path, const Bytes& bytes) {
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                                static_cast<std::streamsize>(bytes.size()));
  }
  host::LoopSettings Settings(const host::ServedFolder& served) {
    host::LoopSettings settings;
    settings.lineFd = peer_.HostFd();
    settings.folder = &served;
    return settings;
  }

  static constexpr std::size_t kFileSize = 100000;  // several blocks, the last one short
  inline static const std::string kInfo = "release notes\r\n";
  fs::path folder_;
  BoardPeer peer_;
  LoopThread loop_;
};

struct RequestCase {
  std::string name;
  std::uint8_t type;
  std::string requested;
  bool refused;
  std::string expected;  // on the status output
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class RequestTest : public ServingTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestTest, answered_through_the_loop_with_its_summary_or_its_reason) {
  const RequestCase& c = GetParam();
  const host::ServedFolder served(folder_ / "served");
  loop_.Start(Settings(served));
  FakeLoader loader;
  peer_.loader = &loader;
  peer_.Request(c.type, c.requested);

  EXPECT_TRUE(peer_.PumpUntil([&] { return loop_.Shows(c.expected); })) << loop_.Output();
  if (c.refused) {
    EXPECT_TRUE(peer_.PumpUntil([&] { return loader.closesFromHost == 1; })) << "CONNECT, then CLOSE";
    EXPECT_EQ(loader.connects, 1);
    EXPECT_TRUE(loader.received.empty());
  } else if (c.type == packet::FILE_REQUEST) {
    EXPECT_EQ(loader.received, Pattern(kFileSize));
  } else {
    EXPECT_EQ(loader.received, Bytes(kInfo.begin(), kInfo.end()));
  }
  loop_.Stop();
  const auto result = loop_.Result();
  ASSERT_TRUE(result);
  EXPECT_EQ(result->outcome, host::Outcome::kStopSignal);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestTest,
    ::testing::Values(RequestCase{"file", packet::FILE_REQUEST, "fw.bin", false, "*** sent fw.bin: 100000 bytes in "},
                      RequestCase{"information", packet::INFO_REQUEST, "fw.bin", false,
                                  "*** sent information for fw.bin: 15 bytes in "},
                      RequestCase{"name_leaving_the_folder", packet::FILE_REQUEST, "../outside.bin", true,
                                  "*** board asks for file \"../outside.bin\": refused, "},
                      RequestCase{"missing_file", packet::FILE_REQUEST, "none.bin", true,
                                  "*** board asks for file \"none.bin\": refused, "}),
    [](const auto& info) { return info.param.name; });

// The board stops reading with a window of blocks in flight: the line is
// full, and a stop must still end the session at once.
TEST_F(ServingTest, stop_is_honoured_while_the_line_is_full) {
  Write(folder_ / "served" / "big.bin", Pattern(2 * 1024 * 1024));
  const host::ServedFolder served(folder_ / "served");
  host::LoopSettings settings = Settings(served);
  settings.sender.lineBytesPerSecond = 1e9;  // the whole window at once
  loop_.Start(settings);
  FakeLoader loader;
  peer_.loader = &loader;
  peer_.Request(packet::FILE_REQUEST, "big.bin");
  ASSERT_TRUE(peer_.PumpUntil([&] { return loader.connects == 1; }));
  peer_.loader = nullptr;  // from here on nothing is read
  std::this_thread::sleep_for(200ms);

  loop_.Stop();
  const auto result = loop_.Result(20s);
  if (!result) peer_.Close();  // lets a blocked write fail, so the test can end
  ASSERT_TRUE(result) << "the session waited on the line";
  EXPECT_EQ(result->outcome, host::Outcome::kStopSignal);
}

// The board gives up its request: the sender closes, the rest stays home.
TEST_F(ServingTest, cancel_from_the_board_closes_the_transfer) {
  Write(folder_ / "served" / "big.bin", Pattern(2 * 1024 * 1024));
  const host::ServedFolder served(folder_ / "served");
  loop_.Start(Settings(served));
  FakeLoader loader;
  peer_.loader = &loader;
  peer_.Request(packet::FILE_REQUEST, "big.bin");
  ASSERT_TRUE(peer_.PumpUntil([&] { return !loader.received.empty(); }));
  peer_.Send(Packet(packet::FILE_CANCEL, {99}));
  EXPECT_TRUE(peer_.PumpUntil([&] { return loader.closesFromHost == 1; })) << loop_.Output();
  EXPECT_TRUE(peer_.PumpUntil([&] { return loop_.Shows("*** the board cancelled big.bin"); })) << loop_.Output();
  EXPECT_LT(loader.received.size(), 2u * 1024 * 1024);
}

}  // namespace
}  // namespace host_test
