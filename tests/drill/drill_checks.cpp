/*
 * Decides whether a drive and the boot after it are acceptable, and answers in text: an empty
 * string accepts, anything else is the reason for refusing. The drive check reads each guarded
 * file, hands its bytes to the content check and stops at the first refusal. The boot check is
 * separate and works only on the captured screen, event lines and exit code. Nothing is kept
 * between calls and nothing on the drive is changed.
 */
#include "tests/drill/drill_checks.h"

#include <fstream>
#include <iterator>

namespace drill {
namespace {

constexpr int kGiveUpBeeps = 10;  // the loader's last word when no image can start

// Counts matches that do not overlap, since the search resumes behind each match. The text sought
// must not be empty, or the search would never move on.
int Count(const std::string& text, const std::string& what) {
  int count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

// The length is compared first; otherwise the subtraction would wrap around for a text shorter
// than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

}  // namespace

// A file that cannot be opened gives nullopt, an empty one gives "", so callers can tell missing
// from empty. Binary mode keeps every byte as stored, including \r\n.
std::optional<std::string> ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

std::string JudgeContent(const Guarded& file, const std::string& content) {
  const std::string line = kBootOkLine;
  for (const std::string& state : file.states) {
    if (content == state) return {};
    if (!file.appendedConfirmation) continue;
    // A torn confirmation: the record before it, then part of the line.
    const std::string before = EndsWith(state, line) ? state.substr(0, state.size() - line.size()) : state;
    // For the state "A\r\nFIRMWARE BOOTOK!\r\n" the record before is "A\r\n", so "A\r\nFIRM"
    // passes and "A\r\nFIRX" does not. The size test must come first, as the later subtraction and
    // offset rely on it.
    if (content.size() >= before.size() && content.compare(0, before.size(), before) == 0 &&
        line.compare(0, content.size() - before.size(), content, before.size()) == 0) {
      return {};
    }
  }
  return file.name + " holds " + std::to_string(content.size()) + " bytes that are no whole state of it";
}

std::string JudgeDrive(const std::filesystem::path& drive, const std::vector<Guarded>& files, bool allowElsewhere) {
  for (const Guarded& file : files) {
    // A file present under its own name is judged there and nowhere else; a whole copy under
    // another name does not excuse bad content.
    if (const std::optional<std::string> content = ReadFile(drive / file.name)) {
      if (std::string verdict = JudgeContent(file, *content); !verdict.empty()) return verdict;
      continue;
    }
    bool found = false;
    if (allowElsewhere) {
      for (const auto& entry : std::filesystem::directory_iterator(drive)) {
        const std::string name = entry.path().filename().string();
        // Names of guarded files, this one included, are skipped, so one guarded file cannot stand
        // in for another.
        bool guardedName = false;
        for (const Guarded& other : files) guardedName = guardedName || other.name == name;
        if (guardedName || !entry.is_regular_file()) continue;
        const std::optional<std::string> content = ReadFile(entry.path());
        // The first state, the one before the scenario, does not count here: an old copy under
        // another name does not replace the missing file. This needs at least one state in the
        // list.
        if (content && JudgeContent(file, *content).empty() && *content != file.states.front()) found = true;
      }
    }
    if (!found) return file.name + " is missing" + (allowElsewhere ? " and stands whole under no other name" : "");
  }
  return {};
}

std::string JudgeRecovery(const std::string& screen, const std::string& events, int exitCode,
                          const std::vector<std::string>& banners) {
  // Signs of failure are checked before the banners, so a banner on the screen cannot hide them.
  // Beeps are added up over the whole event text, not per power-on.
  if (Count(events, "\"event\":\"beep\"") >= kGiveUpBeeps) return "the loader gave up with ten beeps";
  if (screen.find("Invalid firmware") != std::string::npos) return "the loader found an invalid firmware";
  if (events.find("\"event\":\"loader-stops\"") != std::string::npos) return "the loader stopped";
  if (exitCode != 0) return "the board ended with exit code " + std::to_string(exitCode);
  // One banner is enough, whichever it is; an empty list accepts no boot.
  for (const std::string& banner : banners) {
    if (screen.find(banner) != std::string::npos) return {};
  }
  return "no firmware came up within two power-ons";
}

}  // namespace drill
