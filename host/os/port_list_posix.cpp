#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>

#include "host/os/port_list.h"
#include "host/os/port_lock.h"

namespace host {
namespace {

namespace fs = std::filesystem;

// A legacy UART the kernel registered but did not find answers with this
// type: the 8250 driver keeps a row of such phantom ports.
constexpr const char* kAbsentUartType = "0";

std::optional<std::string> ReadLine(const fs::path& path) {
  std::ifstream in(path);
  std::string line;
  if (!in || !std::getline(in, line)) return std::nullopt;
  while (!line.empty() && (line.back() == '\r' || line.back() == ' ')) line.pop_back();
  return line;
}

// The USB device above a tty's interface, if it has one: the first parent
// folder holding idVendor.
std::optional<fs::path> UsbDeviceOf(const fs::path& ttyDevice) {
  std::error_code error;
  fs::path dir = fs::canonical(ttyDevice, error);
  if (error) return std::nullopt;
  for (; !dir.empty() && dir != dir.root_path(); dir = dir.parent_path()) {
    if (fs::exists(dir / "idVendor", error)) return dir;
  }
  return std::nullopt;
}

std::string Describe(const fs::path& ttyDir) {
  const fs::path device = ttyDir / "device";
  if (const auto usb = UsbDeviceOf(device)) {
    // "USB 0403:6001 FTDI FT232R USB UART, serial A50285BI"
    std::string text = "USB " + ReadLine(*usb / "idVendor").value_or("?") + ":" +
                       ReadLine(*usb / "idProduct").value_or("?");
    for (const char* file : {"manufacturer", "product"}) {
      const auto words = ReadLine(*usb / file);
      if (words && !words->empty()) text += " " + *words;
    }
    const auto serial = ReadLine(*usb / "serial");
    if (serial && !serial->empty()) text += ", serial " + *serial;
    return text;
  }
  std::error_code error;
  const fs::path driver = fs::read_symlink(device / "driver", error);
  return error ? "serial port" : "serial port (" + driver.filename().string() + " driver)";
}

// Whether a tty in /sys/class/tty is a serial port that is there: it has a
// device behind it (consoles and virtual terminals do not), and a legacy
// UART slot was found holding a chip.
bool IsPresentPort(const fs::path& ttyDir) {
  std::error_code error;
  if (!fs::exists(ttyDir / "device", error)) return false;
  const auto type = ReadLine(ttyDir / "type");
  return !type || *type != kAbsentUartType;
}

// Stable names by the tty they lead to. The links are relative, one step to
// the device node ("../../ttyUSB0"), so one step is followed.
std::map<std::string, std::string> StableNames(const PortListRoots& roots) {
  std::map<std::string, std::string> names;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(roots.byId, error)) {
    std::error_code linkError;
    const fs::path target = fs::read_symlink(entry.path(), linkError);
    if (linkError) continue;
    const std::string tty = target.filename().string();
    // The first in name order wins, so the listing does not change by chance.
    const std::string name = entry.path().string();
    auto [it, added] = names.emplace(tty, name);
    if (!added && name < it->second) it->second = name;
  }
  return names;
}

// Who holds the port: its lock file's live owner, or a lock on the device
// itself (an open that is refused, a device lock another process took).
void CheckHolder(SerialPortInfo& port, const PortListRoots& roots) {
  if (LockFileHeld(port.device, roots.lockDir)) {
    port.holder = DescribeHolder(port.device, roots.lockDir);
    return;
  }
  // Non-blocking: a port without carrier must not hold the listing up.
  const int fd = open(port.device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    if (errno == EBUSY) {
      port.holder = DescribeHolder(port.device, roots.lockDir);
    } else {
      port.problem = std::strerror(errno);
    }
    return;
  }
  if (flock(fd, LOCK_EX | LOCK_NB) != 0) port.holder = DescribeHolder(port.device, roots.lockDir);
  close(fd);
}

}  // namespace

std::vector<SerialPortInfo> ListSerialPorts(const PortListRoots& roots) {
  const auto stable = StableNames(roots);
  std::vector<SerialPortInfo> ports;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(roots.classTty, error)) {
    if (!IsPresentPort(entry.path())) continue;
    const std::string tty = entry.path().filename().string();
    SerialPortInfo port;
    port.device = (fs::path(roots.dev) / tty).string();
    const auto found = stable.find(tty);
    port.name = found != stable.end() ? found->second : port.device;
    port.description = Describe(entry.path());
    CheckHolder(port, roots);
    ports.push_back(std::move(port));
  }
  std::sort(ports.begin(), ports.end(),
            [](const SerialPortInfo& a, const SerialPortInfo& b) { return a.name < b.name; });
  return ports;
}

}  // namespace host
