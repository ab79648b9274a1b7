// A device access that faults the processor making it (a broken adapter's
// data port): the processor takes a divide error at that IN or OUT.
//
// Which processor that is depends on who runs the code: the board's emulated
// processor (a loader or firmware image on it) registers itself for the
// length of each port cycle and takes the exception through the guest's
// table; without one, the access came from the loader running natively on a
// host thread, and that thread's own processor takes a real divide error,
// which the platform handles as any fault of the thread.
#pragma once

namespace board {

class DeviceFaultTarget {
 public:
  virtual void TakeDeviceFault() = 0;

 protected:
  ~DeviceFaultTarget() = default;
};

// Called by a device model inside a port cycle. Returns when an emulated
// processor takes the fault (after the cycle it raises the exception);
// a host thread's divide error does not return here.
void RaiseDeviceFault();

// For the length of a port cycle on the calling thread.
class DeviceFaultScope {
 public:
  explicit DeviceFaultScope(DeviceFaultTarget& target);
  ~DeviceFaultScope();
  DeviceFaultScope(const DeviceFaultScope&) = delete;
  DeviceFaultScope& operator=(const DeviceFaultScope&) = delete;

 private:
  DeviceFaultTarget* previous_;
};

}  // namespace board
