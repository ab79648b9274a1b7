/*
 * Turns a refusal into the line shown on the board's screen. One table pairs each fault with its
 * event-log name and its screen text, RowOf looks the fault up there, and StartRefusal::Text joins
 * the row's text to the path and any detail.
 */
#include "board_program/start_fault.h"

namespace board_program {
namespace {

constexpr StartFaultRow kRows[] = {
    {StartFault::kNone, "none", "started"},
    {StartFault::kMissing, "missing", "not found"},
    {StartFault::kUnreadable, "unreadable", "cannot be read"},
    {StartFault::kTooLarge, "too-large", "larger than the board's RAM"},
    {StartFault::kCrcError, "crc-error", "CRC-16 error"},
    {StartFault::kNoFirmwareMarker, "no-firmware-marker", "no firmware marker"},
    {StartFault::kNoLoaderMarker, "no-loader-marker", "no loader marker"},
    {StartFault::kNotPe, "not-pe", "not a 32-bit x86 PE executable"},
    {StartFault::kBadLayout, "bad-layout", "damaged PE layout"},
    {StartFault::kImports, "imports", "imports from other modules"},
    {StartFault::kReservedOverlap, "reserved-overlap", "overlaps memory the board keeps"},
    {StartFault::kPastRam, "past-ram", "runs past the board's RAM"},
};

}  // namespace

const StartFaultRow& RowOf(StartFault fault) {
  for (const StartFaultRow& row : kRows) {
    if (row.fault == fault) return row;
  }
  // A value without a row gets the kNone row, whose text is "started", so each new StartFault
  // needs a row of its own.
  return kRows[0];
}

std::string StartRefusal::Text() const {
  std::string text = std::string(dosPath) + ": " + RowOf(fault).text;
  if (!detail.empty()) text += " (" + detail + ")";
  return text;
}

}  // namespace board_program
