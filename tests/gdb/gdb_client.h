// The client end of the debugger's protocol for tests: a socket to the
// server, packets framed and acknowledged. Every wait has a generous bound
// as a way out of a hang; a test never decides anything by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace gdbtest {

class ProtocolClient {
 public:
  ProtocolClient() = default;
  ~ProtocolClient();
  ProtocolClient(const ProtocolClient&) = delete;
  ProtocolClient& operator=(const ProtocolClient&) = delete;

  // Retries while the server does not listen yet.
  [[nodiscard]] bool Connect(int port);
  void Close();

  void SendRaw(std::string_view bytes);
  // Frames and sends payload; waits for the server's '+' unless acks are off.
  void Send(std::string_view payload);
  // The next packet's payload (its '+' sent back unless acks are off);
  // nullopt when none comes or the server closed the connection.
  [[nodiscard]] std::optional<std::string> Receive();
  // Send, then Receive.
  [[nodiscard]] std::optional<std::string> Request(std::string_view payload);
  // The next single byte outside a packet ('+' or '-'), or nullopt.
  [[nodiscard]] std::optional<char> ReceiveByte();
  // Whether the server closed the connection (no bytes pending first).
  [[nodiscard]] bool ClosedByServer();

  void SetAcks(bool on) { acks_ = on; }

 private:
  int fd_ = -1;
  bool acks_ = true;
  std::string pending_;  // bytes read but not used yet
  bool Fill();           // reads more into pending_; false at the end or the bound
};

}  // namespace gdbtest
