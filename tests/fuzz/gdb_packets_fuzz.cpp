// Any bytes from a debugger's client into the server's packet reader, and
// every packet it accepts into a session on a real processor (which is not
// run: resumptions are only returned). The reader keeps at most
// kMaxPayload bytes; every accepted payload frames and reads back the same;
// no reply outgrows a packet; and the session's breakpoints and watchpoints
// all go when it ends.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "board/cpu.h"
#include "board/gdb/framing.h"
#include "board/gdb/session.h"
#include "board/io_bus.h"
#include "board/ram.h"

namespace {

// Replies hold at most one packet of data plus the reply's own letters.
constexpr std::size_t kReplyBound = board::gdb::kMaxPayload + 16;
constexpr std::uint32_t kRamMb = 1;

board::X86Cpu& Processor() {
  // One processor for the whole run: making one costs more than a packet.
  static board::Ram ram(kRamMb);
  static board::IoBus bus;
  static board::X86Cpu cpu(ram, bus);
  return cpu;
}

void CheckRoundTrip(const std::string& payload) {
  board::gdb::PacketReader again;
  int packets = 0;
  for (const char c : board::gdb::FramePacket(payload)) {
    if (again.Feed(c) != board::gdb::PacketReader::Event::kPacket) continue;
    ++packets;
    if (again.Payload() != payload) std::abort();
  }
  if (packets != 1) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  board::gdb::PacketReader reader;
  board::gdb::GdbSession session(Processor());
  for (std::size_t i = 0; i < size; ++i) {
    if (reader.Feed(static_cast<char>(data[i])) != board::gdb::PacketReader::Event::kPacket) continue;
    const std::string& payload = reader.Payload();
    if (payload.size() > board::gdb::kMaxPayload) std::abort();
    CheckRoundTrip(payload);
    const board::gdb::Outcome outcome = session.Handle(payload);
    if (outcome.reply.size() > kReplyBound) std::abort();
  }
  session.RemoveAll();
  return 0;
}
