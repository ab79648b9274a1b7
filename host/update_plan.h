// One-command maintenance: the steps that take the loader from its greeting
// through the menu to an update of the firmware or of the loader itself, and
// the verdict read from what the loader answered. The texts waited for are
// the loader's own messages.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "host/script.h"
#include "host/served_folder.h"
#include "host/session_loop.h"

namespace host {

enum class UpdateTarget { kFirmware, kLoader };

struct UpdateRequest {
  UpdateTarget target = UpdateTarget::kFirmware;
  std::string typedName;    // what is typed at the loader's prompt: the file's name without its folder
  double waitSeconds = kDefaultStepTimeoutSeconds;  // every wait but the one for the verdict
  bool boot = false;        // after a good update, leave the menu and let the board boot
};

struct UpdatePlan {
  std::vector<ScriptStep> steps;
  std::size_t greetingStep = 0;  // its time-out means no board answered
  // The wait for the loader's answer to the file: for LoopSettings::verdictStep.
  std::size_t verdictStep = 0;
};

// How an update ended, as far as the loader or the transfer tells.
enum class UpdateVerdict {
  kUpdated,
  kNoBoard,         // no greeting within the time-out
  kWaitTimedOut,    // the menu or the verdict did not come in time
  kRefused,         // the tool could not serve the file
  kTransferFailed,  // the sender failed, or the menu came back without a verdict
  kCrcError,
  kInvalidImage,
  kInstallFailed,
  // The whole image left the host, then the line fell silent (or the board
  // restarted) before the loader's verdict: it may hold the image or not.
  kOutcomeUnknown,
};

// The largest image the loader receives (its receive buffer), as served.
inline constexpr std::size_t kLargestImage = ServedFolder::kMaxFile;
// The loader reads a typed name into a buffer of this many bytes, NUL included.
inline constexpr std::size_t kLoaderNameBuffer = 128;
// The verdict comes after the whole file went over the line: the largest
// image at 115,200 baud 8N1 (11,520 bytes a second, about 182 s), and then
// some, for the writing of the slot and the information text.
inline constexpr double kLineBytesPerSecond = 11520;
inline constexpr double kVerdictMarginSeconds = 120;
inline constexpr double kVerdictSeconds =
    static_cast<double>(kLargestImage) / kLineBytesPerSecond + kVerdictMarginSeconds;

[[nodiscard]] UpdatePlan PlanUpdate(const UpdateRequest& request);

// Before the board is touched: a name the loader can take, and everything
// the update will send (the image and, for a firmware, its information text)
// readable by this tool and within what the loader holds. False with *why:
// a refusal found only once the loader has stored the image would leave it
// with the old information text.
bool CheckUpdateFile(const ServedFolder& folder, const UpdateRequest& request, std::string* why);

// The verdict of a session that ran the plan; false when it ended for a
// reason of its own (quit, stop signal, line closed), which the caller reports.
bool JudgeUpdate(const UpdatePlan& plan, const LoopResult& result, UpdateVerdict* verdict);

// A line for the technician.
[[nodiscard]] std::string DescribeVerdict(UpdateVerdict verdict, UpdateTarget target);

}  // namespace host
