/*
 * Routes port accesses to the device whose window holds the port and, while logging is on, records
 * each one, answered or not. Map has to come before the accesses meant for a device.
 */
#include "board/io_bus.h"

namespace board {

// Only the pointer is kept, so the device must outlive its use here. Where windows overlap, the
// one mapped first wins.
void IoBus::Map(std::uint16_t base, std::uint16_t count, IoDevice* device) {
  windows_.push_back(Window{base, count, device});
}

const IoBus::Window* IoBus::Decode(std::uint16_t port) const {
  // The cast back to 16 bits matters: the subtraction is done in int, where a port below base
  // would give a negative number that passes the test.
  for (const Window& window : windows_) {
    // Unsigned difference: ports below base wrap to large values and miss.
    if (static_cast<std::uint16_t>(port - window.base) < window.count) return &window;
  }
  return nullptr;
}

std::uint8_t IoBus::Read8(std::uint16_t port) {
  const Window* window = Decode(port);
  const std::uint8_t value =
      window ? window->device->Read8(static_cast<std::uint16_t>(port - window->base)) : kOpenBus;
  Log(IoAccess::Kind::kIn8, port, value);
  return value;
}

std::uint16_t IoBus::Read16(std::uint16_t port) {
  const Window* window = Decode(port);
  const std::uint16_t value =
      window ? window->device->Read16(static_cast<std::uint16_t>(port - window->base))
             : static_cast<std::uint16_t>(kOpenBus | (kOpenBus << 8));
  Log(IoAccess::Kind::kIn16, port, value);
  return value;
}

void IoBus::Write8(std::uint16_t port, std::uint8_t value) {
  if (const Window* window = Decode(port)) {
    window->device->Write8(static_cast<std::uint16_t>(port - window->base), value);
  }
  Log(IoAccess::Kind::kOut8, port, value);
}

void IoBus::SetLogging(bool on) {
  std::lock_guard<std::mutex> hold(logLock_);
  logging_ = on;
}

// The swap hands over the entries and leaves an empty log in one locked step, so no access is lost
// or taken twice.
std::vector<IoAccess> IoBus::TakeLog() {
  std::lock_guard<std::mutex> hold(logLock_);
  std::vector<IoAccess> taken;
  taken.swap(log_);
  return taken;
}

void IoBus::Log(IoAccess::Kind kind, std::uint16_t port, std::uint16_t value) {
  std::lock_guard<std::mutex> hold(logLock_);
  if (logging_) log_.push_back(IoAccess{kind, port, value});
}

}  // namespace board
