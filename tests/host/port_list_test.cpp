// --list against a fake sysfs tree whose device nodes are pseudo-terminals:
// which ttys are ports, the stable name and USB description of each, and who
// holds one (its lock file's owner, a lock on the device).
#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "host/os/port_list.h"
#include "host/os/port_lock.h"

namespace {

namespace fs = std::filesystem;

void Write(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path) << text << "\n";
}

void Link(const fs::path& target, const fs::path& link) {
  fs::create_directories(link.parent_path());
  fs::create_symlink(target, link);
}

// A pseudo-terminal's slave stands in for a serial device node.
class Pty {
 public:
  Pty() : master_(posix_openpt(O_RDWR | O_NOCTTY)) {
    if (master_ >= 0 && grantpt(master_) == 0 && unlockpt(master_) == 0) slave_ = ptsname(master_);
  }
  ~Pty() {
    if (master_ >= 0) close(master_);
  }
  Pty(const Pty&) = delete;
  Pty& operator=(const Pty&) = delete;
  [[nodiscard]] const std::string& Slave() const { return slave_; }

 private:
  int master_;
  std::string slave_;
};

struct UsbDevice {
  const char* vendor;
  const char* product;
  const char* manufacturer;
  const char* name;
  const char* serial;  // empty: the device has none
};

class PortListTest : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = fs::temp_directory_path() / ("mr417-ports-" + std::to_string(getpid()));
    fs::remove_all(root_);
    roots_.classTty = (root_ / "sys/class/tty").string();
    roots_.byId = (root_ / "dev/serial/by-id").string();
    roots_.dev = (root_ / "dev").string();
    roots_.lockDir = (root_ / "lock").string();
    fs::create_directories(roots_.lockDir);
    fs::create_directories(roots_.byId);
  }
  void TearDown() override { fs::remove_all(root_); }

  // A tty whose device is an interface of a USB device, as sysfs nests them.
  void AddUsbTty(const std::string& tty, const UsbDevice& usb, const Pty& node) {
    const fs::path device = root_ / "sys/devices/usb1" / tty;
    Write(device / "idVendor", usb.vendor);
    Write(device / "idProduct", usb.product);
    Write(device / "manufacturer", usb.manufacturer);
    Write(device / "product", usb.name);
    if (usb.serial[0] != '\0') Write(device / "serial", usb.serial);
    fs::create_directories(device / "interface0" / tty);
    Link(device / "interface0", root_ / "sys/class/tty" / tty / "device");
    Link(node.Slave(), root_ / "dev" / tty);
  }

  // A tty of the legacy UART driver; type 0 is a slot where no chip was found.
  void AddUartTty(const std::string& tty, const std::string& type, const Pty* node) {
    const fs::path device = root_ / "sys/devices/pnp0" / tty;
    fs::create_directories(device);
    Link(root_ / "sys/bus/pnp/drivers/serial", device / "driver");
    Link(device, root_ / "sys/class/tty" / tty / "device");
    Write(root_ / "sys/class/tty" / tty / "type", type);
    if (node != nullptr) Link(node->Slave(), root_ / "dev" / tty);
  }

  fs::path root_;
  host::PortListRoots roots_;
};

TEST_F(PortListTest, lists_present_ports_with_stable_names_descriptions_and_holders) {
  const Pty usb, acm, uart;
  ASSERT_FALSE(usb.Slave().empty());
  AddUsbTty("ttyUSB0", {"0403", "6001", "FTDI", "FT232R USB UART", "A50285BI"}, usb);
  AddUsbTty("ttyACM0", {"2341", "0043", "Arduino", "Uno", ""}, acm);
  AddUartTty("ttyS0", "4", &uart);
  AddUartTty("ttyS1", "0", nullptr);                               // a phantom slot
  fs::create_directories(root_ / "sys/class/tty/tty0");            // a virtual terminal: no device
  const std::string stable = roots_.byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  Link("../../ttyUSB0", stable);

  // ttyACM0 is locked by another open of the device; ttyS0 by a lock file
  // whose owner (the test's parent) is alive.
  const int held = open((root_ / "dev/ttyACM0").c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(held, 0);
  ASSERT_EQ(flock(held, LOCK_EX | LOCK_NB), 0);
  Write(host::LockFilePath(roots_.dev + "/ttyS0", roots_.lockDir), std::to_string(getppid()));

  const auto ports = host::ListSerialPorts(roots_);
  close(held);

  struct Expected {
    std::string name;
    std::string device;
    std::string description;
    std::string holderHas;  // empty: free
  };
  const std::vector<Expected> expected = {
      {stable, roots_.dev + "/ttyUSB0", "USB 0403:6001 FTDI FT232R USB UART, serial A50285BI", ""},
      {roots_.dev + "/ttyACM0", roots_.dev + "/ttyACM0", "USB 2341:0043 Arduino Uno", "another program"},
      {roots_.dev + "/ttyS0", roots_.dev + "/ttyS0", "serial port (serial driver)",
       "pid " + std::to_string(getppid())},
  };
  ASSERT_EQ(ports.size(), expected.size());
  for (const Expected& want : expected) {
    SCOPED_TRACE(want.device);
    const auto found = std::find_if(ports.begin(), ports.end(),
                                    [&want](const host::SerialPortInfo& p) { return p.device == want.device; });
    ASSERT_NE(found, ports.end());
    EXPECT_EQ(found->name, want.name);
    EXPECT_EQ(found->description, want.description);
    EXPECT_EQ(found->problem, "");
    if (want.holderHas.empty()) {
      EXPECT_EQ(found->holder, "");
    } else {
      EXPECT_NE(found->holder.find(want.holderHas), std::string::npos) << found->holder;
    }
  }
  const std::string text = host::DescribeSerialPorts(ports);
  EXPECT_NE(text.find(stable + "  (" + roots_.dev + "/ttyUSB0)  USB 0403:6001"), std::string::npos) << text;
  EXPECT_NE(text.find("[in use by another program]"), std::string::npos) << text;
}

TEST_F(PortListTest, nothing_present_says_so) {
  AddUartTty("ttyS1", "0", nullptr);
  const auto ports = host::ListSerialPorts(roots_);
  EXPECT_TRUE(ports.empty());
  EXPECT_EQ(host::DescribeSerialPorts(ports), "no serial ports found\n");
}

}  // namespace
