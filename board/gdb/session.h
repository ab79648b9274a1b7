// One client's conversation with the board's processor: each packet's
// payload in, the reply (or the resumption it asks for) out. The session
// reads and changes the stopped processor but never runs it; the server
// does that and asks StopReply() what to say when it stops.
//
// Every packet is outside input: numbers are checked hex of bounded width,
// lengths are checked against what came and against kMaxPayload, and a
// request that cannot be met is answered with an error, never dropped.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>

#include "board/cpu.h"
#include "board/gdb/stop_reply.h"

namespace board::gdb {

struct Outcome {
  enum class Action : std::uint8_t {
    kReply,     // send reply; the processor stays stopped
    kContinue,  // run until something stops it
    kStep,      // one instruction
    kDetach,    // send reply ("OK"), then run on without the client
    kKill,      // end the power-on; nothing is sent
  };
  Action action = Action::kReply;
  std::string reply;
  bool withSignal = false;  // kContinue/kStep: the client passes the last stop's signal on
};

class GdbSession {
 public:
  explicit GdbSession(X86Cpu& cpu);
  GdbSession(const GdbSession&) = delete;
  GdbSession& operator=(const GdbSession&) = delete;

  Outcome Handle(std::string_view packet);

  // The stop reply for a stop of the processor; also kept for '?'.
  std::string StopReply(const CpuRunResult& result);
  void SetLastStop(std::string reply) { lastStop_ = std::move(reply); }

  // After the client asked, the server stops acknowledging packets.
  [[nodiscard]] bool NoAckMode() const { return noAck_; }

  // The processor's breakpoints and watchpoints that this session set go.
  void RemoveAll();

 private:
  using Handler = Outcome (GdbSession::*)(std::string_view arguments);
  struct Command {
    char letter;
    Handler handler;
  };
  struct Query {
    std::string_view prefix;  // a whole name, or a prefix ending in ':' or ';'
    Handler handler;
  };

  // The packet table: first letter -> handler.
  Outcome StopQuery(std::string_view);
  Outcome ReadRegisters(std::string_view);
  Outcome WriteRegisters(std::string_view arguments);
  Outcome ReadOneRegister(std::string_view arguments);
  Outcome WriteOneRegister(std::string_view arguments);
  Outcome ReadMemory(std::string_view arguments);
  Outcome WriteMemoryHex(std::string_view arguments);
  Outcome WriteMemoryBinary(std::string_view arguments);
  Outcome InsertPoint(std::string_view arguments);
  Outcome RemovePoint(std::string_view arguments);
  Outcome Continue(std::string_view arguments);
  Outcome ContinueWithSignal(std::string_view arguments);
  Outcome Step(std::string_view arguments);
  Outcome StepWithSignal(std::string_view arguments);
  Outcome Detach(std::string_view);
  Outcome Kill(std::string_view);
  Outcome Okay(std::string_view);
  Outcome GeneralQuery(std::string_view arguments);
  Outcome GeneralSet(std::string_view arguments);
  Outcome Verbose(std::string_view arguments);

  // The query tables ('q', 'Q', 'v').
  Outcome Supported(std::string_view);
  Outcome Attached(std::string_view);
  Outcome CurrentThread(std::string_view);
  Outcome FirstThreadInfo(std::string_view);
  Outcome NextThreadInfo(std::string_view);
  Outcome ReadFeatures(std::string_view arguments);
  Outcome StartNoAck(std::string_view);
  Outcome ContinueActions(std::string_view);
  Outcome ResumeActions(std::string_view arguments);
  Outcome KillProcess(std::string_view);

  Outcome Dispatch(std::string_view name, const Query* table, std::size_t count);
  Outcome Resume(Outcome::Action action, bool withSignal, std::string_view address);
  Outcome ChangePoint(std::string_view arguments, bool insert);

  static constexpr Command kCommands[] = {
      {'?', &GdbSession::StopQuery},       {'g', &GdbSession::ReadRegisters},
      {'G', &GdbSession::WriteRegisters},  {'p', &GdbSession::ReadOneRegister},
      {'P', &GdbSession::WriteOneRegister}, {'m', &GdbSession::ReadMemory},
      {'M', &GdbSession::WriteMemoryHex},  {'X', &GdbSession::WriteMemoryBinary},
      {'Z', &GdbSession::InsertPoint},     {'z', &GdbSession::RemovePoint},
      {'c', &GdbSession::Continue},        {'C', &GdbSession::ContinueWithSignal},
      {'s', &GdbSession::Step},            {'S', &GdbSession::StepWithSignal},
      {'D', &GdbSession::Detach},          {'k', &GdbSession::Kill},
      {'H', &GdbSession::Okay},            {'T', &GdbSession::Okay},
      {'q', &GdbSession::GeneralQuery},    {'Q', &GdbSession::GeneralSet},
      {'v', &GdbSession::Verbose},
  };

  X86Cpu& cpu_;
  bool noAck_ = false;
  std::string lastStop_;
  std::map<std::uint32_t, BreakKind> breakpoints_;
};

}  // namespace board::gdb
