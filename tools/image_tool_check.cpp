/*
 * Judges an image once and turns the findings into text. AnalyzeImage gathers size, CRC, markers,
 * date and PE data into an ImageReport; KindOf, RefusalReasons and both formatters then work from
 * that report alone and never look at the bytes again. FormatVerify takes its verdict from
 * RefusalReasons, so a caller that asks RefusalReasons with the same role gets the same answer as
 * the printed text. SealedImage stands apart: it works on raw bytes and produces the trailer that
 * makes the CRC residue 0.
 */
#include "tools/image_tool_check.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

#include "image/crc16.h"
#include "image/load_window.h"
#include "image/markers.h"

namespace image_tool {
namespace {

constexpr std::string_view kFirmwareDateTag = "FirmwareDate:";
// The limit counts the 13 characters of the tag too, which leaves 498 for the date text.
constexpr std::size_t kShownDateMax = 511;  // the board's result buffer holds 511 characters

// Takes the first tag in the file and returns the text with the tag still in front. It ends at the
// first NUL, at the length limit or at the end of the file, whichever comes first; no tag gives
// nullopt.
std::optional<std::string> FindFirmwareDate(const std::vector<std::uint8_t>& file) {
  const auto at = std::search(file.begin(), file.end(), kFirmwareDateTag.begin(), kFirmwareDateTag.end());
  if (at == file.end()) return std::nullopt;
  // The minimum is taken before the iterator moves, so it cannot pass the end: a tag 100 bytes
  // before the end gives a limit of 100, not 511.
  const auto limit = at + static_cast<std::ptrdiff_t>(std::min<std::size_t>(
                              kShownDateMax, static_cast<std::size_t>(file.end() - at)));
  return std::string(at, std::find(at, limit, std::uint8_t{0}));
}

// Output beyond 255 characters is cut, so text of open length is joined with + instead. The
// arguments go through C varargs: they must match the format, and a std::string has to be passed
// as c_str().
std::string Format(const char* format, auto... args) {
  char line[256];
  std::snprintf(line, sizeof line, format, args...);
  return line;
}

// There is no default case, so a compiler that warns about unhandled enumerators can point here
// when a field is added.
const char* PatchFieldName(PePatchField field) {
  switch (field) {
    case PePatchField::kDataDirectory: return "data directory";
    case PePatchField::kBaseOfCode: return "BaseOfCode";
    case PePatchField::kBaseOfData: return "BaseOfData";
    case PePatchField::kEntryPoint: return "AddressOfEntryPoint";
  }
  return "?";
}

const char* YesNo(bool found) { return found ? "found" : "not found"; }

}  // namespace

ImageReport AnalyzeImage(const std::vector<std::uint8_t>& file) {
  ImageReport r;
  // Clamped, not cast: a file of 4294967297 bytes would otherwise be reported as 1 byte. The
  // window test below uses the full size for the same reason.
  r.fileSize = static_cast<std::uint32_t>(std::min<std::size_t>(file.size(), UINT32_MAX));
  r.fitsWindow = file.size() <= kLoadWindowSize;
  // The table has to be ready before Crc16 runs. SealedImage builds it as well, so neither
  // function depends on the other having been called.
  Crc16BuildTable();
  r.crcResidue = Crc16(file.data(), static_cast<int>(std::min<std::size_t>(file.size(), INT32_MAX)));
  // Only whether the search gave something other than 0 is kept; the position is not reported.
  r.firmwareMarker = FindFirmwareMarker(file.data(), r.fileSize) != 0;
  r.loaderMarker = FindLoaderMarker(file.data(), r.fileSize) != 0;
  r.firmwareDate = FindFirmwareDate(file);
  // The launcher sees no more than the window holds.
  const auto seen = static_cast<std::uint32_t>(std::min<std::size_t>(file.size(), kLoadWindowSize));
  // A file larger than the window is still walked, but only over the part that would be loaded.
  r.peStatus = WalkPeHeaders(file.data(), seen, &r.headers);
  // Sections and patches are located through the headers just filled in, so both lists stay empty
  // unless the walk succeeded.
  if (r.peStatus == PeWalkStatus::kOk) {
    for (std::uint32_t i = 0; i < r.headers.sectionCount; ++i) {
      r.sections.push_back(ReadPeSection(file.data(), r.headers, i));
    }
    // Records what would be patched, in walking order; the file's bytes are not changed.
    ForEachPePatch(file.data(), r.headers, [&](const PePatch& p) { r.patches.push_back(p); });
  }
  return r;
}

ImageRole KindOf(const ImageReport& r) { return r.loaderMarker ? ImageRole::kLoader : ImageRole::kFirmware; }

// Goes on after a failed check, so an unsealed file without markers lists each reason. The role
// decides which message a missing firmware marker gives and whether the PE headers count at all.
std::vector<std::string> RefusalReasons(const ImageReport& r, ImageRole role) {
  std::vector<std::string> reasons;
  if (!r.fitsWindow) {
    reasons.push_back(Format("%u bytes do not fit the %u-byte load window: the loader does not read it",
                             r.fileSize, kLoadWindowSize));
  }
  if (r.crcResidue != 0) {
    reasons.push_back(Format("CRC-16 residue %04X, not 0000: \"CRC error\" (unsealed or damaged)",
                             r.crcResidue));
  }
  if (!r.firmwareMarker) {
    reasons.push_back(role == ImageRole::kLoader
                          ? "no firmware marker: \"Invalid loader!\""
                          : "no firmware marker: \"Invalid firmware\", the board resets");
  }
  if (role == ImageRole::kLoader) {
    if (!r.loaderMarker) reasons.push_back("no loader marker: \"Invalid loader.\"");
    return reasons;  // a loader file is stored, not launched
  }
  // The stack is looked at only in the else branch, because the headers hold nothing usable when
  // the walk failed.
  if (r.peStatus != PeWalkStatus::kOk) {
    reasons.push_back(std::string("not a PE executable (") + PeWalkStatusText(r.peStatus) +
                      "): \"No PE Executable Detected\"");
  } else if (!r.headers.HasStack()) {
    reasons.push_back("no section named \".stack\": the launcher does not start it");
  }
  return reasons;
}

// A CRC of 1234 hex is appended as 12, then 34; the other order would not bring the residue to 0.
// Sealing a sealed file again is harmless to the check: its CRC is 0, so two zero bytes follow.
std::vector<std::uint8_t> SealedImage(const std::vector<std::uint8_t>& file) {
  Crc16BuildTable();
  const std::uint32_t crc = Crc16(file.data(), static_cast<int>(file.size()));
  std::vector<std::uint8_t> sealed = file;
  sealed.push_back(static_cast<std::uint8_t>(crc >> 8));
  sealed.push_back(static_cast<std::uint8_t>(crc));
  return sealed;
}

// The first two lines can disagree: a file without the loader marker that is checked as a loader
// shows as a firmware image by kind, and is then refused for the missing marker.
std::string FormatVerify(const ImageReport& r, ImageRole role) {
  std::string out;
  out += KindOf(r) == ImageRole::kLoader ? "kind             loader file (loader marker found)\n"
                                         : "kind             firmware image (no loader marker)\n";
  out += Format("checked as       %s\n", role == ImageRole::kLoader ? "new loader file (update command, loader mode)"
                                                                     : "firmware image (boot sequence, update command)");
  out += Format("size             %u bytes, %s\n", r.fileSize,
                r.fitsWindow ? "fits the load window" : "LARGER than the load window");
  out += Format("crc-16 residue   %04X%s\n", r.crcResidue, r.crcResidue == 0 ? " (sealed)" : "");
  out += Format("firmware marker  %s\n", YesNo(r.firmwareMarker));
  out += Format("loader marker    %s\n", YesNo(r.loaderMarker));
  out += Format("pe headers       %s\n", PeWalkStatusText(r.peStatus));
  if (r.peStatus == PeWalkStatus::kOk) {
    // The entry point is relative to the load address, so the sum is printed; the stack top is
    // shown as it stands, without that addition.
    out += Format("entry            %08X\n", kLoadAddress + r.headers.entryPoint);
    out += r.headers.HasStack() ? Format("stack top        %08X\n", r.headers.stackTop)
                                : std::string("stack top        none\n");
  }
  // Joined as strings because a date of up to 511 characters would not fit Format's line.
  out += "FirmwareDate:    " + (r.firmwareDate ? "<" + *r.firmwareDate + ">" : std::string("none")) + "\n";
  const std::vector<std::string> reasons = RefusalReasons(r, role);
  if (reasons.empty()) {
    out += role == ImageRole::kLoader ? "result           the update command accepts this loader file\n"
                                      : "result           the loader starts this image\n";
  }
  for (const std::string& reason : reasons) out += "REFUSED          " + reason + "\n";
  return out;
}

// Without valid headers only the size and the reason are given. Otherwise file offsets become
// addresses by adding the load address, since the file lies in memory just as it does on disk.
std::string FormatInfo(const ImageReport& r) {
  std::string out = Format("file size            %u bytes\n", r.fileSize);
  if (r.peStatus != PeWalkStatus::kOk) {
    return out + "not a PE executable: " + PeWalkStatusText(r.peStatus) + "\n";
  }
  const PeHeaders& h = r.headers;
  out += Format("MZ DOS header        %08X\n", kLoadAddress);
  out += Format("PE file header       %08X (offset at 0x3C: %08X)\n", kLoadAddress + h.fileHeaderOffset, h.peOffset);
  out += Format("PE optional header   %08X\n", kLoadAddress + h.optionalHeaderOffset);
  out += Format("entry point          %08X (AddressOfEntryPoint %08X)\n", kLoadAddress + h.entryPoint,
                h.entryPoint);
  out += Format("BaseOfCode           %08X\nBaseOfData           %08X\n", h.baseOfCode, h.baseOfData);
  out += Format("data directory       %u entries\n", h.dataDirectoryCount);
  out += Format("section table        %08X, %u sections\n", kLoadAddress + h.sectionTableOffset, h.sectionCount);
  out += "  #  name      VirtualAddress VirtualSize  raw offset   raw size\n";
  for (std::size_t i = 0; i < r.sections.size(); ++i) {
    const PeSection& s = r.sections[i];
    out += Format("  %-2zu %-8s  %08X       %08X     %08X     %08X%s\n", i, s.name, s.virtualAddress,
                  s.virtualSize, s.rawOffset, s.rawSize,
                  static_cast<int>(i) == h.stackSection ? "  <- stack" : "");
  }
  out += h.HasStack() ? Format("ESP at entry         %08X (VirtualAddress + VirtualSize, load address not added)\n",
                               h.stackTop)
                      : std::string("ESP at entry         none: no \".stack\" section, the launcher refuses it\n");
  out += Format("patched at launch    (load address %08X added)\n", kLoadAddress);
  // The directory index is added to the name only for data directory entries, where several
  // patches share one field name. Each line shows the value before and after the load address is
  // added.
  for (const PePatch& p : r.patches) {
    const std::string name = p.field == PePatchField::kDataDirectory
                                 ? Format("%s %u", PatchFieldName(p.field), p.directoryIndex)
                                 : PatchFieldName(p.field);
    out += Format("  %-20s at %08X: %08X -> %08X\n", name.c_str(), p.offset, p.value, p.value + kLoadAddress);
  }
  return out;
}

}  // namespace image_tool
