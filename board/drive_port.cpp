/*
 * Runs guest commands described by a block in RAM. A write that completes the run register fetches
 * the block, dispatches it to DriveFiles and stores the outcome in both the block and the status
 * registers, all before Write8 returns. Guest addresses are checked against RAM before bytes are
 * read or written through them. One mutex covers the registers and the running command, so a
 * register read from another thread waits for the command to end.
 */
#include "board/drive_port.h"

#include <memory>
#include <span>

#include "board/board.h"
#include "board/drive_port_regs.h"

namespace board {

namespace {

constexpr std::uint8_t kUnreadable = 0xFF;  // a write-only or unused register reads like an open bus
constexpr int kBitsPerByte = 8;
// The register map and the register class must agree on the width, since offsets from one index
// the other.
static_assert(DRVP_RUN_BYTES == BlockAddressRegister::kBytes);

}  // namespace

// The "in" fields of a command block, as fetched.
struct DrivePort::Block {
  std::uint32_t command;
  std::uint32_t handle;
  std::uint32_t flags;
  std::uint32_t address;
  std::uint32_t length;
  std::uint32_t address2;
  // The block's 32 bits reinterpreted as signed: 0xFFFFFFFF is -1.
  std::int32_t offset;
};

DrivePort::DrivePort(Ram& ram, const Drive& drive) : ram_(ram), files_(drive) {}

std::uint8_t DrivePort::Read8(std::uint16_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  if (BlockAddressRegister::Covers(DRVP_REG_RUN, offset)) return run_.Read(static_cast<std::uint16_t>(offset - DRVP_REG_RUN));
  switch (offset) {
    case DRVP_REG_STATUS: return status_;
    case DRVP_REG_ERROR: return error_;
    case DRVP_REG_ID: return DRVP_ID;
    case DRVP_REG_VERSION: return DRVP_VERSION;
    default: return kUnreadable;
  }
}

std::uint16_t DrivePort::Read16(std::uint16_t offset) {
  // No lock is taken here: Read8 takes the mutex itself, and it is not recursive. At
  // DRVP_REG_STATUS, status 0x03 and error 0x05 read as 0x0503.
  const std::uint8_t low = Read8(offset);
  return static_cast<std::uint16_t>(low | (Read8(static_cast<std::uint16_t>(offset + 1)) << kBitsPerByte));
}

void DrivePort::Write8(std::uint16_t offset, std::uint8_t value) {
  // Only the run register takes writes; the others are read-only.
  if (!BlockAddressRegister::Covers(DRVP_REG_RUN, offset)) return;
  std::lock_guard<std::mutex> hold(lock_);
  // RunBlock relies on the lock taken above. Writes that do not complete the address are only
  // stored.
  if (run_.Write(static_cast<std::uint16_t>(offset - DRVP_REG_RUN), value)) RunBlock();
}

void DrivePort::RunBlock() {
  std::uint8_t* raw = ram_.At(run_.Address(), DRVP_BLOCK_SIZE);
  // Without a whole block there is nowhere to write an outcome, so the registers alone report it,
  // and DRVP_STATUS_DONE stays clear.
  if (raw == nullptr) {
    status_ = DRVP_STATUS_BLOCK_FAULT | DRVP_STATUS_ERROR;
    error_ = DRVP_ERR_ADDRESS;
    return;
  }
  // The fields are copied before the command runs, so a READ that overwrites the block cannot
  // alter the switch on the command below.
  const Block block{
      .command = BlockField(raw + DRVP_BLOCK_COMMAND),
      .handle = BlockField(raw + DRVP_BLOCK_HANDLE),
      .flags = BlockField(raw + DRVP_BLOCK_FLAGS),
      .address = BlockField(raw + DRVP_BLOCK_ADDRESS),
      .length = BlockField(raw + DRVP_BLOCK_LENGTH),
      .address2 = BlockField(raw + DRVP_BLOCK_ADDRESS2),
      .offset = static_cast<std::int32_t>(BlockField(raw + DRVP_BLOCK_OFFSET)),
  };
  const DriveOutcome outcome = Execute(block);
  // Written back after the command: a READ may have filled the block's own bytes.
  PutBlockField(raw + DRVP_BLOCK_ERROR, outcome.error);
  switch (block.command) {
    case DRVP_CMD_OPEN:
      // A failed OPEN leaves the guest's handle field as it was.
      if (outcome.error == DRVP_OK) PutBlockField(raw + DRVP_BLOCK_HANDLE, outcome.value);
      break;
    case DRVP_CMD_READ:
    case DRVP_CMD_WRITE:  // bytes moved, also when the host stopped part-way
    case DRVP_CMD_SEEK:
    case DRVP_CMD_TELL:
    case DRVP_CMD_SIZE:
    case DRVP_CMD_STAT:
      // On failure this stores 0, except for a READ or WRITE that moved some bytes first.
      PutBlockField(raw + DRVP_BLOCK_RESULT, outcome.value);
      break;
    default:
      break;  // no result
  }
  // Success gives 0x01 and a failed command 0x03.
  status_ = static_cast<std::uint8_t>(DRVP_STATUS_DONE | (outcome.error == DRVP_OK ? 0 : DRVP_STATUS_ERROR));
  error_ = static_cast<std::uint8_t>(outcome.error);
}

DriveOutcome DrivePort::Execute(const Block& block) {
  std::string name;
  std::string newName;
  std::uint32_t error = DRVP_OK;
  switch (block.command) {
    case DRVP_CMD_OPEN:
      if ((error = ReadName(block.address, name)) != DRVP_OK) return {error, 0};
      return files_.Open(name, block.flags);
    case DRVP_CMD_CLOSE:
      return {files_.Close(block.handle), 0};
    case DRVP_CMD_READ: {
      std::uint8_t* buffer = ram_.At(block.address, block.length);
      // The buffer is checked before the handle, so a bad address with a closed handle reports
      // DRVP_ERR_ADDRESS.
      if (buffer == nullptr) return {DRVP_ERR_ADDRESS, 0};
      return files_.Read(block.handle, std::span<std::uint8_t>(buffer, block.length));
    }
    case DRVP_CMD_WRITE: {
      const std::uint8_t* buffer = ram_.At(block.address, block.length);
      if (buffer == nullptr) return {DRVP_ERR_ADDRESS, 0};
      return files_.Write(block.handle, std::span<const std::uint8_t>(buffer, block.length));
    }
    case DRVP_CMD_SEEK:
      // SEEK has no field of its own for the origin; it travels in flags.
      return files_.Seek(block.handle, block.offset, block.flags);
    case DRVP_CMD_TELL:
      return files_.Tell(block.handle);
    case DRVP_CMD_SIZE:
      return files_.Size(block.handle);
    case DRVP_CMD_FLUSH:
      return {files_.Flush(block.handle), 0};
    case DRVP_CMD_REMOVE:
      if ((error = ReadName(block.address, name)) != DRVP_OK) return {error, 0};
      return {files_.Remove(name), 0};
    case DRVP_CMD_RENAME:
      if ((error = ReadName(block.address, name)) != DRVP_OK) return {error, 0};
      // Both names are fetched before anything is renamed, so a bad second address leaves the
      // folder untouched.
      if ((error = ReadName(block.address2, newName)) != DRVP_OK) return {error, 0};
      return {files_.Rename(name, newName), 0};
    case DRVP_CMD_STAT:
      if ((error = ReadName(block.address, name)) != DRVP_OK) return {error, 0};
      return files_.Stat(name);
    default:
      return {DRVP_ERR_COMMAND, 0};
  }
}

std::uint32_t DrivePort::ReadName(std::uint32_t address, std::string& name) const {
  name.clear();
  // The NUL counts towards the limit, so the longest name is 259 characters. On an error, name may
  // hold a partial result, which Execute does not use.
  for (std::uint32_t i = 0; i < DRVP_NAME_MAX; ++i) {
    // Byte by byte: a short name may end right at the top of RAM.
    if (address + i < address || address + i >= ram_.Size()) return DRVP_ERR_ADDRESS;
    const char c = static_cast<char>(ram_.Data()[address + i]);
    if (c == '\0') return DRVP_OK;
    name.push_back(c);
  }
  return DRVP_ERR_NAME_LENGTH;
}

DrivePort* AttachDrivePort(Board& board) {
  auto port = std::make_unique<DrivePort>(board.Memory(), board.DriveC());
  // Taken before the move, which leaves port empty.
  DrivePort* raw = port.get();
  board.Attach(std::move(port), DRVP_BASE_PORT, DRVP_PORT_COUNT);
  return raw;
}

}  // namespace board
