// mr417-host while it updates: the board is played by the test and asks for
// something other than the update's file. The tool refuses it on the line
// (CONNECT, then CLOSE, never a DATA block) and says so; a refused file ends
// the update with its own exit code. The help says what an update serves.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "link/packets.h"
#include "tests/host/fake_loader.h"
#include "tests/host/test_packets.h"
#include "tests/host/tool_process.h"

namespace host_test {
namespace {

namespace fs = std::filesystem;

constexpr int kExitRefused = 7;

struct OtherRequestCase {
  std::string name;
  std::uint8_t type;
  std::string requested;
  bool endsTheUpdate;  // a refused file does; refused information does not
};
void PrintTo(const OtherRequestCase& c, std::ostream* out) { *out << c.name; }

class UpdateServingTest : public ::testing::TestWithParam<OtherRequestCase> {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/mr417-update-serve-XXXXXX";
    folder_ = mkdtemp(pattern);
    std::ofstream(folder_ / "fw.bin", std::ios::binary) << "the new image";
    std::ofstream(folder_ / ".netrc", std::ios::binary) << "machine host login technician password secret";
    std::ofstream(folder_ / "other.bin", std::ios::binary) << "another image";
  }
  void TearDown() override { fs::remove_all(folder_); }

  fs::path folder_;
};

TEST_P(UpdateServingTest, other_names_are_refused_on_the_line_and_shown) {
  const OtherRequestCase& c = GetParam();
  BoardSide board((folder_ / "com1").string());
  ToolProcess tool({"unix:" + board.Path(), "--update-firmware", (folder_ / "fw.bin").string()});
  ASSERT_TRUE(board.Accept());
  board.Send(Packet(packet::HELLO, {1, packet::hello::kVersionValue, 5}));
  board.Send(Packet(c.type, {2, packet::request::kOneValue, static_cast<std::int32_t>(c.requested.size())},
                    c.requested + '\0'));

  // What the tool answers to the request: a CONNECT, which the board
  // accepts, then the tool's CLOSE.
  bool connected = false;
  for (;;) {
    const std::optional<Bytes> sent = board.Receive();
    ASSERT_TRUE(sent) << "no CLOSE came: " << tool.Output();
    EXPECT_NE((*sent)[0], packet::DATA) << "a block of a refused file went out";
    if ((*sent)[0] == packet::CONNECT && !connected) {
      connected = true;
      board.Send(Answer(packet::CONNECT_REPLY, {host::FileSender::kFileService, 0, FakeLoader::kId,
                                                Word(*sent, packet::connect::kRequestSeq),
                                                packet::connect_reply::kAccepted}));
    }
    // Not answered: a tool that ends on the refusal may have left the line.
    if ((*sent)[0] == packet::CLOSE) break;
  }
  EXPECT_TRUE(connected);
  EXPECT_TRUE(tool.WaitForOutput("an update serves only \"fw.bin\"")) << tool.Output();
  if (c.endsTheUpdate) {
    EXPECT_EQ(tool.WaitForExit(), kExitRefused) << tool.Output();
  }
}

INSTANTIATE_TEST_SUITE_P(
    Others, UpdateServingTest,
    ::testing::Values(OtherRequestCase{"a_dot_file", packet::FILE_REQUEST, ".netrc", true},
                      OtherRequestCase{"another_image", packet::FILE_REQUEST, "OTHER.BIN", true},
                      OtherRequestCase{"information_of_another_image", packet::INFO_REQUEST, "other.bin", false}),
    [](const auto& info) { return info.param.name; });

TEST(UpdateHelpTest, help_says_what_an_update_serves) {
  ToolProcess tool({"--help"});
  EXPECT_EQ(tool.WaitForExit(), 0);
  EXPECT_TRUE(tool.WaitForOutput("serves that one file and its information text")) << tool.Output();
}

}  // namespace
}  // namespace host_test
