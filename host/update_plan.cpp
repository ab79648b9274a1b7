#include "host/update_plan.h"

#include <algorithm>
#include <string_view>

#include "host/served_folder.h"

namespace host {
namespace {

constexpr const char* kStartingLoader = "Starting loader...";
constexpr const char* kMenuPrompt = "Choose ?";
constexpr const char* kNamePrompt = "Enter file name =?";
constexpr const char* kEscape = "\x1b";
constexpr const char* kFirmwareKey = "2";
constexpr const char* kLoaderKey = "5";
constexpr const char* kLeaveMenuKey = "X";
// Typed at the menu, it shows the hidden items, the loader's update among them.
constexpr const char* kHiddenWord = "ZORPIK";
constexpr const char* kHiddenLoaderItem = "[5] Revise ZAZ ODEZEV";
constexpr const char* kLineEnd = "\n";
// The menu's prompt as the verdict's wait knows it: at the start of a line.
constexpr const char* kMenuPromptLine = "\nChoose ?";

// What the loader may answer once the file has gone out, and what it means.
// Each text is a whole line as the loader prints it, its line breaks
// included, so that no part of a longer line (a name or a text echoed back)
// passes for it.
struct Answer {
  const char* text;
  UpdateVerdict verdict;
  bool firmware;  // printed by a firmware update
  bool loader;    // printed by a loader update
};

// The good answer comes first: a wait goes on only after it.
constexpr Answer kFirmwareSuccess{"\nUpdate firmware successfully\n", UpdateVerdict::kUpdated, true, false};
constexpr Answer kLoaderSuccess{"\nUpdate loader successfully\n", UpdateVerdict::kUpdated, false, true};
constexpr Answer kFailures[] = {
    {"\nCRC error! Retransmit again.\n", UpdateVerdict::kCrcError, true, true},
    {"\nInvalid firmware!\n", UpdateVerdict::kInvalidImage, true, false},
    {"\nInvalid loader!\n", UpdateVerdict::kInvalidImage, false, true},
    {"\nInvalid loader.\n", UpdateVerdict::kInvalidImage, false, true},
    {"\nFailed to update firmware\n", UpdateVerdict::kInstallFailed, true, false},
    {"\nFailed to update loader\n", UpdateVerdict::kInstallFailed, false, true},
    // The menu back without any of the above: the file never arrived whole.
    {kMenuPromptLine, UpdateVerdict::kTransferFailed, true, true},
};

bool Applies(const Answer& answer, UpdateTarget target) {
  return target == UpdateTarget::kFirmware ? answer.firmware : answer.loader;
}

struct VerdictLine {
  UpdateVerdict verdict;
  const char* text;
};
constexpr VerdictLine kVerdictLines[] = {
    {UpdateVerdict::kUpdated, "updated"},
    {UpdateVerdict::kNoBoard, "no board: no greeting from the loader in time"},
    {UpdateVerdict::kWaitTimedOut, "the loader did not answer in time"},
    {UpdateVerdict::kRefused, "the tool could not serve the file"},
    {UpdateVerdict::kTransferFailed, "the transfer failed"},
    {UpdateVerdict::kCrcError, "the loader found a CRC error"},
    {UpdateVerdict::kInvalidImage, "the loader refused the image as invalid"},
    {UpdateVerdict::kInstallFailed, "the loader could not store the image"},
    {UpdateVerdict::kOutcomeUnknown,
     "outcome unknown: the whole image was sent, then the line fell silent (or the board restarted) before the "
     "loader's verdict, so the board may hold the new image or the old one"},
};

// How the technician finds out what an unknown outcome left on the board.
constexpr const char* kFirmwareCheck =
    "; reconnect and open the menu: key 4 shows the firmware that will start";
constexpr const char* kLoaderCheck = "; reconnect: the loader names its version in the banner it prints at its start";

}  // namespace

UpdatePlan PlanUpdate(const UpdateRequest& request) {
  using Kind = ScriptStep::Kind;
  const double wait = request.waitSeconds;
  UpdatePlan plan;
  auto& steps = plan.steps;
  plan.greetingStep = steps.size();
  steps.push_back({Kind::kExpect, kStartingLoader, wait});
  steps.push_back({Kind::kSend, kEscape, wait});
  steps.push_back({Kind::kExpect, kMenuPrompt, wait});
  if (request.target == UpdateTarget::kLoader) {
    steps.push_back({Kind::kSend, kHiddenWord, wait});
    steps.push_back({Kind::kExpect, kHiddenLoaderItem, wait});
    steps.push_back({Kind::kSend, kLoaderKey, wait});
  } else {
    steps.push_back({Kind::kSend, kFirmwareKey, wait});
  }
  steps.push_back({Kind::kExpect, kNamePrompt, wait});
  steps.push_back({Kind::kSend, request.typedName + kLineEnd, wait});

  plan.verdictStep = steps.size();
  ScriptStep verdict{Kind::kExpectOneOf, "", std::max(wait, kVerdictSeconds)};
  verdict.choices.push_back(request.target == UpdateTarget::kFirmware ? kFirmwareSuccess.text : kLoaderSuccess.text);
  verdict.goingOn = 1;
  for (const Answer& answer : kFailures) {
    if (Applies(answer, request.target)) verdict.choices.push_back(answer.text);
  }
  steps.push_back(std::move(verdict));
  if (request.boot) {
    steps.push_back({Kind::kExpect, kMenuPrompt, wait});
    steps.push_back({Kind::kSend, kLeaveMenuKey, wait});
    steps.push_back({Kind::kGoodbye, "", wait});
  }
  return plan;
}

bool CheckUpdateFile(const ServedFolder& folder, const UpdateRequest& request, std::string* why) {
  const std::string& typedName = request.typedName;
  if (typedName.empty()) {
    *why = "no file name";
    return false;
  }
  if (typedName.size() >= kLoaderNameBuffer) {
    *why = "the name is longer than the loader takes (" + std::to_string(kLoaderNameBuffer - 1) + " characters)";
    return false;
  }
  // The loader's line input acts on control characters instead of storing them.
  if (std::any_of(typedName.begin(), typedName.end(),
                  [](char c) { return static_cast<unsigned char>(c) < ' ' || c == '\x7f'; })) {
    *why = "the name holds a control character";
    return false;
  }
  std::optional<std::vector<std::uint8_t>> bytes = folder.ReadFile(typedName, why);
  if (!bytes) return false;
  if (bytes->empty()) {
    *why = "the file is empty; the loader takes no empty image";
    return false;
  }
  if (bytes->size() > kLargestImage) {
    *why = "the file has " + std::to_string(bytes->size()) + " bytes; the loader takes at most " +
           std::to_string(kLargestImage);
    return false;
  }
  // Only a firmware update asks for the information text, and it does so
  // after the image is stored.
  if (request.target == UpdateTarget::kFirmware && !folder.InfoText(typedName, why)) return false;
  return true;
}

bool JudgeUpdate(const UpdatePlan& plan, const LoopResult& result, UpdateVerdict* verdict) {
  switch (result.outcome) {
    case Outcome::kFileRefused:
      *verdict = UpdateVerdict::kRefused;
      return true;
    case Outcome::kFileFailed:
      *verdict = UpdateVerdict::kTransferFailed;
      return true;
    case Outcome::kFileUnknown:
      *verdict = UpdateVerdict::kOutcomeUnknown;
      return true;
    case Outcome::kScriptFailed:
      if (result.failedStep == plan.greetingStep) {
        *verdict = UpdateVerdict::kNoBoard;
      } else if (result.failedStep == plan.verdictStep && result.fileSent) {
        *verdict = UpdateVerdict::kOutcomeUnknown;
      } else {
        *verdict = UpdateVerdict::kWaitTimedOut;
      }
      return true;
    case Outcome::kScriptDone: {
      if (result.chosen.empty()) return false;
      const std::string& came = result.chosen.back();
      *verdict = UpdateVerdict::kUpdated;
      for (const Answer& answer : kFailures) {
        if (came == answer.text) *verdict = answer.verdict;
      }
      return true;
    }
    case Outcome::kQuit:
    case Outcome::kLineClosed:
    case Outcome::kStopSignal:
      return false;
  }
  return false;
}

std::string DescribeVerdict(UpdateVerdict verdict, UpdateTarget target) {
  const std::string what = target == UpdateTarget::kFirmware ? "firmware" : "loader";
  for (const VerdictLine& line : kVerdictLines) {
    if (line.verdict != verdict) continue;
    std::string text = what + " update: " + line.text;
    if (verdict == UpdateVerdict::kOutcomeUnknown) {
      text += target == UpdateTarget::kFirmware ? kFirmwareCheck : kLoaderCheck;
    }
    return text;
  }
  return what + " update: ended";
}

}  // namespace host
