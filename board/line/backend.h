// The host end of a serial line, in two steps so that the host keeps its
// line across board resets (each power-on is a child process):
//  - SerialEndpoint, made in the parent before the first power-on: opens the
//    pty, socket or descriptor (and waits for a server's client). It starts
//    no thread, so the parent may fork afterwards; the children inherit its
//    descriptors.
//  - NewBackend(), called in each power-on: a UartBackend whose own threads
//    pump bytes between those descriptors and one UART.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "board/line/setting.h"
#include "board/uart16550.h"

namespace board {

class SerialEndpoint {
 public:
  // Opens what setting names. label ("COM1") prefixes what is printed on
  // standard error: a pty's path, a server's wait. Null with error set when
  // it cannot be opened.
  [[nodiscard]] static std::unique_ptr<SerialEndpoint> Open(const LineSetting& setting, std::string_view label,
                                                            std::string& error);
  // Closes the descriptors; in the process that opened it, also removes the
  // pty link or the server's socket file.
  ~SerialEndpoint();
  SerialEndpoint(const SerialEndpoint&) = delete;
  SerialEndpoint& operator=(const SerialEndpoint&) = delete;

  // A pty's adapter going away and coming back (setting's unplug), in the
  // parent between power-ons, when no power-on holds a copy of the master:
  // Unplug removes the link and closes the master, so that whoever has the
  // far side open reads a hang-up; Replug makes a new pty and links it at the
  // same path, then, without nowait, waits for a terminal to open it until
  // stopped() says to give up (false then, error empty).
  void Unplug();
  [[nodiscard]] bool Replug(std::string_view label, const std::function<bool()>& stopped, std::string& error);

  // A back-end over this endpoint for one UART of this power-on.
  [[nodiscard]] std::unique_ptr<UartBackend> NewBackend() const;

  [[nodiscard]] const LineSetting& Setting() const { return setting_; }
  [[nodiscard]] const std::string& PtyPath() const { return ptyPath_; }  // empty unless a pty

 private:
  explicit SerialEndpoint(LineSetting setting);
  bool OpenPty(std::string_view label, std::string& error);
  bool MakePty(std::string_view label, std::string& error);
  bool WaitForTerminal(std::string_view label, const std::function<bool()>& stopped);
  bool OpenSocket(std::string_view label, std::string& error);
  bool OpenDescriptor(std::string& error);
  bool OpenLog(std::string& error);

  LineSetting setting_;
  int lineFd_ = -1;    // the connected stream, pty master or given descriptor
  int listenFd_ = -1;  // a server's listening socket
  int logFd_ = -1;
  bool lineFdOwned_ = true;  // false for fd:N, which belongs to whoever passed it
  std::string ptyPath_;
  std::string removeOnClose_;  // pty link or Unix socket path
  int ownerPid_ = 0;
};

}  // namespace board
