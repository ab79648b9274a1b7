#include "board/cpu_engine_faults.h"

#include <unicorn/unicorn.h>

#include <array>
#include <cstring>
#include <optional>
#include <vector>

#include "board/x86_arch.h"

namespace board {
namespace {

// The scratch engine's one page: code at 0, the flat GDT above it, the stack
// at the top.
constexpr std::uint32_t kPageSize = 0x1000;
constexpr std::uint32_t kGdtAddress = 0x800;
constexpr std::uint32_t kStackTop = 0xF00;
constexpr std::uint16_t kCodeSelector = 0x08;
constexpr std::uint16_t kDataSelector = 0x10;
constexpr std::array<std::uint64_t, 3> kGdt = {0, x86::kFlatCodeDescriptor, x86::kFlatDataDescriptor};

// "mov ax, selector; mov ds, ax; hlt": a selector beyond the GDT's limit is
// a #GP whose error code is the selector.
constexpr std::uint8_t kOperandSize = 0x66;
constexpr std::uint8_t kMovAxImmediate = 0xB8;
constexpr std::uint8_t kMovSegment = 0x8E;
constexpr std::uint8_t kModRmDsFromAx = 0xD8;
// Three selectors past the GDT, told apart from each other and from 0.
constexpr std::array<std::uint16_t, 3> kProbeSelectors = {0x58, 0x60, 0x68};

using Snapshot = std::vector<std::uint8_t>;

std::uint32_t WordAt(const Snapshot& bytes, std::size_t at) {
  std::uint32_t value = 0;
  std::memcpy(&value, bytes.data() + at, sizeof value);
  return value;
}

// The offsets (of 32-bit fields) where every snapshot holds its expected value.
std::vector<std::size_t> FieldsHolding(const std::vector<std::pair<const Snapshot*, std::uint32_t>>& wanted) {
  std::vector<std::size_t> found;
  const std::size_t size = wanted.front().first->size();
  for (std::size_t at = 0; at + sizeof(std::uint32_t) <= size; at += sizeof(std::uint32_t)) {
    bool all = true;
    for (const auto& [snapshot, value] : wanted) all = all && WordAt(*snapshot, at) == value;
    if (all) found.push_back(at);
  }
  return found;
}

// A small engine of its own on which faults can be raised at will.
class Probe {
 public:
  Probe() {
    if (uc_open(UC_ARCH_X86, UC_MODE_32, &uc_) != UC_ERR_OK) {
      uc_ = nullptr;
      return;
    }
    ready_ = Prepare();
  }
  ~Probe() {
    if (context_ != nullptr) uc_context_free(context_);
    if (uc_ != nullptr) uc_close(uc_);
  }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;

  [[nodiscard]] bool Ready() const { return ready_; }
  [[nodiscard]] uc_struct* Engine() const { return uc_; }

  // Loads DS with selector; the vector the engine reported, if any.
  std::optional<std::uint32_t> LoadDs(std::uint16_t selector) {
    const std::uint8_t code[] = {kOperandSize, kMovAxImmediate, static_cast<std::uint8_t>(selector),
                                 static_cast<std::uint8_t>(selector >> 8), kMovSegment, kModRmDsFromAx,
                                 x86::kOpcodeHlt};
    std::uint32_t esp = kStackTop;
    vector_.reset();
    if (uc_mem_write(uc_, 0, code, sizeof code) != UC_ERR_OK || uc_ctl_remove_cache(uc_, 0, kPageSize) != UC_ERR_OK ||
        uc_reg_write(uc_, UC_X86_REG_ESP, &esp) != UC_ERR_OK || uc_emu_start(uc_, 0, 0, 0, 0) != UC_ERR_OK) {
      return std::nullopt;
    }
    return vector_;
  }

  Snapshot Save() {
    Snapshot bytes(uc_context_size(uc_));
    if (uc_context_save(uc_, context_) == UC_ERR_OK) std::memcpy(bytes.data(), context_, bytes.size());
    return bytes;
  }

  bool Restore(const Snapshot& bytes) {
    std::memcpy(context_, bytes.data(), bytes.size());
    return uc_context_restore(uc_, context_) == UC_ERR_OK;
  }

 private:
  bool Prepare() {
    uc_hook hook;
    if (uc_mem_map(uc_, 0, kPageSize, UC_PROT_ALL) != UC_ERR_OK ||
        uc_mem_write(uc_, kGdtAddress, kGdt.data(), sizeof kGdt) != UC_ERR_OK ||
        uc_hook_add(uc_, &hook, UC_HOOK_INTR, reinterpret_cast<void*>(&Probe::Reported), this, 1, 0) != UC_ERR_OK ||
        uc_ctl_exits_enable(uc_) != UC_ERR_OK || uc_context_alloc(uc_, &context_) != UC_ERR_OK) {
      return false;
    }
    uc_x86_mmr gdtr{};
    gdtr.base = kGdtAddress;
    gdtr.limit = sizeof kGdt - 1;
    std::uint32_t code = kCodeSelector;
    std::uint32_t data = kDataSelector;
    return uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr) == UC_ERR_OK &&
           uc_reg_write(uc_, UC_X86_REG_CS, &code) == UC_ERR_OK &&
           uc_reg_write(uc_, UC_X86_REG_SS, &data) == UC_ERR_OK &&
           uc_reg_write(uc_, UC_X86_REG_DS, &data) == UC_ERR_OK;
  }

  static void Reported(uc_engine* uc, std::uint32_t vector, void* self) {
    static_cast<Probe*>(self)->vector_ = vector;
    uc_emu_stop(uc);
  }

  uc_struct* uc_ = nullptr;
  uc_context* context_ = nullptr;
  bool ready_ = false;
  std::optional<std::uint32_t> vector_;
};

// Where the engine keeps an error code and its fault history: raises three
// #GPs with distinct selectors, clearing the history before the third.
struct Places {
  std::size_t errorCodeAt;
  std::size_t historyAt;
  std::uint32_t historyCleared;  // the value before any fault
};

std::optional<Places> FindPlaces() {
  Probe probe;
  if (!probe.Ready()) return std::nullopt;
  const Snapshot fresh = probe.Save();
  if (probe.LoadDs(kProbeSelectors[0]) != x86::kGeneralProtection) return std::nullopt;
  const Snapshot first = probe.Save();
  // The second fault finds the first in the history: a double fault, error code 0.
  if (probe.LoadDs(kProbeSelectors[1]) != x86::kDoubleFault) return std::nullopt;
  const Snapshot second = probe.Save();

  const std::vector<std::size_t> history =
      FieldsHolding({{&first, x86::kGeneralProtection}, {&second, x86::kDoubleFault}});
  if (history.size() != 1) return std::nullopt;
  Places places{0, history.front(), WordAt(fresh, history.front())};

  Snapshot cleared = second;
  std::memcpy(cleared.data() + places.historyAt, &places.historyCleared, sizeof places.historyCleared);
  if (!probe.Restore(cleared)) return std::nullopt;
  if (probe.LoadDs(kProbeSelectors[2]) != x86::kGeneralProtection) return std::nullopt;
  const Snapshot third = probe.Save();

  const std::vector<std::size_t> errorCode =
      FieldsHolding({{&first, kProbeSelectors[0]}, {&second, 0}, {&third, kProbeSelectors[2]}});
  if (errorCode.size() != 1) return std::nullopt;
  places.errorCodeAt = errorCode.front();
  return places;
}

}  // namespace

const EngineFaultState& EngineFaultState::Instance() {
  static const EngineFaultState state;
  return state;
}

EngineFaultState::EngineFaultState() {
  const std::optional<Places> places = FindPlaces();
  if (!places) return;
  known_ = true;
  errorCodeAt_ = places->errorCodeAt;
  historyAt_ = places->historyAt;
  historyCleared_ = places->historyCleared;
}

std::uint32_t EngineFaultState::TakeErrorCode(uc_struct* uc) const {
  if (!known_) return 0;
  uc_context* context = nullptr;
  if (uc_context_alloc(uc, &context) != UC_ERR_OK) return 0;
  std::uint32_t errorCode = 0;
  if (uc_context_save(uc, context) == UC_ERR_OK) {
    auto* bytes = reinterpret_cast<std::uint8_t*>(context);
    std::memcpy(&errorCode, bytes + errorCodeAt_, sizeof errorCode);
    std::memcpy(bytes + historyAt_, &historyCleared_, sizeof historyCleared_);
    (void)uc_context_restore(uc, context);
  }
  uc_context_free(context);
  return errorCode;
}

}  // namespace board
