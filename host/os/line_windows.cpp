// The line on Windows: a serial port through the Windows serial API, or a TCP
// connection through Winsock. Each becomes a stream (streams_windows.h) whose
// threads do the blocking calls. Unix sockets and a spawned board need the
// simulated board, which runs on Linux: they are refused with the way to
// reach such a board instead.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>

#include <atomic>
#include <cstring>

#include "host/os/line.h"
#include "host/os/streams.h"
#include "host/os/streams_windows.h"

namespace host {
namespace {

constexpr const char* kUnixPrefix = "unix:";
constexpr const char* kTcpPrefix = "tcp:";
constexpr const char* kDevicePrefix = "\\\\.\\";  // COM10 and above are reached only through it
// A serial read returns as soon as a byte is there, and wakes this often when
// none comes, so a cancelled read is never stuck.
constexpr DWORD kSerialReadWakeMs = 200;
constexpr WORD kWinsockVersion = MAKEWORD(2, 2);
constexpr BYTE kDataBits = 8;

std::string SystemError(const std::string& what) { return what + ": " + os::ErrorText(); }

class SerialPort final : public os::Device {
 public:
  explicit SerialPort(HANDLE port)
      : port_(port), readDone_(CreateEventA(nullptr, TRUE, FALSE, nullptr)),
        writeDone_(CreateEventA(nullptr, TRUE, FALSE, nullptr)) {}
  ~SerialPort() override {
    CloseHandle(port_);
    CloseHandle(readDone_);
    CloseHandle(writeDone_);
  }

  long Read(void* into, std::size_t size) override {
    while (!cancelled_) {
      const DWORD got = Transfer(readDone_, [&](OVERLAPPED* overlapped) {
        return ReadFile(port_, into, static_cast<DWORD>(size), nullptr, overlapped);
      });
      if (got == kFailedTransfer) return -1;
      if (got > 0) return static_cast<long>(got);
      // The read's time-out passed with nothing: ask again.
    }
    return -1;
  }

  bool Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const std::uint8_t*>(data);
    while (size > 0 && !cancelled_) {
      const DWORD done = Transfer(writeDone_, [&](OVERLAPPED* overlapped) {
        return WriteFile(port_, bytes, static_cast<DWORD>(size), nullptr, overlapped);
      });
      if (done == kFailedTransfer) return false;
      bytes += done;
      size -= done;
    }
    return size == 0;
  }

  void Cancel() override {
    cancelled_ = true;
    CancelIoEx(port_, nullptr);
  }

 private:
  static constexpr DWORD kFailedTransfer = MAXDWORD;

  // One overlapped read or write, waited for: the port is open for both at
  // once, which a port opened for plain blocking calls would not allow.
  template <typename Start>
  DWORD Transfer(HANDLE done, Start start) {
    OVERLAPPED overlapped{};
    overlapped.hEvent = done;
    ResetEvent(done);
    if (!start(&overlapped) && GetLastError() != ERROR_IO_PENDING) return kFailedTransfer;
    DWORD count = 0;
    if (!GetOverlappedResult(port_, &overlapped, &count, TRUE)) return kFailedTransfer;
    return count;
  }

  HANDLE port_;
  HANDLE readDone_;
  HANDLE writeDone_;
  std::atomic<bool> cancelled_{false};
};

class TcpSocket final : public os::Device {
 public:
  explicit TcpSocket(SOCKET socket) : socket_(socket) {}
  ~TcpSocket() override { closesocket(socket_); }

  long Read(void* into, std::size_t size) override {
    const int got = recv(socket_, static_cast<char*>(into), static_cast<int>(size), 0);
    return got == SOCKET_ERROR ? -1 : got;
  }

  bool Write(const void* data, std::size_t size) override {
    const auto* bytes = static_cast<const char*>(data);
    while (size > 0) {
      const int done = send(socket_, bytes, static_cast<int>(size), 0);
      if (done == SOCKET_ERROR || cancelled_) return false;
      bytes += done;
      size -= static_cast<std::size_t>(done);
    }
    return true;
  }

  void Cancel() override {
    cancelled_ = true;
    shutdown(socket_, SD_BOTH);
    CancelIoEx(reinterpret_cast<HANDLE>(socket_), nullptr);
  }

 private:
  SOCKET socket_;
  std::atomic<bool> cancelled_{false};
};

bool StartWinsock(std::string* error) {
  static const int started = [] {
    WSADATA data{};
    return WSAStartup(kWinsockVersion, &data);
  }();
  if (started != 0) *error = "cannot start Winsock: error " + std::to_string(started);
  return started == 0;
}

int ConnectTcp(const std::string& target, std::string* error) {
  const auto colon = target.rfind(':');
  if (colon == std::string::npos || colon == 0 || colon + 1 == target.size()) {
    *error = "expected tcp:HOST:PORT, got tcp:" + target;
    return -1;
  }
  if (!StartWinsock(error)) return -1;
  const std::string hostName = target.substr(0, colon);
  const std::string port = target.substr(colon + 1);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (getaddrinfo(hostName.c_str(), port.c_str(), &hints, &found) != 0) {
    *error = SystemError("cannot resolve " + target);
    return -1;
  }
  SOCKET connected = INVALID_SOCKET;
  for (addrinfo* at = found; at != nullptr && connected == INVALID_SOCKET; at = at->ai_next) {
    connected = socket(at->ai_family, at->ai_socktype, at->ai_protocol);
    if (connected != INVALID_SOCKET && connect(connected, at->ai_addr, static_cast<int>(at->ai_addrlen)) != 0) {
      const DWORD why = GetLastError();
      closesocket(connected);
      SetLastError(why);
      connected = INVALID_SOCKET;
    }
  }
  if (connected == INVALID_SOCKET) *error = SystemError("cannot connect to " + target);
  freeaddrinfo(found);
  if (connected == INVALID_SOCKET) return -1;
  return os::AddStream(std::make_unique<TcpSocket>(connected));
}

// 115,200 baud, 8 data bits, no parity, one stop bit, no flow control, raw.
// No purge: a board that is already up may have greeted before the port was
// opened, and that greeting is waiting in the input queue.
bool ConfigureSerial(HANDLE port, const std::string& name, std::string* error) {
  DCB settings{};
  settings.DCBlength = sizeof settings;
  if (!GetCommState(port, &settings)) {
    *error = SystemError(name + " is not a serial port");
    return false;
  }
  settings.BaudRate = CBR_115200;
  settings.ByteSize = kDataBits;
  settings.Parity = NOPARITY;
  settings.StopBits = ONESTOPBIT;
  settings.fBinary = TRUE;
  settings.fParity = FALSE;
  settings.fOutxCtsFlow = FALSE;
  settings.fOutxDsrFlow = FALSE;
  settings.fDtrControl = DTR_CONTROL_ENABLE;
  settings.fDsrSensitivity = FALSE;
  settings.fTXContinueOnXoff = TRUE;
  settings.fOutX = FALSE;
  settings.fInX = FALSE;
  settings.fErrorChar = FALSE;
  settings.fNull = FALSE;
  settings.fRtsControl = RTS_CONTROL_ENABLE;
  settings.fAbortOnError = FALSE;
  COMMTIMEOUTS timeouts{};
  timeouts.ReadIntervalTimeout = MAXDWORD;
  timeouts.ReadTotalTimeoutMultiplier = MAXDWORD;
  timeouts.ReadTotalTimeoutConstant = kSerialReadWakeMs;
  if (!SetCommState(port, &settings) || !SetCommTimeouts(port, &timeouts)) {
    *error = SystemError("cannot set 115200 8N1 on " + name);
    return false;
  }
  return true;
}

int OpenSerial(const std::string& name, std::string* error) {
  const std::string path = name.rfind("\\\\", 0) == 0 ? name : kDevicePrefix + name;
  // No sharing: Windows itself keeps every other program off the port.
  const HANDLE port = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                  FILE_FLAG_OVERLAPPED, nullptr);
  if (port == INVALID_HANDLE_VALUE) {
    const DWORD why = GetLastError();
    if (why == ERROR_ACCESS_DENIED || why == ERROR_SHARING_VIOLATION) {
      *error = name + " is in use by another program";
    } else if (why == ERROR_FILE_NOT_FOUND || why == ERROR_PATH_NOT_FOUND) {
      *error = "cannot open " + name + ": no such port (Device Manager lists them under Ports)";
    } else {
      *error = SystemError("cannot open " + name);
    }
    return -1;
  }
  if (!ConfigureSerial(port, name, error)) {
    CloseHandle(port);
    return -1;
  }
  return os::AddStream(std::make_unique<SerialPort>(port));
}

}  // namespace

const char* const kDefaultLockDir = "";
const char* const kLineHelp =
    "LINE is a serial port (COM3, or \\\\.\\COM12; set to 115200 8N1 and opened\n"
    "for this tool alone) or tcp:HOST:PORT. The simulated board runs on Linux:\n"
    "reach it with tcp:HOST:PORT (mr417-board --com1 tcp:0.0.0.0:PORT,server);\n"
    "unix: lines and --spawn-board exist on Linux only.\n";
const char* const kExampleLine = "COM3";

std::string DefaultBoardProgram() { return "mr417-board"; }

std::unique_ptr<Line> Line::Open(const std::string& setting, const std::string&, std::string* error) {
  if (setting.rfind(kUnixPrefix, 0) == 0) {
    *error = "unix: lines exist on Linux only; on Windows give a COM port or tcp:HOST:PORT";
    return nullptr;
  }
  const bool tcp = setting.rfind(kTcpPrefix, 0) == 0;
  const int stream = tcp ? ConnectTcp(setting.substr(std::strlen(kTcpPrefix)), error) : OpenSerial(setting, error);
  if (stream < 0) return nullptr;
  return std::unique_ptr<Line>(new Line(stream, setting));
}

std::unique_ptr<Line> Line::SpawnBoard(const std::string&, const std::vector<std::string>&, const std::string&,
                                       std::string* error) {
  *error =
      "--spawn-board exists on Linux only; start mr417-board there with --com1 tcp:0.0.0.0:PORT,server "
      "and give tcp:HOST:PORT";
  return nullptr;
}

// The port's reader thread does not yet tell a vanished adapter from a
// failing one, so a lost COM port is not waited for here.
bool Line::MayComeBack(const std::string&, std::string* why) {
  *why = "waiting for a lost line to come back is not available on Windows; start the tool again";
  return false;
}

bool Line::DevicePresent(const std::string&) { return false; }

Line::~Line() { EndBoard(std::chrono::milliseconds(0)); }

std::string Line::EndBoard(std::chrono::milliseconds) {
  if (fd_ >= 0) os::Close(fd_);
  fd_ = -1;
  return {};
}

std::string Line::BoardEnd() const { return {}; }

bool WriteAllFd(int fd, const std::uint8_t* data, std::size_t length) {
  while (length > 0) {
    const long written = os::WriteSome(fd, data, length);
    if (written < 0) return false;
    data += written;
    length -= static_cast<std::size_t>(written);
    if (length > 0 && written == 0) {
      os::Watch room{.stream = fd, .write = true};
      if (!os::Wait(&room, 1, -1)) return false;
    }
  }
  return true;
}

}  // namespace host
