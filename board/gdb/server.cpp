#include "board/gdb/server.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "board/gdb/stop_reply.h"

namespace board::gdb {
namespace {

// Blocks per slice of running: short enough that Ctrl-C is felt at once,
// long enough that looking for it costs nothing measurable.
constexpr std::uint64_t kSliceBlocks = 20000;
constexpr std::size_t kReadChunk = 4096;
constexpr int kNoWait = 0;
constexpr int kWaitForever = -1;

bool Readable(int fd, int timeoutMs) {
  pollfd entry{fd, POLLIN, 0};
  int ready = 0;
  do {
    ready = poll(&entry, 1, timeoutMs);
  } while (ready < 0 && errno == EINTR);
  return ready > 0;
}

}  // namespace

GdbServer::GdbServer(const Listener& listener, bool waitForClient)
    : listener_(listener), waitForClient_(waitForClient) {}

GdbServer::~GdbServer() {
  Disconnect();
  if (listenFd_ >= 0) close(listenFd_);
}

bool GdbServer::Accept(bool block) {
  if (listenFd_ < 0 || !Readable(listenFd_, block ? kWaitForever : kNoWait)) return false;
  const int fd = accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return false;
  // Packets are small and answered one at a time: send each at once.
  const int on = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  clientFd_ = fd;
  session_ = std::make_unique<GdbSession>(*cpu_);
  reader_ = PacketReader();
  lastPacket_.clear();
  running_ = false;  // a client finds the processor stopped
  return true;
}

void GdbServer::Disconnect() {
  if (clientFd_ < 0) return;
  if (session_) session_->RemoveAll();
  close(clientFd_);
  clientFd_ = -1;
  session_.reset();
  running_ = true;
  // A fault no one passed on is met again as the processor runs on from it.
  pendingFault_.reset();
}

bool GdbServer::Send(const std::string& bytes) {
  std::size_t sent = 0;
  while (sent < bytes.size()) {
    const ssize_t wrote = send(clientFd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (wrote < 0 && errno == EINTR) continue;
    if (wrote <= 0) return false;
    sent += static_cast<std::size_t>(wrote);
  }
  return true;
}

void GdbServer::SendPacket(const std::string& payload) {
  lastPacket_ = FramePacket(payload);
  if (!Send(lastPacket_)) Disconnect();
}

GdbServer::Input GdbServer::Serve(bool block) {
  char chunk[kReadChunk];
  while (clientFd_ >= 0) {
    if (!Readable(clientFd_, block ? kWaitForever : kNoWait)) return Input::kNothing;
    const ssize_t got = recv(clientFd_, chunk, sizeof chunk, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return Input::kGone;
    for (ssize_t i = 0; i < got; ++i) {
      switch (reader_.Feed(chunk[i])) {
        case PacketReader::Event::kInterrupt:
          if (running_) return Input::kInterrupt;
          break;
        case PacketReader::Event::kNak:
          if (!session_->NoAckMode() && !Send(lastPacket_)) return Input::kGone;
          break;
        case PacketReader::Event::kBadPacket:
          if (!session_->NoAckMode() && !Send(std::string(1, kNak))) return Input::kGone;
          break;
        case PacketReader::Event::kPacket: {
          if (!session_->NoAckMode() && !Send(std::string(1, kAck))) return Input::kGone;
          if (running_) break;  // only Ctrl-C means anything while it runs
          Outcome outcome = session_->Handle(reader_.Payload());
          if (outcome.action == Outcome::Action::kReply) {
            SendPacket(outcome.reply);
            break;
          }
          // Bytes after a resumption are dropped: the client waits for its reply first.
          pending_ = std::move(outcome);
          return Input::kResume;
        }
        case PacketReader::Event::kAck:
        case PacketReader::Event::kNone:
          break;
      }
    }
    block = false;
  }
  return Input::kGone;
}

std::optional<CpuRunResult> GdbServer::Stopped(const CpuRunResult& result) {
  if (result.debugStop != DebugStop::kNone) {
    SendPacket(session_->StopReply(result));
    running_ = false;
    return std::nullopt;
  }
  switch (result.stop) {
    case CpuStop::kBudgetSpent:  // not from a step, which has no budget; shown as a stop
      SendPacket(session_->StopReply(result));
      running_ = false;
      return std::nullopt;
    case CpuStop::kFault:
      // The client sees the fault first; passing it on is the board's shutdown.
      pendingFault_ = result;
      SendPacket(session_->StopReply(result));
      running_ = false;
      return std::nullopt;
    case CpuStop::kHalted:
    case CpuStop::kReturned:
    case CpuStop::kStopRequested:
      SendPacket(ExitReply(PowerEndOfStop(result.stop)));
      Disconnect();
      return result;
  }
  return result;
}

// The client asked for pending_.
std::optional<CpuRunResult> GdbServer::Resumed() {
  switch (pending_.action) {
    case Outcome::Action::kKill:
      if (!pending_.reply.empty()) SendPacket(pending_.reply);
      Disconnect();
      EndPowerOn(PowerEnd::kReset, "debugger killed the image");
    case Outcome::Action::kDetach:
      SendPacket(pending_.reply);
      Disconnect();
      return std::nullopt;
    case Outcome::Action::kContinue:
    case Outcome::Action::kStep:
      if (pendingFault_ && pending_.withSignal) {
        // Nothing handles the exception: the board shuts down, as the client is told.
        const CpuRunResult fault = *pendingFault_;
        SendPacket(ExitReplyForSignal(SignalOfFault(fault)));
        Disconnect();
        return fault;
      }
      pendingFault_.reset();
      cpu_->PassBreakpointAtEip();
      running_ = true;
      if (pending_.action == Outcome::Action::kStep) return Stopped(cpu_->Step());
      return std::nullopt;
    case Outcome::Action::kReply:
      break;
  }
  return std::nullopt;
}

CpuRunResult GdbServer::Supervise(X86Cpu& cpu) {
  cpu_ = &cpu;
  listenFd_ = listener_.Listen();
  if (listenFd_ < 0) std::fprintf(stderr, "gdb: cannot listen on %s: %s\n", listener_.Address().c_str(), std::strerror(errno));
  if (waitForClient_) Accept(true);
  for (;;) {
    if (clientFd_ >= 0 && !running_) {
      switch (Serve(true)) {
        case Input::kResume:
          if (std::optional<CpuRunResult> final = Resumed()) return *final;
          break;
        case Input::kGone:
          Disconnect();
          break;
        case Input::kInterrupt:
        case Input::kNothing:
          break;
      }
      continue;
    }
    const CpuRunResult result = cpu.Execute(kSliceBlocks);
    if (result.stop == CpuStop::kBudgetSpent) {
      if (clientFd_ < 0) {
        Accept(false);
        continue;
      }
      switch (Serve(false)) {
        case Input::kInterrupt:
          session_->SetLastStop(SignalStopReply(Signal::kInterrupt));
          SendPacket(SignalStopReply(Signal::kInterrupt));
          running_ = false;
          break;
        case Input::kGone:
          Disconnect();
          break;
        case Input::kResume:
        case Input::kNothing:
          break;
      }
      continue;
    }
    if (clientFd_ < 0) {
      // No one to show a stop to: only the final stops come back unhandled.
      if (result.debugStop != DebugStop::kNone) continue;
      return result;
    }
    if (std::optional<CpuRunResult> final = Stopped(result)) return *final;
  }
}

void GdbServer::PowerEnds(PowerEnd end) {
  if (clientFd_ < 0 || !running_) return;
  SendPacket(ExitReply(end));
  Disconnect();
}

}  // namespace board::gdb
