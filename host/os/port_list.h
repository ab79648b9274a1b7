// The serial ports present on this computer, for --list: the name to give
// the tool, what the port is, and whether another program holds it. Linux
// reads sysfs (USB vendor, product and serial number) and prefers the stable
// /dev/serial/by-id name, which survives a re-plug into another socket;
// Windows names COM ports with their devices' friendly names.
#pragma once

#include <string>
#include <vector>

namespace host {

struct SerialPortInfo {
  std::string name;         // what to give the tool: a stable name where there is one
  std::string device;       // the device itself (/dev/ttyUSB0, COM3)
  std::string description;  // "USB 0403:6001 FTDI FT232R USB UART, serial A50285BI"
  std::string holder;       // who holds it ("picocom, pid 4242", "another program"); empty when free
  std::string problem;      // why it could not be checked ("Permission denied"); empty when it could
};

// Where the operating system keeps what is listed; tests point them at a
// fake tree. Windows reads its registry and device manager and ignores these.
struct PortListRoots {
  std::string classTty = "/sys/class/tty";
  std::string byId = "/dev/serial/by-id";
  std::string dev = "/dev";
  std::string lockDir = "/var/lock";
};

// Sorted by name.
[[nodiscard]] std::vector<SerialPortInfo> ListSerialPorts(const PortListRoots& roots = {});

// One line per port for the technician, or "no serial ports found".
[[nodiscard]] std::string DescribeSerialPorts(const std::vector<SerialPortInfo>& ports);

}  // namespace host
