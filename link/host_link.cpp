#include "link/host_link.h"

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <ctime>

#include "link/packets.h"
#include "platform/console.h"
#include "platform/kernel.h"
#include "serial/com_port.h"

CHostLink::CHostLink() = default;

// Members go in reverse order: the input lock and ring, then the channel
// (which detaches), then the endpoint's table lock.
CHostLink::~CHostLink() = default;

void CHostLink::RunSession(int comPort) {
  if (comPort == 0) {
    BeforeMenu(1);
    RunMenu(1);
    BootFirmware(1);
    return;
  }
  if (OpenPort(comPort) == 0) {
    rtl::printf("Open com port %d error\n", comPort);
    return;
  }
  receiverTask = new CTASKM(this, 0, kReceiverStackSize, 0);
  ResumeThread(receiverTask->Thread());
  channel.Attach(this);

  SendHello();
  WaitForGreeting();
  rtl::printf(HostConnected() != 0 ? "Get a host PC response\n" : "Host PC No response\n");

  BeforeMenu(0);
  RunMenu(0);

  if (HostConnected() != 0) {
    SendGoodbye();
    Sleep(kGoodbyePauseMs);
  }
  // Detach first: the receive loop then leaves its frame read and sees the
  // stop request; the port stays open until nothing reads it.
  channel.Detach();
  StopReceiver();
  ClosePort();
  BootFirmware(0);
}

int CHostLink::OpenPort(int comPort) {
  CComPort* opened = OpenComPort(comPort, kBaudRate);
  if (opened == nullptr) {
    rtl::printf("Open comm failed\n");
    return 0;
  }
  BindPort(opened);
  return 1;
}

void CHostLink::SendHello() {
  namespace hello = packet::hello;
  std::srand(static_cast<unsigned>(std::time(nullptr)));
  std::atomic_ref<std::int32_t>(sessionId).store(std::rand() & 0x7FFF);
  // Cleared before HELLO leaves, not after: a host that answers at once must
  // not have its reply wiped out by the start of the wait.
  InterlockedExchange(&hostConnected, 0);
  std::uint8_t greeting[hello::kLength] = {};
  greeting[0] = packet::HELLO;
  packet::PutLe32(greeting + hello::kSeq, NextSequence());
  packet::PutLe32(greeting + hello::kVersion, hello::kVersionValue);
  packet::PutLe32(greeting + hello::kSessionId, SessionId());
  channel.SendFrame(greeting, hello::kLength);
}

void CHostLink::WaitForGreeting() {
  // Elapsed time rather than a deadline, so a tick count that wraps during
  // the wait does not cut it short.
  const DWORD start = GetTickCount();
  while (GetTickCount() - start < kGreetingWaitMs) {
    Sleep(kGreetingPollMs);
    if (HostConnected() != 0) break;
  }
}

void CHostLink::SendGoodbye() {
  namespace goodbye = packet::goodbye;
  std::uint8_t farewell[goodbye::kLength] = {};  // bytes 1..4 have no defined value: zero
  farewell[0] = packet::GOODBYE;
  packet::PutLe32(farewell + goodbye::kSeq, NextSequence());
  channel.SendFrame(farewell, goodbye::kLength);
}

void CHostLink::StopReceiver() {
  delete receiverTask;  // stops the task and waits for its thread
  receiverTask = nullptr;
}

void CHostLink::ClosePort() {
  if (Port() == nullptr) return;
  CloseComPort(Port());
  BindPort(nullptr);
}

void CHostLink::ReceiveLoop(CTASKM* task) {
  while (task->StopRequested() == 0) {
    const int length = channel.ReceiveFrame(frameBuffer, kFrameBufferSize);
    if (length > 0 && OnFrame(frameBuffer, length) == 0) OnLinkFrame(frameBuffer, length);
  }
}

void CHostLink::OnLinkFrame(const std::uint8_t* packet, int length) {
  switch (packet[0]) {
    case packet::CONSOLE: {
      namespace console = packet::console;
      if (length < console::kHeaderLength) return;
      const std::int32_t announced = packet::GetLe32(packet + console::kCount);
      // A negative count is no length: nothing is taken.
      const int count = announced < 0 ? 0 : std::min(announced, length - console::kHeaderLength);
      StoreHostInput(packet + console::kText, count);
      return;
    }
    case packet::HELLO_REPLY:
      if (length < packet::hello_reply::kMinLength) return;
      if (packet::GetLe32(packet + packet::hello_reply::kSessionId) == SessionId()) {
        InterlockedExchange(&hostConnected, 1);
      }
      return;
    default:
      return;  // every other type is ignored
  }
}

void CHostLink::StoreHostInput(const std::uint8_t* text, int length) {
  hostInputLock.Lock();
  hostInput.Put(text, length);  // what does not fit is dropped
  hostInputLock.Unlock();
}

int CHostLink::HostConnected() const {
  return std::atomic_ref<LONG>(const_cast<LONG&>(hostConnected)).load();
}

std::int32_t CHostLink::SessionId() const {
  return std::atomic_ref<std::int32_t>(const_cast<std::int32_t&>(sessionId)).load();
}

void CHostLink::RunMenu(int /*noHostLink*/) {}
void CHostLink::BeforeMenu(int /*noHostLink*/) {}
void CHostLink::BootFirmware(int /*noHostLink*/) {}

int CHostLink::Run(int /*param*/, CTASKM* task) {
  ReceiveLoop(task);
  return 0;
}

int CHostLink::NextSequence() { return InterlockedIncrement(&sequence); }

int CHostLink::SendPacket(const std::uint8_t* packet, int length) {
  return channel.SendFrame(packet, length);
}

int CHostLink::IsLinkUp() { return 1; }
