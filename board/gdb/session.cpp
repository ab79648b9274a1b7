/*
 * Turns one packet payload from the client into an Outcome: a reply to send, or an action such as
 * continue, step or detach for the caller to carry out. Handle picks the handler by the first
 * letter, and the 'q', 'Q' and 'v' handlers look up the remaining name in a second table through
 * Dispatch. Handlers parse their arguments before they change the processor, so a packet that does
 * not parse leaves it as it was. The breakpoint table, the last stop reply and the no-acknowledge
 * flag last from packet to packet, and the table has to stay in step with the hooks set in the
 * processor.
 */
#include "board/gdb/session.h"

#include <algorithm>
#include <optional>
#include <span>
#include <utility>
#include <vector>

#include "board/gdb/framing.h"
#include "board/gdb/hex.h"
#include "board/gdb/registers.h"

namespace board::gdb {
namespace {

// The protocol's error replies: "E" and two hex digits of our choosing.
constexpr char kErrorArguments[] = "E01";  // a malformed or out-of-range request
constexpr char kErrorMemory[] = "E14";     // a byte of the range is not mapped (EFAULT)
constexpr char kErrorRefused[] = "E16";    // the processor or the table refused it (EBUSY)
constexpr char kOk[] = "OK";

// Breakpoint and watchpoint types of 'Z' and 'z'.
enum class PointType : std::uint8_t { kSoftware, kHardware, kWrite, kRead, kAccess, kCount };
// A watched range longer than this is refused (the client falls back to stepping).
constexpr std::uint32_t kMaxWatchLength = 0x10000;
// What one 'm' returns at most: two hex digits a byte fill the largest packet.
constexpr std::uint32_t kMaxReadLength = kMaxPayload / 2;

constexpr char kSupportedFeatures[] =
    "PacketSize=4000;qXfer:features:read+;QStartNoAckMode+;swbreak+;hwbreak+;vContSupported+";
static_assert(kMaxPayload == 0x4000, "PacketSize above advertises kMaxPayload");

// The ':' is part of the match, so a longer annex name that merely begins with "target.xml" is
// refused.
constexpr char kTargetDescriptionAnnex[] = "target.xml:";

Outcome Reply(std::string text) { return {Outcome::Action::kReply, std::move(text), false}; }

// Splits at the first separator only: "s:1;c" at ';' gives "s:1" and "c". Without a separator the
// second part is empty, so a caller cannot tell a missing separator from one with nothing after
// it.
std::pair<std::string_view, std::string_view> SplitAt(std::string_view text, char separator) {
  const std::size_t at = text.find(separator);
  if (at == std::string_view::npos) return {text, {}};
  return {text.substr(0, at), text.substr(at + 1)};
}

// "ADDR,LENGTH"
std::optional<std::pair<std::uint32_t, std::uint32_t>> ParseRange(std::string_view text) {
  const auto [addressText, lengthText] = SplitAt(text, ',');
  const std::optional<std::uint32_t> address = ParseHexNumber(addressText);
  const std::optional<std::uint32_t> length = ParseHexNumber(lengthText);
  if (!address || !length) return std::nullopt;
  return std::make_pair(*address, *length);
}

// A view of the same bytes, not a copy: it is valid only while the packet's storage is.
std::span<const std::uint8_t> Bytes(std::string_view text) {
  return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};
}

}  // namespace

// '?' may come before the processor has reported a stop, so the stored reply starts as a plain
// trap, "T05thread:1;".
GdbSession::GdbSession(X86Cpu& cpu) : cpu_(cpu), lastStop_(SignalStopReply(Signal::kTrap)) {}

// The handler gets the payload without its first letter: "m1000,4" reaches ReadMemory as "1000,4".
Outcome GdbSession::Handle(std::string_view packet) {
  if (packet.empty()) return Reply("");
  for (const Command& command : kCommands) {
    if (command.letter == packet.front()) return (this->*command.handler)(packet.substr(1));
  }
  return Reply("");  // not supported: the empty reply says so
}

// Looks the stop address up to learn how the client set the breakpoint there. For a stop that is
// not a breakpoint the kind goes unused, so the software default does no harm.
std::string GdbSession::StopReply(const CpuRunResult& result) {
  const auto found = breakpoints_.find(result.eip);
  const BreakKind kind = found == breakpoints_.end() ? BreakKind::kSoftware : found->second;
  // The gdb:: qualifier is needed: inside the class, the plain name finds this member and not the
  // namespace's function.
  lastStop_ = gdb::StopReply(result, kind);
  return lastStop_;
}

// Both sides are cleared together. An address left in the table would make a later insert skip
// AddBreakpoint and answer OK with no hook set.
void GdbSession::RemoveAll() {
  cpu_.RemoveAllBreakpointsAndWatchpoints();
  breakpoints_.clear();
}

Outcome GdbSession::StopQuery(std::string_view) { return Reply(lastStop_); }

Outcome GdbSession::ReadRegisters(std::string_view) {
  std::string reply;
  for (const RegisterInfo& reg : Registers()) AppendRegister(reply, cpu_, reg);
  return Reply(reply);
}

// The hex is decoded whole before the first write, so bad digits change nothing. Registers are
// taken in the order of Registers(), the same order 'g' sends them in.
Outcome GdbSession::WriteRegisters(std::string_view arguments) {
  const std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(arguments);
  if (!bytes) return Reply(kErrorArguments);
  // A shorter packet sets the registers it covers whole; the rest keep their values.
  std::span<const std::uint8_t> rest(*bytes);
  bool refused = false;
  for (const RegisterInfo& reg : Registers()) {
    const auto size = static_cast<std::size_t>(reg.bytes);
    if (rest.size() < size) break;
    // A refusal does not end the loop: later registers are still written, and E16 can therefore
    // mean that some of them changed.
    refused |= !WriteRegister(cpu_, reg, rest.first(size));
    rest = rest.subspan(size);
  }
  return Reply(refused ? kErrorRefused : kOk);
}

Outcome GdbSession::ReadOneRegister(std::string_view arguments) {
  const std::optional<std::uint32_t> number = ParseHexNumber(arguments);
  // The number indexes Registers() directly. It is unsigned, so the upper bound is the only check
  // it needs.
  if (!number || *number >= Registers().size()) return Reply(kErrorArguments);
  std::string reply;
  AppendRegister(reply, cpu_, Registers()[*number]);
  return Reply(reply);
}

Outcome GdbSession::WriteOneRegister(std::string_view arguments) {
  const auto [numberText, valueText] = SplitAt(arguments, '=');
  const std::optional<std::uint32_t> number = ParseHexNumber(numberText);
  const std::optional<std::vector<std::uint8_t>> value = ParseHexBytes(valueText);
  if (!number || *number >= Registers().size() || !value) return Reply(kErrorArguments);
  const RegisterInfo& reg = Registers()[*number];
  // The value has to fill the register exactly; a shorter or longer one is refused before anything
  // is written.
  if (static_cast<int>(value->size()) != reg.bytes) return Reply(kErrorArguments);
  return Reply(WriteRegister(cpu_, reg, *value) ? kOk : kErrorRefused);
}

Outcome GdbSession::ReadMemory(std::string_view arguments) {
  const auto range = ParseRange(arguments);
  if (!range) return Reply(kErrorArguments);
  // The reply may be shorter than asked: the client asks again for the rest.
  // Nothing lies past 4 GB: a read there is cut, not wrapped round to 0.
  const std::uint64_t toTop = (std::uint64_t{1} << 32) - range->first;
  // The smallest of three limits wins. A request for 0x20 bytes at 0xFFFFFFF0 has toTop = 0x10, so
  // 16 bytes are read. The 64-bit arithmetic matters: at address 0, toTop is 2^32, which 32 bits
  // cannot hold.
  std::vector<std::uint8_t> bytes(std::min<std::uint64_t>({range->second, kMaxReadLength, toTop}));
  if (!cpu_.ReadMemory(range->first, bytes)) {
    // Up to the first byte that is not there.
    std::size_t readable = 0;
    // Runs only after the read of the whole block failed. If 0x20 bytes are asked for at 0x1FF0
    // and nothing is mapped from 0x2000 on, it stops at readable = 16. The address sum cannot
    // wrap, because the block was already cut at 4 GB.
    while (readable < bytes.size() &&
           cpu_.ReadMemory(range->first + static_cast<std::uint32_t>(readable), {&bytes[readable], 1})) {
      ++readable;
    }
    // An error is sent only when not even the first byte can be read; otherwise the client gets
    // the part before the gap.
    if (readable == 0) return Reply(kErrorMemory);
    bytes.resize(readable);
  }
  std::string reply;
  AppendHexBytes(reply, bytes);
  return Reply(reply);
}

Outcome GdbSession::WriteMemoryHex(std::string_view arguments) {
  const auto [rangeText, data] = SplitAt(arguments, ':');
  const auto range = ParseRange(rangeText);
  // Widened to 64 bits before doubling: a length of 0x80000000 would otherwise double to 0 and
  // match empty data.
  if (!range || std::uint64_t{range->second} * 2 != data.size()) return Reply(kErrorArguments);
  const std::optional<std::vector<std::uint8_t>> bytes = ParseHexBytes(data);
  if (!bytes) return Reply(kErrorArguments);
  return Reply(cpu_.WriteMemory(range->first, *bytes) ? kOk : kErrorMemory);
}

Outcome GdbSession::WriteMemoryBinary(std::string_view arguments) {
  // The framing has already undone the escapes.
  const std::size_t colon = arguments.find(':');
  // Checked here instead of through SplitAt, so that a packet without ':' is an error even when
  // its length is 0. The first ':' ends the range; later ones belong to the binary data.
  if (colon == std::string_view::npos) return Reply(kErrorArguments);
  const auto range = ParseRange(arguments.substr(0, colon));
  const std::string_view data = arguments.substr(colon + 1);
  if (!range || range->second != data.size()) return Reply(kErrorArguments);
  return Reply(cpu_.WriteMemory(range->first, Bytes(data)) ? kOk : kErrorMemory);
}

Outcome GdbSession::InsertPoint(std::string_view arguments) { return ChangePoint(arguments, true); }
Outcome GdbSession::RemovePoint(std::string_view arguments) { return ChangePoint(arguments, false); }

// "TYPE,ADDR,KIND" (a breakpoint's KIND is the instruction length, which a
// hook does not need; a watchpoint's is the watched length), optionally
// followed by ";cond..." which we do not evaluate.
Outcome GdbSession::ChangePoint(std::string_view arguments, bool insert) {
  const auto [head, conditions] = SplitAt(arguments, ';');
  if (!conditions.empty()) return Reply("");  // target-side conditions are not supported
  const auto [typeText, range] = SplitAt(head, ',');
  const std::optional<std::uint32_t> type = ParseHexNumber(typeText);
  const auto addressKind = ParseRange(range);
  // Types from kCount (5) up are refused before the cast to PointType, so the switch sees only the
  // enumerators.
  if (!type || *type >= static_cast<std::uint32_t>(PointType::kCount) || !addressKind) {
    return Reply(kErrorArguments);
  }
  const auto [address, kind] = *addressKind;
  switch (static_cast<PointType>(*type)) {
    case PointType::kSoftware:
    case PointType::kHardware: {
      const BreakKind breakKind =
          static_cast<PointType>(*type) == PointType::kSoftware ? BreakKind::kSoftware : BreakKind::kHardware;
      if (insert) {
        // The same address twice (both kinds, or inserted again) is one hook.
        if (!breakpoints_.contains(address) && !cpu_.AddBreakpoint(address)) return Reply(kErrorRefused);
        // Recorded only once the processor holds the hook, so a refused insert leaves no entry
        // behind. A second insert at the same address just replaces the kind that StopReply
        // reports.
        breakpoints_[address] = breakKind;
        return Reply(kOk);
      }
      if (breakpoints_.erase(address) == 0) return Reply(kOk);  // already gone: nothing to do
      return Reply(cpu_.RemoveBreakpoint(address) ? kOk : kErrorRefused);
    }
    case PointType::kWrite:
    case PointType::kRead:
    case PointType::kAccess: {
      // The limit is inclusive: a length of 0x10000 is accepted, 0x10001 is not. Zero would watch
      // nothing.
      if (kind == 0 || kind > kMaxWatchLength) return Reply(kErrorArguments);
      const WatchKind watch = static_cast<PointType>(*type) == PointType::kWrite  ? WatchKind::kWrite
                              : static_cast<PointType>(*type) == PointType::kRead ? WatchKind::kRead
                                                                                  : WatchKind::kAccess;
      const bool done = insert ? cpu_.AddWatchpoint(address, kind, watch) : cpu_.RemoveWatchpoint(address, kind, watch);
      // Only an insert can be refused. A removal is answered with OK even when the processor
      // reports that it did not remove anything.
      return Reply(done || !insert ? kOk : kErrorRefused);
    }
    case PointType::kCount:
      break;
  }
  return Reply(kErrorArguments);
}

// Prepares a resumption and returns it as the action; the processor does not run here. An empty
// address keeps EIP, any other replaces it first, and if that fails the reply is an error and the
// processor stays stopped.
Outcome GdbSession::Resume(Outcome::Action action, bool withSignal, std::string_view address) {
  if (!address.empty()) {
    const std::optional<std::uint32_t> eip = ParseHexNumber(address);
    if (!eip || !cpu_.WriteRegister(CpuRegister::kEip, *eip)) return Reply(kErrorArguments);
  }
  return {action, "", withSignal};
}

Outcome GdbSession::Continue(std::string_view arguments) {
  return Resume(Outcome::Action::kContinue, false, arguments);
}

Outcome GdbSession::ContinueWithSignal(std::string_view arguments) {
  const auto [signal, address] = SplitAt(arguments, ';');
  // The signal number is checked for form and then dropped. The outcome says only that the last
  // stop's signal is to be passed on, not which number the client named.
  if (!ParseHexNumber(signal)) return Reply(kErrorArguments);
  return Resume(Outcome::Action::kContinue, true, address);
}

Outcome GdbSession::Step(std::string_view arguments) { return Resume(Outcome::Action::kStep, false, arguments); }

Outcome GdbSession::StepWithSignal(std::string_view arguments) {
  const auto [signal, address] = SplitAt(arguments, ';');
  if (!ParseHexNumber(signal)) return Reply(kErrorArguments);
  return Resume(Outcome::Action::kStep, true, address);
}

// The points go before the detach is reported, since the processor then runs on with no client to
// answer a stop.
Outcome GdbSession::Detach(std::string_view) {
  RemoveAll();
  return {Outcome::Action::kDetach, kOk, false};
}

Outcome GdbSession::Kill(std::string_view) { return {Outcome::Action::kKill, "", false}; }

Outcome GdbSession::Okay(std::string_view) { return Reply(kOk); }

// Entries ending in ':' or ';' match as prefixes and pass on what follows; others must match the
// whole name. So "Cont;c" reaches ResumeActions as "c", while "Cont?x" matches nothing and gets
// the empty reply. A prefix must not be empty, as its last character is read.
Outcome GdbSession::Dispatch(std::string_view name, const Query* table, std::size_t count) {
  for (std::size_t i = 0; i < count; ++i) {
    const std::string_view prefix = table[i].prefix;
    const bool takesArguments = prefix.back() == ':' || prefix.back() == ';';
    if (takesArguments ? name.starts_with(prefix) : name == prefix) {
      return (this->*table[i].handler)(name.substr(prefix.size()));
    }
  }
  return Reply("");
}

Outcome GdbSession::GeneralQuery(std::string_view arguments) {
  // Supported and Attached are listed twice because they may come with or without arguments, and
  // an entry without ':' matches only the bare name.
  static constexpr Query kQueries[] = {
      {"Supported", &GdbSession::Supported},
      {"Supported:", &GdbSession::Supported},
      {"Attached", &GdbSession::Attached},
      {"Attached:", &GdbSession::Attached},
      {"C", &GdbSession::CurrentThread},
      {"fThreadInfo", &GdbSession::FirstThreadInfo},
      {"sThreadInfo", &GdbSession::NextThreadInfo},
      {"Xfer:features:read:", &GdbSession::ReadFeatures},
  };
  return Dispatch(arguments, kQueries, std::size(kQueries));
}

Outcome GdbSession::GeneralSet(std::string_view arguments) {
  static constexpr Query kSets[] = {{"StartNoAckMode", &GdbSession::StartNoAck}};
  return Dispatch(arguments, kSets, std::size(kSets));
}

Outcome GdbSession::Verbose(std::string_view arguments) {
  static constexpr Query kVerbs[] = {
      {"Cont?", &GdbSession::ContinueActions},
      {"Cont;", &GdbSession::ResumeActions},
      {"Kill;", &GdbSession::KillProcess},
  };
  return Dispatch(arguments, kVerbs, std::size(kVerbs));
}

Outcome GdbSession::Supported(std::string_view) { return Reply(kSupportedFeatures); }

// The image was running before the client came: leaving detaches, it does not kill.
Outcome GdbSession::Attached(std::string_view) { return Reply("1"); }
Outcome GdbSession::CurrentThread(std::string_view) { return Reply("QC1"); }
Outcome GdbSession::FirstThreadInfo(std::string_view) { return Reply("m1"); }
Outcome GdbSession::NextThreadInfo(std::string_view) { return Reply("l"); }

// "target.xml:OFFSET,LENGTH": 'm' and a part, or 'l' and the last part.
Outcome GdbSession::ReadFeatures(std::string_view arguments) {
  const std::string_view annex = kTargetDescriptionAnnex;
  if (!arguments.starts_with(annex)) return Reply(kErrorArguments);
  const auto range = ParseRange(arguments.substr(annex.size()));
  if (!range) return Reply(kErrorArguments);
  const std::string& document = TargetDescription();
  const auto [offset, length] = *range;
  // An offset equal to the size is allowed and yields a bare "l", the end of the document. A
  // larger one would wrap the subtraction below and make substr throw.
  if (offset > document.size()) return Reply(kErrorArguments);
  // The half-payload limit leaves ample room for the leading 'm' or 'l'.
  const std::size_t take = std::min<std::size_t>({length, document.size() - offset, kMaxReadLength});
  const bool last = offset + take >= document.size();
  return Reply((last ? "l" : "m") + document.substr(offset, take));
}

Outcome GdbSession::StartNoAck(std::string_view) {
  noAck_ = true;
  return Reply(kOk);
}

Outcome GdbSession::ContinueActions(std::string_view) { return Reply("vCont;c;C;s;S"); }

// "ACTION[:THREAD];ACTION[:THREAD]...": the board has one thread, so the
// first action meant for it (or for every thread) decides.
Outcome GdbSession::ResumeActions(std::string_view arguments) {
  std::string_view rest = arguments;
  while (!rest.empty()) {
    const auto [action, next] = SplitAt(rest, ';');
    rest = next;
    const auto [verb, thread] = SplitAt(action, ':');
    // An action for some other thread is passed over, not refused, so that a later one can still
    // decide.
    if (!thread.empty() && thread != "1" && thread != "-1" && thread != "0") continue;
    if (verb == "c") return Resume(Outcome::Action::kContinue, false, {});
    if (verb == "s") return Resume(Outcome::Action::kStep, false, {});
    // The size check makes a bare "C" or "S", which lacks its signal number, fall through to the
    // error.
    if (verb.size() > 1 && (verb.front() == 'C' || verb.front() == 'S')) {
      if (!ParseHexNumber(verb.substr(1))) return Reply(kErrorArguments);
      return Resume(verb.front() == 'C' ? Outcome::Action::kContinue : Outcome::Action::kStep, true, {});
    }
    return Reply(kErrorArguments);  // an action we did not offer
  }
  // Reached when the list is empty or each action named another thread.
  return Reply(kErrorArguments);
}

Outcome GdbSession::KillProcess(std::string_view) { return {Outcome::Action::kKill, kOk, false}; }

}  // namespace board::gdb
