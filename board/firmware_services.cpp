/*
 * Implements a small register file through which firmware prints, appends to a file, reads the
 * time, ends the power-on and reports values. A write to the command register snapshots the field
 * and value registers, runs the command through the back-end's callbacks, then stores the result
 * and status, so field and value must be written first. Reads return latched state and start
 * nothing. Report fields gather over several commands until one sends them as an event.
 */
#include "board/firmware_services.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <memory>
#include <string>

#include "board/board.h"
#include "board/event_log.h"

namespace board {

namespace {

using fwsvc::ReportField;

constexpr std::uint8_t kUnreadable = 0xFF;  // a write-only register reads like an open bus
constexpr std::int64_t kNotReported = -1;   // in the event; reported values are 32-bit unsigned

// The firmware's own append: making the file, then its bytes, each a write
// point of the drive.
bool AppendToDriveFile(Drive& drive, std::string_view dosPath, std::string_view bytes) {
  // An empty result means the DOS path has no host file, and nothing is written.
  const std::optional<std::string> host = drive.Resolve(dosPath, /*forCreate=*/true);
  if (!host) return false;
  constexpr mode_t kNewFileMode = 0644;
  const int flags = O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC;
  int fd = -1;
  // Creation counts as a write point of its own only when the file is missing; opening an existing
  // file changes nothing on the drive. If the callback does not run, fd stays -1 and the append
  // fails.
  if (::access(host->c_str(), F_OK) != 0) {
    drive.WritePoint(WriteKind::kCreate, *host, 0, [&](std::size_t) { fd = ::open(host->c_str(), flags, kNewFileMode); });
  } else {
    fd = ::open(host->c_str(), flags, kNewFileMode);
  }
  if (fd < 0) return false;
  bool written = true;
  drive.WritePoint(WriteKind::kWrite, *host, bytes.size(), [&](std::size_t landing) {
    // The drive decides how many bytes land. With 12 of 20, those 12 are still written but the
    // append reports failure.
    written = ::write(fd, bytes.data(), landing) == static_cast<ssize_t>(landing) && landing == bytes.size();
  });
  // The close comes first in the expression, so the descriptor is released even after a failed
  // write.
  return (::close(fd) == 0) && written;
}

}  // namespace

FirmwareServicesBackend BoardFirmwareBackend(Board& board) {
  // The callbacks hold the board by reference, so it must outlive any device that uses them.
  return FirmwareServicesBackend{
      .print = [&board](std::string_view text) { board.Display().Write(text); },
      .appendFile = [&board](std::string_view dosPath, std::string_view bytes) {
        return AppendToDriveFile(board.DriveC(), dosPath, bytes);
      },
      .nowMs = [&board] { return board.Clock().NowMs(); },
      .endPowerOn = [](PowerEnd end, std::string_view cause) { EndPowerOn(end, cause); },
  };
}

FirmwareServices::FirmwareServices(FirmwareServicesBackend backend) : backend_(std::move(backend)) {}

std::optional<FirmwareReport> FirmwareServices::LastReport() const {
  std::lock_guard<std::mutex> hold(lock_);
  return lastReport_;
}

std::uint8_t FirmwareServices::Read8(std::uint16_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  if (offset >= fwsvc::kRegValue && offset < fwsvc::kRegValue + fwsvc::kValueBytes) {
    // Little-endian: with value_ 0x12345678, the second byte of the register reads 0x56.
    return static_cast<std::uint8_t>(value_ >> (8 * (offset - fwsvc::kRegValue)));
  }
  switch (offset) {
    case fwsvc::kRegCommand: return lastCommand_;
    case fwsvc::kRegField: return field_;
    case fwsvc::kRegStatus: return status_;
    default: return kUnreadable;
  }
}

std::uint16_t FirmwareServices::Read16(std::uint16_t offset) {
  // Read8 takes the lock itself, so this must not hold it. Bytes 0x34 then 0x12 read as 0x1234.
  const std::uint8_t low = Read8(offset);
  return static_cast<std::uint16_t>(low | (Read8(static_cast<std::uint16_t>(offset + 1)) << 8));
}

void FirmwareServices::Write8(std::uint16_t offset, std::uint8_t value) {
  if (offset >= fwsvc::kRegValue && offset < fwsvc::kRegValue + fwsvc::kValueBytes) {
    std::lock_guard<std::mutex> hold(lock_);
    const int shift = 8 * (offset - fwsvc::kRegValue);
    // Replaces one byte and keeps the other three: writing 0xAA to the third byte of 0x11223344
    // gives 0x11AA3344.
    value_ = (value_ & ~(0xFFu << shift)) | (static_cast<std::uint32_t>(value) << shift);
    return;
  }
  switch (offset) {
    case fwsvc::kRegConsole: {
      const char c = static_cast<char>(value);
      // Printed straight away without the lock; the status and value registers stay as they were.
      backend_.print(std::string_view(&c, 1));
      return;
    }
    case fwsvc::kRegField: {
      std::lock_guard<std::mutex> hold(lock_);
      field_ = value;
      return;
    }
    case fwsvc::kRegCommand: {
      std::unique_lock<std::mutex> hold(lock_);
      lastCommand_ = value;
      std::uint32_t operand = value_;
      const std::uint8_t field = field_;
      // RunCommand locks the same non-recursive mutex to store or send report fields, so holding
      // it here would deadlock.
      hold.unlock();
      const bool done = RunCommand(value, field, operand);
      hold.lock();
      // Only the time command changes the operand; the others put back the value they were given.
      value_ = operand;
      status_ = done ? fwsvc::kStatusDone : fwsvc::kStatusFailed;
      return;
    }
    default:
      return;  // the status register is read-only
  }
}

bool FirmwareServices::RunCommand(std::uint8_t command, std::uint8_t field, std::uint32_t& value) {
  switch (command) {
    case fwsvc::kCmdConfirmBoot:
      return backend_.appendFile(fwsvc::kBootConfigPath, fwsvc::kBootOkLine);
    case fwsvc::kCmdReadTime:
      value = backend_.nowMs();
      return true;
    case fwsvc::kCmdResetBoard:
      backend_.endPowerOn(PowerEnd::kReset, "firmware");
      return true;  // only a test's back-end comes back
    case fwsvc::kCmdStoreField: {
      // The field number comes from the firmware and indexes an array, so one out of range fails
      // the command and stores nothing.
      if (field >= fwsvc::kReportFieldCount) return false;
      std::lock_guard<std::mutex> hold(lock_);
      // Storing the same field again before the report is sent replaces the earlier value.
      collecting_.fields[field] = value;
      return true;
    }
    case fwsvc::kCmdSendReport: {
      FirmwareReport report;
      {
        std::lock_guard<std::mutex> hold(lock_);
        report = collecting_;
        // Taken and cleared under one lock, so the next report starts with every field empty and
        // inherits nothing from this one.
        collecting_ = FirmwareReport{};
        lastReport_ = report;
      }
      // Works on the local copy with the lock released, so the file write does not hold up
      // register accesses.
      Publish(report);
      return true;
    }
    default:
      return false;
  }
}

void FirmwareServices::Publish(const FirmwareReport& report) {
  const auto value = [&report](ReportField field) {
    const std::optional<std::uint32_t> reported = report.Get(field);
    // Widened to 64 bits, so a reported 0xFFFFFFFF appears as 4294967295 and cannot be confused
    // with the -1 of a missing field.
    return EventValue(reported ? std::int64_t{*reported} : kNotReported);
  };
  const auto name = [](ReportField field) {
    return fwsvc::kReportFieldNames[static_cast<int>(field)];
  };
  // Stops the build when the field count changes, since the list below is written out by hand and
  // would silently omit a new field.
  static_assert(fwsvc::kReportFieldCount == 11, "one event field per report field");
  EmitEvent("firmware-report", {
                                   {name(ReportField::kArgument), value(ReportField::kArgument)},
                                   {name(ReportField::kEsp), value(ReportField::kEsp)},
                                   {name(ReportField::kReturnAddress), value(ReportField::kReturnAddress)},
                                   {name(ReportField::kEflags), value(ReportField::kEflags)},
                                   {name(ReportField::kPicMasterMask), value(ReportField::kPicMasterMask)},
                                   {name(ReportField::kPicSlaveMask), value(ReportField::kPicSlaveMask)},
                                   {name(ReportField::kEntryPoint), value(ReportField::kEntryPoint)},
                                   {name(ReportField::kBaseOfCode), value(ReportField::kBaseOfCode)},
                                   {name(ReportField::kBaseOfData), value(ReportField::kBaseOfData)},
                                   {name(ReportField::kDataDirectory0), value(ReportField::kDataDirectory0)},
                                   {name(ReportField::kDataDirectory1), value(ReportField::kDataDirectory1)},
                               });
}

FirmwareServices& AttachFirmwareServices(Board& board) {
  // Makes repeated calls harmless: later ones get the same device, with its registers and last
  // report, and the ports are not bound twice.
  if (FirmwareServices* attached = board.Find<FirmwareServices>()) return *attached;
  auto device = std::make_unique<FirmwareServices>(BoardFirmwareBackend(board));
  // Taken before the move empties the pointer; the device itself stays at the same address, so the
  // reference remains good for as long as the board keeps it.
  FirmwareServices& services = *device;
  board.Attach(std::move(device), fwsvc::kBasePort, fwsvc::kPortCount);
  return services;
}

}  // namespace board
