// The debugger's server on a processor of its own, driven through a socket
// as a client drives it. Covers: each kind of stop and its reply
// (breakpoints of both kinds, write/read/access watchpoints including a
// store that reaches the range from below and accesses that must not stop,
// each fault class, the halt), continuing and stepping from a breakpoint,
// Ctrl-C, passing a fault on or skipping it, code the client rewrites,
// acknowledgements and their absence, escaped binary data, and requests a
// hostile client makes (bad hex, lengths that do not match, ranges off the
// end of memory, reads larger than a packet).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "board/cpu.h"
#include "board/gdb/framing.h"
#include "board/gdb/listener.h"
#include "board/gdb/server.h"
#include "board/io_bus.h"
#include "board/ram.h"
#include "tests/cpu/toolchain.h"
#include "tests/gdb/gdb_client.h"

namespace {

using board::CpuStop;

constexpr std::uint32_t kCodeAddress = 0x1000;
constexpr std::uint32_t kStackTop = 0x8000;
constexpr std::uint32_t kRamMb = 2;  // ends at 0x200000
constexpr std::size_t kLargestRead = board::gdb::kMaxPayload / 2;
// 16 general and segment registers of 4 bytes, 8 x87 registers of 10, 8 x87 control registers of 4.
constexpr std::size_t kRegisterFileBytes = 16 * 4 + 8 * 10 + 8 * 4;

std::string LittleEndianHex(std::uint32_t value) {
  char text[9];
  std::snprintf(text, sizeof text, "%02x%02x%02x%02x", value & 0xFF, (value >> 8) & 0xFF, (value >> 16) & 0xFF,
                value >> 24);
  return text;
}

class ServerTest : public testing::Test {
 protected:
  ~ServerTest() override {
    if (!thread_.joinable()) return;
    // Whatever state the test left: a client that goes away and a stop request end the run.
    cpu_->RequestStop();
    client_.Close();
    gdbtest::ProtocolClient late;  // in case the server still waits for its first client
    if (late.Connect(port_)) late.Close();
    thread_.join();
  }

  // Assembles source to kCodeAddress and runs it under a server, which
  // waits for the client before the first instruction or lets it run.
  void Start(const std::string& source, bool waitForClient = true) {
    const std::vector<std::uint8_t> code = cputest::AssembleFlat(source);
    std::copy(code.begin(), code.end(), ram_.Data() + kCodeAddress);
    cpu_ = std::make_unique<board::X86Cpu>(ram_, bus_);
    ASSERT_TRUE(cpu_->CallWithStack(kCodeAddress, kStackTop, 0, false));
    std::string error;
    listener_ = std::make_unique<board::gdb::Listener>("tcp:127.0.0.1:0", error);
    ASSERT_GE(listener_->Fd(), 0) << error;
    port_ = std::stoi(listener_->Address().substr(listener_->Address().rfind(':') + 1));
    server_ = std::make_unique<board::gdb::GdbServer>(*listener_, waitForClient);
    thread_ = std::thread([this] { result_ = server_->Supervise(*cpu_); });
    ASSERT_TRUE(client_.Connect(port_));
  }

  board::CpuRunResult Finish() {
    thread_.join();
    return result_;
  }

  std::string Ask(const std::string& packet) { return client_.Request(packet).value_or("<nothing>"); }

  board::Ram ram_{kRamMb};
  board::IoBus bus_;
  std::unique_ptr<board::X86Cpu> cpu_;
  std::unique_ptr<board::gdb::Listener> listener_;
  std::unique_ptr<board::gdb::GdbServer> server_;
  std::thread thread_;
  board::CpuRunResult result_;
  gdbtest::ProtocolClient client_;
  int port_ = 0;
};

struct StopCase {
  std::string name;
  std::string source;
  std::vector<std::string> setup;  // each answered "OK" before the continue
  std::string reply;               // to the continue
  std::optional<std::uint32_t> eip;
};
std::ostream& operator<<(std::ostream& out, const StopCase& c) { return out << c.name; }

class ServerStopTest : public ServerTest, public testing::WithParamInterface<StopCase> {};

TEST_P(ServerStopTest, reports_the_stop_where_it_happened) {
  const StopCase& c = GetParam();
  Start(c.source);
  EXPECT_EQ(Ask("?"), "T05thread:1;");  // waiting before the first instruction
  for (const std::string& packet : c.setup) EXPECT_EQ(Ask(packet), "OK") << packet;
  EXPECT_EQ(Ask("c"), c.reply);
  if (c.eip) {
    EXPECT_EQ(Ask("p8"), LittleEndianHex(*c.eip));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Stops, ServerStopTest,
    testing::Values(
        StopCase{"software_breakpoint_before_its_instruction", "nop\nnop\nmov eax, 1\nhlt", {"Z0,1002,1"},
                 "T05swbreak:;thread:1;", 0x1002},
        StopCase{"hardware_breakpoint", "nop\nnop\nmov eax, 1\nhlt", {"Z1,1002,1"}, "T05hwbreak:;thread:1;", 0x1002},
        StopCase{"removed_breakpoint_does_not_stop", "nop\nnop\nhlt", {"Z0,1001,1", "z0,1001,1"}, "W00", {}},
        StopCase{"write_watch_after_the_store", "mov dword ptr [0x2000], 5\nnop\nhlt", {"Z2,2000,4"},
                 "T05watch:2000;thread:1;", 0x100A},
        StopCase{"store_reaching_the_range_from_below", "mov dword ptr [0x1ffe], 5\nnop\nhlt", {"Z2,2000,1"},
                 "T05watch:2000;thread:1;", 0x100A},
        StopCase{"store_beside_the_range_does_not_stop", "mov dword ptr [0x2004], 5\nhlt", {"Z2,2000,4"}, "W00", {}},
        StopCase{"read_watch", "mov eax, [0x2004]\nnop\nhlt", {"Z3,2004,4"}, "T05rwatch:2004;thread:1;", 0x1005},
        StopCase{"read_watch_ignores_a_store", "mov dword ptr [0x2000], 5\nhlt", {"Z3,2000,4"}, "W00", {}},
        StopCase{"access_watch_sees_a_store", "mov dword ptr [0x2000], 5\nnop\nhlt", {"Z4,2000,4"},
                 "T05awatch:2000;thread:1;", 0x100A},
        StopCase{"invalid_opcode_is_sigill", "nop\nud2", {}, "T04thread:1;", 0x1001},
        StopCase{"divide_error_is_sigfpe", "xor ecx, ecx\ndiv ecx", {}, "T08thread:1;", 0x1002},
        StopCase{"unmapped_read_is_sigsegv", "mov eax, [0x10000000]", {}, "T0bthread:1;", 0x1000},
        StopCase{"halt_ends_with_an_exit_reply", "hlt", {}, "W00", {}}),
    testing::PrintToStringParamName());

TEST_F(ServerTest, continuing_from_a_breakpoint_runs_one_loop_and_stops_there_again) {
  Start("1: inc eax\njmp 1b");
  ASSERT_EQ(Ask("Z0,1000,1"), "OK");  // the very instruction the processor waits at
  EXPECT_EQ(Ask("c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("p0"), LittleEndianHex(1));
  EXPECT_EQ(Ask("vCont;c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("p0"), LittleEndianHex(2));
}

TEST_F(ServerTest, step_runs_one_instruction_even_from_a_breakpoint_or_after_a_run) {
  Start("mov eax, 7\nmov ecx, 9\n1: nop\nnop\nmov edx, 1\njmp 1b");
  ASSERT_EQ(Ask("Z0,1000,1"), "OK");
  EXPECT_EQ(Ask("s"), "T05thread:1;");
  EXPECT_EQ(Ask("p8"), LittleEndianHex(0x1005));
  EXPECT_EQ(Ask("p0"), LittleEndianHex(7));
  EXPECT_EQ(Ask("p1"), LittleEndianHex(0));
  EXPECT_EQ(Ask("vCont;s:1"), "T05thread:1;");
  EXPECT_EQ(Ask("p1"), LittleEndianHex(9));
  // Round the loop once, so that its code is translated, then step inside it.
  ASSERT_EQ(Ask("Z0,100b,1"), "OK");
  EXPECT_EQ(Ask("c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("s"), "T05thread:1;");
  EXPECT_EQ(Ask("p8"), LittleEndianHex(0x100c));
}

TEST_F(ServerTest, ctrl_c_stops_a_running_processor_and_a_breakpoint_then_catches_its_loop) {
  Start("1: nop\nnop\njmp 1b");
  client_.Send("c");
  client_.SendRaw(std::string(1, board::gdb::kInterrupt));
  EXPECT_EQ(client_.Receive(), "T02thread:1;");
  EXPECT_EQ(Ask("?"), "T02thread:1;");
  // In code the processor has run many times over: already translated.
  ASSERT_EQ(Ask("Z0,1001,1"), "OK");
  EXPECT_EQ(Ask("c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("p8"), LittleEndianHex(0x1001));
  ASSERT_EQ(Ask("z0,1001,1"), "OK");
  EXPECT_EQ(Ask("D"), "OK");
  EXPECT_TRUE(client_.ClosedByServer());
  cpu_->RequestStop();
  EXPECT_EQ(Finish().stop, CpuStop::kStopRequested);
}

TEST_F(ServerTest, a_client_arriving_while_it_runs_stops_it_where_it_is) {
  Start("mov eax, 1\n1: nop\njmp 1b", false);
  EXPECT_EQ(Ask("?"), "T05thread:1;");
  EXPECT_EQ(Ask("p0"), LittleEndianHex(1));  // it ran before the client came
  const std::string eip = Ask("p8");
  EXPECT_TRUE(eip == LittleEndianHex(0x1005) || eip == LittleEndianHex(0x1006)) << eip;
}

TEST_F(ServerTest, a_fault_passed_on_shuts_the_processor_down) {
  Start("ud2\nhlt");
  EXPECT_EQ(Ask("c"), "T04thread:1;");
  EXPECT_EQ(Ask("C04"), "X04");
  EXPECT_EQ(Finish().stop, CpuStop::kFault);
}

TEST_F(ServerTest, a_fault_stepped_over_by_the_client_runs_on) {
  Start("ud2\nhlt");
  EXPECT_EQ(Ask("c"), "T04thread:1;");
  EXPECT_EQ(Ask("P8=" + LittleEndianHex(0x1002)), "OK");
  EXPECT_EQ(Ask("c"), "W00");
  EXPECT_EQ(Finish().stop, CpuStop::kHalted);
}

TEST_F(ServerTest, code_the_client_rewrites_runs_as_written) {
  Start("1: mov eax, 1\nnop\njmp 1b");
  ASSERT_EQ(Ask("Z0,1005,1"), "OK");
  EXPECT_EQ(Ask("c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("p0"), LittleEndianHex(1));
  // The immediate of "mov eax, 1", after the processor translated that code.
  EXPECT_EQ(Ask("M1001,4:02000000"), "OK");
  EXPECT_EQ(Ask("c"), "T05swbreak:;thread:1;");
  EXPECT_EQ(Ask("p0"), LittleEndianHex(2));
}

TEST_F(ServerTest, a_bad_checksum_is_refused_and_no_ack_mode_stops_acks) {
  Start("hlt");
  client_.SendRaw("$g#00");
  EXPECT_EQ(client_.ReceiveByte(), '-');
  EXPECT_EQ(Ask("QStartNoAckMode"), "OK");
  client_.SetAcks(false);
  client_.Send("?");
  EXPECT_EQ(client_.ReceiveByte(), '$');  // the reply itself, no '+' before it
}

TEST_F(ServerTest, binary_write_takes_escaped_bytes) {
  Start("hlt");
  // '}' and '#' as data: each sent as '}' and the byte XOR 0x20.
  const std::string payload = "X2000,2:}]}\x03";
  unsigned sum = 0;
  for (const char c : payload) sum += static_cast<unsigned char>(c);
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
  client_.SendRaw("$" + payload + "#" + checksum);
  EXPECT_EQ(client_.ReceiveByte(), '+');
  EXPECT_EQ(client_.Receive(), "OK");
  EXPECT_EQ(Ask("m2000,2"), "7d23");
}

// Requests a hostile or careless client makes, and the one answer each must get.
struct AnswerCase {
  std::string name;
  std::string request;
  std::string reply;
};
std::ostream& operator<<(std::ostream& out, const AnswerCase& c) { return out << c.name; }

class ServerAnswerTest : public ServerTest, public testing::WithParamInterface<AnswerCase> {};

TEST_P(ServerAnswerTest, answers) {
  Start("hlt");
  EXPECT_EQ(Ask(GetParam().request), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, ServerAnswerTest,
    testing::Values(
        AnswerCase{"unknown_packet_is_empty", "Jbogus", ""},
        AnswerCase{"unknown_query_is_empty", "qRcmd,7265736574", ""},
        AnswerCase{"read_of_the_return_stub_rom", "mfffff000,2", "faf4"},
        AnswerCase{"read_past_the_end_of_ram", "m200000,4", "E14"},
        AnswerCase{"read_across_the_end_of_ram_is_cut_there", "m1ffffe,4", "0000"},
        AnswerCase{"read_is_cut_at_4_gb_not_wrapped_to_0", "mffffffff,2", "00"},
        AnswerCase{"address_with_a_bad_digit", "m20x0,4", "E01"},
        AnswerCase{"address_wider_than_32_bits", "m100000000,4", "E01"},
        AnswerCase{"length_missing", "m2000", "E01"},
        AnswerCase{"write_shorter_than_its_length", "M2000,2:00", "E01"},
        AnswerCase{"write_with_a_bad_digit", "M2000,1:0g", "E01"},
        AnswerCase{"write_to_the_rom", "Mfffff000,1:90", "E14"},
        AnswerCase{"binary_write_longer_than_its_length", "X2000,1:ab", "E01"},
        AnswerCase{"binary_write_without_data_probes", "X2000,0:", "OK"},
        AnswerCase{"register_past_the_table", "p20", "E01"},
        AnswerCase{"register_write_too_short", "P8=0010", "E01"},
        AnswerCase{"segment_register_cannot_change", "Pa=08000000", "E16"},
        AnswerCase{"register_file_with_a_bad_digit", "Gzz", "E01"},
        AnswerCase{"breakpoint_type_unknown", "Z5,1000,1", "E01"},
        AnswerCase{"watch_of_nothing", "Z2,2000,0", "E01"},
        AnswerCase{"watch_too_long", "Z2,2000,10001", "E01"},
        AnswerCase{"breakpoint_with_target_conditions", "Z0,1000,1;X2,0a00", ""},
        AnswerCase{"removing_a_missing_breakpoint", "z0,1234,1", "OK"},
        AnswerCase{"description_read_past_its_end", "qXfer:features:read:target.xml:100000,10", "E01"},
        AnswerCase{"description_of_another_annex", "qXfer:features:read:other.xml:0,10", "E01"},
        AnswerCase{"resume_action_not_offered", "vCont;r1000,1010", "E01"},
        AnswerCase{"continue_with_a_bad_signal", "Cxyz", "E01"},
        AnswerCase{"resume_actions", "vCont?", "vCont;c;C;s;S"},
        AnswerCase{"threads", "qfThreadInfo", "m1"},
        AnswerCase{"current_thread", "qC", "QC1"},
        AnswerCase{"attached_to_a_running_image", "qAttached", "1"}),
    testing::PrintToStringParamName());

TEST_F(ServerTest, register_file_and_reads_stay_within_a_packet) {
  Start("hlt");
  const std::string registers = Ask("g");
  EXPECT_EQ(registers.size(), 2 * kRegisterFileBytes);
  EXPECT_EQ(registers.substr(2 * 4 * 8, 8), LittleEndianHex(kCodeAddress));  // eip, the ninth
  EXPECT_EQ(Ask("G" + registers), "OK");  // what it read, written back unchanged
  EXPECT_EQ(Ask("m0,ffffffff").size(), 2 * kLargestRead);
  EXPECT_NE(Ask("qSupported:multiprocess+;swbreak+").find("PacketSize=4000"), std::string::npos);
  const std::string description = Ask("qXfer:features:read:target.xml:0,fff");
  EXPECT_EQ(description.front(), 'l');  // the whole document in one part
  EXPECT_NE(description.find("org.gnu.gdb.i386.core"), std::string::npos);
}

TEST(PacketFraming, checksums_escapes_and_bounds) {
  // "OK": 'O' 0x4F + 'K' 0x4B = 0x9A.
  EXPECT_EQ(board::gdb::FramePacket("OK"), "$OK#9a");
  EXPECT_EQ(board::gdb::FramePacket("a#b"), "$a}\x03" "b#43");  // 0x61 + 0x7D + 0x03 + 0x62
  board::gdb::PacketReader reader;
  const auto feed = [&reader](const std::string& bytes) {
    auto event = board::gdb::PacketReader::Event::kNone;
    for (const char c : bytes) event = reader.Feed(c);
    return event;
  };
  using Event = board::gdb::PacketReader::Event;
  EXPECT_EQ(feed("$OK#9a"), Event::kPacket);
  EXPECT_EQ(reader.Payload(), "OK");
  EXPECT_EQ(feed("$OK#9b"), Event::kBadPacket);
  EXPECT_EQ(feed("$OK#9z"), Event::kBadPacket);
  EXPECT_EQ(feed(std::string(1, board::gdb::kInterrupt)), Event::kInterrupt);
  // Larger than any packet we take: refused whole, and the next one is read as usual.
  std::string huge(board::gdb::kMaxPayload + 1, 'a');
  unsigned sum = 0;
  for (const char c : huge) sum += static_cast<unsigned char>(c);
  char checksum[3];
  std::snprintf(checksum, sizeof checksum, "%02x", sum & 0xFF);
  EXPECT_EQ(feed("$" + huge + "#" + checksum), Event::kBadPacket);
  EXPECT_EQ(feed("$OK#9a"), Event::kPacket);
  // A packet started again before its end: the client gave the first up.
  EXPECT_EQ(feed("$O$OK#9a"), Event::kPacket);
  EXPECT_EQ(reader.Payload(), "OK");
}

}  // namespace
