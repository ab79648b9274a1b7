// The drive port: the device through which code on the board's own
// processor does its file work on drive C:. Register map and block layout:
// board/drive_port_regs.h; the protocol: board/drive_port.md.
//
// A command block in RAM, run by one 32-bit OUT of its address: a block
// carries names and buffers that no register window could, and a single
// instruction starting it cannot be split by an interrupt, so guest threads
// each with a block of their own need no lock around the device.
//
// Three seams, kept apart: the register file (this IoDevice, which fetches
// the block, checks that every name and buffer lies in RAM and writes the
// outcome back), the back-end the commands act on (DriveFiles, on the board's
// drive), and the bus binding (AttachDrivePort). Commands run synchronously,
// inside the OUT; nothing a guest writes can make the host fault.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

#include "board/block_address_register.h"
#include "board/drive.h"
#include "board/drive_files.h"
#include "board/drive_port_regs.h"
#include "board/io_device.h"
#include "board/ram.h"

namespace board {

class Board;

class DrivePort final : public IoDevice {
 public:
  DrivePort(Ram& ram, const Drive& drive);
  DrivePort(const DrivePort&) = delete;
  DrivePort& operator=(const DrivePort&) = delete;

  // IoDevice
  std::uint8_t Read8(std::uint16_t offset) override;
  void Write8(std::uint16_t offset, std::uint8_t value) override;
  // The registers are a byte array: a word reads two neighbours.
  std::uint16_t Read16(std::uint16_t offset) override;

 private:
  struct Block;

  void RunBlock();  // with lock_ held
  DriveOutcome Execute(const Block& block);
  // The NUL-terminated name at address, or DRVP_ERR_ADDRESS / DRVP_ERR_NAME_LENGTH.
  [[nodiscard]] std::uint32_t ReadName(std::uint32_t address, std::string& name) const;

  Ram& ram_;
  DriveFiles files_;

  std::mutex lock_;
  BlockAddressRegister run_;
  std::uint8_t status_ = 0;  // nothing has run since power-on
  std::uint8_t error_ = DRVP_OK;
};

// Builds the port on the board's RAM and drive C: and attaches it at
// DRVP_BASE_PORT. Returns the device, which the board owns.
DrivePort* AttachDrivePort(Board& board);

}  // namespace board
