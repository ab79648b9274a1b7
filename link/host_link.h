// The host-link base of the loader object: opens the serial port, greets the
// host PC, lets it act as the loader's terminal while the menu runs, says
// goodbye, takes the link down and then lets the loader boot. It also holds
// the console layer that the menu and its commands print and read through.
#pragma once

#include <cstdint>

#include "framework/mutex.h"
#include "framework/ring_buffer.h"
#include "framework/task.h"
#include "link/endpoint.h"
#include "link/frame_channel.h"
#include "link/port_stream.h"
#include "platform/kernel_types.h"

class CHostLink : public CTaskBody, public CEndpoint, public CPortStream {
 public:
  static constexpr int kFrameBufferSize = 32768;      // payload and sum of one received frame
  static constexpr int kHostInputCapacity = 1024;     // keys from the host not yet read
  static constexpr int kConsoleTextSize = 1024;       // one formatted Print
  static constexpr std::uint32_t kBaudRate = 115200;
  static constexpr DWORD kGreetingWaitMs = 1000;      // for HELLO_REPLY
  static constexpr DWORD kGreetingPollMs = 50;
  static constexpr DWORD kGoodbyePauseMs = 200;       // lets GOODBYE leave the port before it closes
  static constexpr unsigned kReceiverStackSize = 16384;

  CHostLink();
  ~CHostLink() override;

  CHostLink(const CHostLink&) = delete;
  CHostLink& operator=(const CHostLink&) = delete;

  // The whole life of the host link on serial port comPort, from opening it
  // to BootFirmware. Port 0: no link; the three steps run with noHostLink 1.
  void RunSession(int comPort);
  // 1 when the port is open and bound to the stream part.
  int OpenPort(int comPort);
  // Body of the receive task: frames to the endpoint, or to OnLinkFrame.
  void ReceiveLoop(CTASKM* task);
  // Frames the endpoint did not take: console keys and the greeting's reply.
  void OnLinkFrame(const std::uint8_t* packet, int length);

  // Console layer. Output reaches the local screen and, while a host is
  // connected, the host terminal; input comes from the host once it answered,
  // else from the board's keyboard. Menu thread only.
  [[gnu::format(printf, 2, 3)]] int Print(const char* format, ...);
  int SendConsoleText(const char* text);
  int GetKey();
  [[nodiscard]] int KeyAvailable();
  // One line without its line feed, NUL-terminated, never more than size - 1
  // characters: the rest of a longer line is read and dropped.
  void ReadLine(char* buffer, int size);

  // File and information requests, menu thread. The host answers a request
  // by connecting for service 128; cancels are not answered.
  void SendFileRequest(const char* name);
  void SendInfoRequest(const char* name);
  int SendFileCancel();
  int SendInfoCancel();
  // Creates a self-deleting file receiver that fills buffer (its capacity in
  // *lengthCell) and sets doneEvent when it ends, in every outcome. Returns
  // once the receiver listens (or failed to): 1, or 0 without memory for it.
  int StartFileReceiver(int service, std::uint8_t* buffer, HANDLE doneEvent, std::int32_t* lengthCell);

  // 1 once a HELLO_REPLY carried this session's id.
  [[nodiscard]] int HostConnected() const;
  [[nodiscard]] std::int32_t SessionId() const;

  // --- Steps of the session, supplied by the loader object ---
  virtual void RunMenu(int noHostLink);
  virtual void BeforeMenu(int noHostLink);
  virtual void BootFirmware(int noHostLink);

  // --- CTaskBody ---
  int Run(int param, CTASKM* task) override;  // ReceiveLoop

  // --- CEndpoint ---
  int NextSequence() override;
  int SendPacket(const std::uint8_t* packet, int length) override;
  int IsLinkUp() override;

 protected:
  CFrameChannel& Channel() { return channel; }

 private:
  void SendHello();
  void WaitForGreeting();
  void SendGoodbye();
  void StopReceiver();
  void ClosePort();
  // One CONSOLE packet of at most console::kMaxText bytes.
  int SendConsolePacket(const char* text, int length);
  void StoreHostInput(const std::uint8_t* text, int length);
  [[nodiscard]] int TakeHostKey();

  LONG sequence = 0;       // behind NextSequence; the first packet carries 1
  CFrameChannel channel;
  LONG hostConnected = 0;  // written by InterlockedExchange, read atomically
  std::uint8_t frameBuffer[kFrameBufferSize] = {};
  CTASKM* receiverTask = nullptr;
  CRingBuffer hostInput{kHostInputCapacity};
  CMutex hostInputLock;  // guards hostInput
  char consoleText[kConsoleTextSize] = {};
  std::int32_t sessionId = 0;
};
