// The two 8259 interrupt controllers of a PC, cascaded: the slave's output
// drives the master's line 2. The kernel has programmed them before the
// loader runs: lines 0..7 on vectors 8..15, lines 8..15 on 0x70..0x77, fully
// nested, edge triggered, non-specific end of interrupt.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <mutex>

#include "board/io_device.h"

namespace board {

class PicPair {
 public:
  static constexpr std::uint16_t kMasterBase = 0x20;  // command 0x20, mask 0x21
  static constexpr std::uint16_t kSlaveBase = 0xA0;   // command 0xA0, mask 0xA1
  static constexpr std::uint16_t kPortCount = 2;
  static constexpr int kLineCount = 16;
  static constexpr int kCascadeLine = 2;              // master input wired to the slave's output

  PicPair();
  PicPair(const PicPair&) = delete;
  PicPair& operator=(const PicPair&) = delete;

  // Bus binding: the register files of the two chips.
  [[nodiscard]] IoDevice& MasterPorts() { return ports_[kMaster]; }
  [[nodiscard]] IoDevice& SlavePorts() { return ports_[kSlave]; }

  // A device's interrupt line; a rising edge latches a request.
  void SetLine(int irq, bool level);

  // The processor's side: whether the controller asserts INTR now, and the
  // acknowledge cycle, which marks the line in service and yields its vector
  // (-1 when nothing is pending any more).
  [[nodiscard]] bool HasRequest() const;
  [[nodiscard]] int Acknowledge();
  // Called (without the controller's lock held) whenever INTR may have changed.
  void SetOutputListener(std::function<void()> listener);

  [[nodiscard]] std::uint8_t MasterMask() const;
  [[nodiscard]] std::uint8_t SlaveMask() const;
  [[nodiscard]] std::uint16_t InService() const;  // bit n = line n in service
  [[nodiscard]] std::uint16_t Requests() const;   // bit n = line n requested

 private:
  enum ChipIndex { kMaster = 0, kSlave = 1 };

  // One chip's register file on the bus.
  class Ports : public IoDevice {
   public:
    Ports(PicPair& pair, ChipIndex chip) : pair_(pair), chip_(chip) {}
    std::uint8_t Read8(std::uint16_t offset) override { return pair_.ReadRegister(chip_, offset); }
    void Write8(std::uint16_t offset, std::uint8_t value) override {
      pair_.WriteRegister(chip_, offset, value);
    }

   private:
    PicPair& pair_;
    ChipIndex chip_;
  };

  struct Chip {
    std::uint8_t irr = 0;         // interrupt request register: latched edges
    std::uint8_t isr = 0;         // in-service register
    std::uint8_t imr = 0;         // interrupt mask register
    std::uint8_t levels = 0;      // current input levels, to find rising edges
    std::uint8_t vectorBase = 0;  // ICW2
    bool readIsr = false;         // OCW3 choice for reads of the command port
    int initStep = 0;             // 0 = operating; 2..4 = next ICW expected
    bool expectIcw3 = false;
    bool expectIcw4 = false;
  };

  std::uint8_t ReadRegister(ChipIndex chip, std::uint16_t offset);
  void WriteRegister(ChipIndex chip, std::uint16_t offset, std::uint8_t value);
  void WriteCommand(Chip& chip, std::uint8_t value);
  void WriteData(Chip& chip, std::uint8_t value);
  // Highest-priority line of a chip that may interrupt now, or -1.
  [[nodiscard]] int PendingLine(const Chip& chip, std::uint8_t extraRequests) const;
  [[nodiscard]] int MasterPendingLine() const;
  void NotifyOutput();

  mutable std::mutex lock_;
  std::array<Chip, 2> chips_{};
  std::array<Ports, 2> ports_{Ports(*this, kMaster), Ports(*this, kSlave)};
  std::function<void()> listener_;
};

}  // namespace board
