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

// What the loader may answer once the file is asked for, and what it means.
struct Answer {
  const char* text;
  UpdateVerdict verdict;
  bool firmware;  // printed by a firmware update
  bool loader;    // printed by a loader update
};

// The good answer comes first: a wait goes on only after it.
constexpr Answer kFirmwareSuccess{"Update firmware successfully", UpdateVerdict::kUpdated, true, false};
constexpr Answer kLoaderSuccess{"Update loader successfully", UpdateVerdict::kUpdated, false, true};
constexpr Answer kFailures[] = {
    {"CRC error! Retransmit again.", UpdateVerdict::kCrcError, true, true},
    {"Invalid firmware!", UpdateVerdict::kInvalidImage, true, false},
    {"Invalid loader!", UpdateVerdict::kInvalidImage, false, true},
    {"Invalid loader.", UpdateVerdict::kInvalidImage, false, true},
    {"Failed to update firmware", UpdateVerdict::kInstallFailed, true, false},
    {"Failed to update loader", UpdateVerdict::kInstallFailed, false, true},
    // The menu back without any of the above: the file never arrived whole.
    {kMenuPrompt, UpdateVerdict::kTransferFailed, true, true},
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
};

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

bool CheckUpdateFile(const ServedFolder& folder, const std::string& typedName, std::string* why) {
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
  if (bytes->size() > kLargestImage) {
    *why = "the file has " + std::to_string(bytes->size()) + " bytes; the loader takes at most " +
           std::to_string(kLargestImage);
    return false;
  }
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
    case Outcome::kScriptFailed:
      *verdict = result.failedStep == plan.greetingStep ? UpdateVerdict::kNoBoard : UpdateVerdict::kWaitTimedOut;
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
    if (line.verdict == verdict) return what + " update: " + line.text;
  }
  return what + " update: ended";
}

}  // namespace host
