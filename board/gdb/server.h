// The debugger's server on one power-on: it takes the processor's run over
// at the hand-over and runs it under the client's control. The processor
// runs in slices; between two, the server looks for the client's Ctrl-C and,
// with nobody connected, for a client arriving. Single-threaded: nothing of
// it outlives the power-on's process.
//
// With waitForClient the processor stays before the image's first
// instruction until a client connects and resumes it; otherwise it runs,
// and a client that connects stops it where it is.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "board/cpu.h"
#include "board/gdb/framing.h"
#include "board/gdb/listener.h"
#include "board/gdb/session.h"
#include "board/power.h"

namespace board::gdb {

class GdbServer final : public CpuSupervisor {
 public:
  // listener outlives the server.
  GdbServer(const Listener& listener, bool waitForClient);
  ~GdbServer() override;
  GdbServer(const GdbServer&) = delete;
  GdbServer& operator=(const GdbServer&) = delete;

  // The power-on ends while the processor runs (the firmware reset the
  // board): a waiting client hears how, so that it leaves cleanly.
  void PowerEnds(PowerEnd end);

  // CpuSupervisor
  CpuRunResult Supervise(X86Cpu& cpu) override;

 private:
  enum class Input : std::uint8_t { kNothing, kInterrupt, kResume, kGone };

  bool Accept(bool block);
  void Disconnect();
  // Reads what the client has sent (waiting for it when block) and acts on
  // it. While stopped, packets are served until one resumes the processor.
  Input Serve(bool block);
  bool Send(const std::string& bytes);
  void SendPacket(const std::string& payload);
  // The processor stopped with the client connected. The final result when
  // the run is over.
  std::optional<CpuRunResult> Stopped(const CpuRunResult& result);
  std::optional<CpuRunResult> Resumed();

  const Listener& listener_;
  int listenFd_ = -1;  // from the hand-over on
  bool waitForClient_;
  int clientFd_ = -1;
  X86Cpu* cpu_ = nullptr;
  std::unique_ptr<GdbSession> session_;
  PacketReader reader_;
  std::string lastPacket_;     // sent, for a '-' asking for it again
  bool running_ = true;        // the processor runs (no stop reported to the client)
  Outcome pending_;            // the resumption the client asked for last
  std::optional<CpuRunResult> pendingFault_;  // stopped at a fault the client has not passed on
};

}  // namespace board::gdb
