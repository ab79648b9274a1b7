/*
 * Boots an image once on a scratch drive and turns what the board left behind into a verdict,
 * printed as text or JSON and returned as an exit code. RunTry reads the image, seals it if its
 * trailer is missing, has MakeDrive fill both slots, and runs one power-on whose events and
 * terminal output land in files in a scratch folder. The power-on has a process of its own, so
 * those files are what Judge works from: it must run after the boot has ended and before the
 * folder is removed.
 */
#include "board_program/try_image.h"

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "board/power.h"
#include "board_program/event_lines.h"
#include "board_program/power_on.h"
#include "board_program/try_watch.h"
#include "tools/image_tool_check.h"

namespace board_program {
namespace {

namespace fs = std::filesystem;

// The slot files of a drive; the image goes into both, so that whichever the
// drive's LOADER.CFG selects, it is the one that boots.
constexpr const char* kSlotFiles[] = {"RIZEZU1.BIN", "RIZEZU2.BIN"};

// What the loader prints when it refuses an image, and what it means.
struct ScreenVerdict {
  // Looked for anywhere in the screen text, case included, so it must match the loader's wording
  // exactly.
  const char* text;
  const char* reason;
};
constexpr ScreenVerdict kLoaderRefusals[] = {
    {"CRC error on", "CRC error: the image does not check to 0 (CRC-16 trailer wrong or missing)"},
    {"Invalid firmware", "no firmware marker in the image"},
    {"No PE Executable Detected", "not a PE executable"},
};

constexpr double kMsPerSecond = 1000.0;

struct Verdict {
  bool confirmed = false;
  std::string reason;
  // Both times stay as the text the event log holds, so PrintJson can pass them on unchanged;
  // empty when the event did not occur.
  std::optional<std::string> handoverMs;
  std::optional<std::string> confirmationMs;
  std::vector<std::string> screen;  // the firmware's own lines
  int beeps = 0;
  int resets = 0;
  std::string note;  // about the image as given
};

// Empty only when the file cannot be opened; a file of no bytes gives an empty vector.
std::optional<std::vector<std::uint8_t>> ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The COFF symbol table a linker leaves in an unstripped image: where the
// file header says it is, 18 bytes a symbol, then the string table, whose
// first 4 bytes hold its own length.
constexpr std::uint32_t kSymbolTablePointerAt = 8;  // in the file header
constexpr std::uint32_t kSymbolCountAt = 12;
constexpr std::uint32_t kSymbolSize = 18;
constexpr std::uint32_t kStringTableLengthSize = 4;

// Reads a little-endian word: bytes 78 56 34 12 give 0x12345678. A word that does not lie wholly
// inside the file reads as 0, which LinkedEnd takes as "no symbol table" or as an empty string
// table, so a damaged header cannot cause a read past the end.
std::uint32_t Word32(const std::vector<std::uint8_t>& file, std::uint64_t at) {
  if (at + 4 > file.size()) return 0;
  return static_cast<std::uint32_t>(file[at]) | (static_cast<std::uint32_t>(file[at + 1]) << 8) |
         (static_cast<std::uint32_t>(file[at + 2]) << 16) | (static_cast<std::uint32_t>(file[at + 3]) << 24);
}

// Where the linker's output ends: its sections' file data, or its symbols.
std::uint64_t LinkedEnd(const std::vector<std::uint8_t>& file, const image_tool::ImageReport& report) {
  std::uint64_t end = 0;
  for (const PeSection& section : report.sections) {
    // The furthest end counts, whatever order the sections come in. The sum is 64 bits wide, so an
    // offset and size near 4 GB do not wrap to a small end.
    end = std::max<std::uint64_t>(end, std::uint64_t{section.rawOffset} + section.rawSize);
  }
  const std::uint64_t symbols = Word32(file, std::uint64_t{report.headers.fileHeaderOffset} + kSymbolTablePointerAt);
  // A pointer of 0 means a stripped image: the sections alone decide the end.
  if (symbols != 0) {
    const std::uint64_t strings =
        symbols + std::uint64_t{Word32(file, report.headers.fileHeaderOffset + kSymbolCountAt)} * kSymbolSize;
    const std::uint32_t stringsLength = Word32(file, strings);
    // The length field counts itself, so anything below 4 is taken as 4. With symbols at 0x1000
    // and 10 of them, the strings start at 0x10B4 (180 bytes on), and a stored length of 0 puts
    // the end at 0x10B8.
    end = std::max(end, strings + std::max(stringsLength, kStringTableLengthSize));
  }
  return end;
}

// An image as the linker left it ends where its linked contents do; a sealed
// one has the two CRC bytes after that, and one that ends anywhere else is
// taken as it is (the loader will say what it makes of it).
bool LacksTrailer(const std::vector<std::uint8_t>& file, const image_tool::ImageReport& report) {
  // A residue of 0 means the image already checks, and without a good PE walk there are no section
  // offsets to measure by.
  if (report.crcResidue == 0 || report.peStatus != PeWalkStatus::kOk) return false;
  // If the linked contents end at 0x2000, a file of 0x2000 bytes gets a trailer, while one of
  // 0x2002 bytes is left alone even when its CRC is wrong, so that the loader can refuse it.
  return LinkedEnd(file, report) == file.size();
}

bool WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  // A failed open leaves the stream in a failed state, so it is reported here too.
  return static_cast<bool>(out);
}

bool SameNameIgnoringCase(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // tolower is undefined for negative values, which a plain char above 0x7F may be, hence the
    // casts.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) {
      return false;
    }
  }
  return true;
}

// Makes drive as a copy of copyOf, or as an empty folder when none is given, so the boot never
// runs on the caller's own folder. error is set only when the result is false; whatever was
// created by then is left for the caller to remove.
bool MakeDrive(const fs::path& drive, const std::string& copyOf, const std::vector<std::uint8_t>& image,
               std::string& error) {
  std::error_code code;
  if (!copyOf.empty()) {
    fs::copy(copyOf, drive, fs::copy_options::recursive, code);
  } else {
    fs::create_directory(drive, code);
  }
  if (code) {
    error = "cannot make the scratch drive: " + code.message();
    return false;
  }
  for (const char* slot : kSlotFiles) {
    // The drive's names are found without regard to case: no second copy.
    for (const fs::directory_entry& entry : fs::directory_iterator(drive, code)) {
      if (SameNameIgnoringCase(entry.path().filename().string(), slot)) fs::remove(entry.path(), code);
    }
    if (!WriteFile(drive / slot, image)) {
      error = "cannot write the image to the scratch drive";
      return false;
    }
  }
  return true;
}

// A file that cannot be opened gives an empty string, so a missing screen file just means Judge
// finds no refusal in it.
std::string ReadText(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// Picks one reason by rank, not by order in the log: a confirmation beats everything, then a
// refusal on the screen, then a fault, a halt, the timeout, and last the other ways a boot can
// end.
Verdict Judge(const fs::path& scratch, double timeoutSeconds) {
  Verdict verdict;
  std::optional<std::string> fault, halt, timeout, other;
  for (const EventLine& event : ReadEventLines((scratch / kTryEventsFile).string())) {
    const std::string cause = event.Field("cause").value_or("");
    if (event.type == "try-handover") verdict.handoverMs = event.Field("boardMs");
    if (event.type == "try-confirmed") verdict.confirmationMs = event.Field("boardMs");
    if (event.type == "firmware-output") verdict.screen.push_back(event.Field("line").value_or(""));
    if (event.type == "beep") ++verdict.beeps;
    if (event.type == "try-timeout") timeout = "no confirmation within the time";
    if (event.type == "reset") {
      ++verdict.resets;
      // Blamed on the firmware only once a hand-over has been read earlier in the log; a shutdown
      // before that is kept as a plain reset.
      if (cause.starts_with("processor shutdown") && verdict.handoverMs) fault = "fault: " + cause;
      // The first such event is kept, since later ones may only follow from it.
      if (!other) other = "the board reset: " + cause;
    }
    if (event.type == "halted" && cause.starts_with("image")) halt = "halted: " + cause;
    if (event.type == "loader-stops" && !other) other = "the loader stopped without starting a firmware";
    if (event.type == "unhandled-fault" && !other) other = "unhandled fault: " + cause;
  }
  if (verdict.confirmationMs) {
    verdict.confirmed = true;
    return verdict;
  }
  // The loader's own message names the cause, where the events may say no more than that it
  // stopped.
  const std::string screen = ReadText(scratch / kTryScreenFile);
  for (const ScreenVerdict& refusal : kLoaderRefusals) {
    if (screen.find(refusal.text) != std::string::npos) {
      verdict.reason = refusal.reason;
      return verdict;
    }
  }
  char within[96];
  // With a timeout of 30 and no hand-over this reads "no confirmation within 30.0 s of board time
  // (no firmware was started)".
  std::snprintf(within, sizeof within, "no confirmation within %.1f s of board time%s", timeoutSeconds,
                verdict.handoverMs ? " (the firmware runs but did not confirm)" : " (no firmware was started)");
  verdict.reason = fault ? *fault : halt ? *halt : timeout ? within : other.value_or("the board stopped");
  return verdict;
}

// "1500" becomes "1.500 s", and a time that was not logged becomes "-".
std::string Seconds(const std::optional<std::string>& ms) {
  if (!ms) return "-";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", std::strtod(ms->c_str(), nullptr) / kMsPerSecond);
  return text;
}

void PrintText(const Verdict& verdict, const std::string& image) {
  if (!verdict.note.empty()) std::printf("note: %s\n", verdict.note.c_str());
  for (const std::string& line : verdict.screen) std::printf("firmware: %s\n", line.c_str());
  if (verdict.confirmed) {
    std::printf("%s: confirmed its start (hand-over at %s, confirmation at %s of board time)\n", image.c_str(),
                Seconds(verdict.handoverMs).c_str(), Seconds(verdict.confirmationMs).c_str());
  } else {
    std::printf("%s: did not confirm its start: %s\n", image.c_str(), verdict.reason.c_str());
  }
}

// Goes into the JSON without quotes, so the logged text must itself be a number.
std::string JsonNumberOrNull(const std::optional<std::string>& number) { return number.value_or("null"); }

void PrintJson(const Verdict& verdict, const std::string& image) {
  std::string out = "{\"image\":" + JsonString(image);
  out += ",\"verdict\":" + JsonString(verdict.confirmed ? "confirmed" : "failed");
  out += ",\"reason\":" + (verdict.confirmed ? std::string("null") : JsonString(verdict.reason));
  out += ",\"handoverBoardMs\":" + JsonNumberOrNull(verdict.handoverMs);
  out += ",\"confirmationBoardMs\":" + JsonNumberOrNull(verdict.confirmationMs);
  out += ",\"screen\":[";
  for (std::size_t i = 0; i < verdict.screen.size(); ++i) out += (i ? "," : "") + JsonString(verdict.screen[i]);
  out += "],\"beeps\":" + std::to_string(verdict.beeps);
  out += ",\"resets\":" + std::to_string(verdict.resets);
  out += ",\"note\":" + (verdict.note.empty() ? std::string("null") : JsonString(verdict.note));
  // Passed as an argument and not as the format, so a percent sign in a screen line is printed as
  // it stands.
  std::printf("%s}\n", out.c_str());
}

}  // namespace

// kExitTryUsage is returned before anything is created. kExitTryFailed covers a failed verdict as
// well as setup trouble and a stop signal; the message on standard error tells them apart.
int RunTry(const ProgramOptions& options) {
  const std::optional<std::vector<std::uint8_t>> file = ReadFile(options.tryImage);
  if (!file) {
    std::fprintf(stderr, "mr417-board: --try %s: cannot read the image\n", options.tryImage.c_str());
    return kExitTryUsage;
  }
  if (!options.driveDir.empty() && !fs::is_directory(options.driveDir)) {
    std::fprintf(stderr, "mr417-board: --drive %s is not a folder\n", options.driveDir.c_str());
    return kExitTryUsage;
  }
  Verdict verdict;
  std::vector<std::uint8_t> image = *file;
  if (LacksTrailer(image, image_tool::AnalyzeImage(image))) {
    image = image_tool::SealedImage(image);
    verdict.note = "the image had no CRC-16 trailer: sealed on the fly";
  }

  // mkdtemp replaces the X's in place, so it needs a writable buffer, and the string holds the
  // real folder name afterwards.
  std::string scratchTemplate = (fs::temp_directory_path() / "mr417-try-XXXXXX").string();
  if (mkdtemp(scratchTemplate.data()) == nullptr) {
    std::perror("mr417-board: scratch folder");
    return kExitTryFailed;
  }
  const fs::path scratch = scratchTemplate;
  std::string error;
  if (!MakeDrive(scratch / kTryDriveFolder, options.driveDir, image, error)) {
    std::fprintf(stderr, "mr417-board: %s\n", error.c_str());
    std::error_code ignored;
    fs::remove_all(scratch, ignored);
    return kExitTryFailed;
  }

  // tryImage stays set in the copy, which makes RunPowerOn install WatchTryBoot; that logs the
  // hand-over, confirmation and timeout events Judge looks for. The caller's own eventsPath stays
  // in options for later.
  ProgramOptions boot = options;
  boot.driveDir = (scratch / kTryDriveFolder).string();
  boot.eventsPath = (scratch / kTryEventsFile).string();
  boot.boots = 1;
  const SerialEndpoints nobody;  // COM1 and COM2 idle
  // Text still buffered here could be inherited by the power-on's process and come out again in
  // its screen file.
  std::fflush(stdout);
  const board::PowerCycleResult result = board::RunPowerCycles(1, [&](int index) {
    // Has to come first, as RunPowerOn does not return. With standard input on /dev/null the
    // keyboard thread meets end of file at once, and PacingFor sees neither a line nor a terminal.
    RedirectTryTerminal(scratch.string());
    RunPowerOn(boot, nobody, index);
  });

  // Judge starts from a fresh Verdict, so the note about sealing must be carried across.
  const std::string scratchNote = verdict.note;
  verdict = Judge(scratch, options.tryTimeoutSeconds);
  verdict.note = scratchNote;
  if (!options.eventsPath.empty()) {
    // The boot's events for whoever asked for them, after what the file held.
    std::ofstream(options.eventsPath, std::ios::binary | std::ios::app)
        << ReadText(scratch / kTryEventsFile);
  }
  // Comes after Judge and the event copy, which both read from this folder. A failed clean-up does
  // not change the verdict.
  std::error_code ignored;
  fs::remove_all(scratch, ignored);
  // Whatever Judge made of an interrupted boot is dropped, even a confirmation; the events have
  // been copied by now.
  if (result.stopSignal != 0) {
    std::fprintf(stderr, "mr417-board: stopped by a signal before a verdict\n");
    return kExitTryFailed;
  }
  if (options.tryJson) {
    PrintJson(verdict, options.tryImage);
  } else {
    PrintText(verdict, options.tryImage);
  }
  return verdict.confirmed ? kExitTryConfirmed : kExitTryFailed;
}

}  // namespace board_program
