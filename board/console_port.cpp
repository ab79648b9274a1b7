#include "board/console_port.h"

#include <memory>
#include <string_view>
#include <utility>

#include "board/board.h"

namespace board {

namespace {

constexpr std::uint8_t kUnreadable = 0xFF;  // a write-only or unused register reads like an open bus
constexpr int kBitsPerByte = 8;
static_assert(CONP_WRITE_BYTES == BlockAddressRegister::kBytes);

}  // namespace

ConsolePort::ConsolePort(Screen& screen, Keyboard& keyboard, Ram& ram, EventLoop& loop, IrqLine irq)
    : screen_(screen), keyboard_(keyboard), ram_(ram), loop_(loop), irq_(std::move(irq)) {
  {
    std::lock_guard<std::mutex> hold(lock_);
    Reset();
  }
  timer_ = loop_.AddTimer([this] { KeysChanged(); });
  // From here on a key pushed on any thread reaches the line through the loop.
  keyboard_.SetListener([this] { loop_.Arm(timer_, loop_.NowNanos()); });
}

ConsolePort::~ConsolePort() {
  keyboard_.SetListener({});  // waits for a push that is telling us
  loop_.Remove(timer_);       // waits for a KeysChanged() in progress
}

// Power-on values. The keys themselves are the keyboard's: whatever was
// typed before the port was attached waits for the guest.
void ConsolePort::Reset() {
  control_ = 0;  // no interrupt until the guest has a handler for it
  write_.Reset();
  writeError_ = CONP_OK;
  UpdateIrq();
}

// The one place that drives the line: high while the guest wants the
// interrupt and there is something for it to do (a key to take, or the news
// that none will come, so a guest asleep waiting for a key wakes at the end
// of input). The 8259 is edge triggered: a guest that leaves keys waiting
// gets no second edge for them, so it takes them all, or looks at the
// status before it sleeps again.
void ConsolePort::UpdateIrq() {
  const std::uint8_t causes = Status() & (CONP_STATUS_KEY | CONP_STATUS_ENDED);
  const bool level = (control_ & CONP_CONTROL_INPUT_IRQ) != 0 && causes != 0;
  if (level == irqLevel_) return;
  irqLevel_ = level;
  if (irq_) irq_(level);
}

std::uint8_t ConsolePort::Status() const {
  std::uint8_t status = 0;
  if (keyboard_.Available()) {
    status |= CONP_STATUS_KEY;
  } else if (keyboard_.Closed()) {
    status |= CONP_STATUS_ENDED;
  }
  if (irqLevel_) status |= CONP_STATUS_IRQ;
  return status;
}

std::uint16_t ConsolePort::TakeKey() {
  std::uint8_t key = 0;
  std::uint16_t word = 0;
  if (keyboard_.TryTake(key)) {
    word = static_cast<std::uint16_t>(CONP_KEYWORD_TAKEN | key);
  } else if (keyboard_.Closed()) {
    word = CONP_KEYWORD_ENDED;
  }
  UpdateIrq();  // the last key taken lowers the line
  return word;
}

std::uint8_t ConsolePort::Read8(std::uint16_t offset) {
  std::lock_guard<std::mutex> hold(lock_);
  // A guest that polls sees the line as the keys stand now, whether or not
  // the loop has got round to them.
  UpdateIrq();
  if (BlockAddressRegister::Covers(CONP_REG_WRITE, offset)) {
    return write_.Read(static_cast<std::uint16_t>(offset - CONP_REG_WRITE));
  }
  switch (offset) {
    case CONP_REG_STATUS: return Status();
    case CONP_REG_KEY: return static_cast<std::uint8_t>(TakeKey() & CONP_KEYWORD_KEY);
    case CONP_REG_CONTROL: return control_;
    case CONP_REG_IRQ_LINE: return CONP_IRQ_LINE;
    case CONP_REG_ID: return CONP_ID;
    case CONP_REG_VERSION: return CONP_VERSION;
    case CONP_REG_WRITE_ERROR: return writeError_;
    default: return kUnreadable;
  }
}

std::uint16_t ConsolePort::Read16(std::uint16_t offset) {
  if (offset == CONP_REG_KEY) {
    std::lock_guard<std::mutex> hold(lock_);
    return TakeKey();
  }
  const std::uint8_t low = Read8(offset);
  return static_cast<std::uint16_t>(low | (Read8(static_cast<std::uint16_t>(offset + 1)) << kBitsPerByte));
}

void ConsolePort::Write8(std::uint16_t offset, std::uint8_t value) {
  if (offset == CONP_REG_PUT) {
    const char byte = static_cast<char>(value);
    screen_.Write(std::string_view(&byte, 1));
    return;
  }
  std::lock_guard<std::mutex> hold(lock_);
  if (offset == CONP_REG_CONTROL) {
    // Enabling with a key waiting raises the line at once, as the guest
    // expects after it installed its handler.
    control_ = value & CONP_CONTROL_ALL;
    UpdateIrq();
    return;
  }
  if (!BlockAddressRegister::Covers(CONP_REG_WRITE, offset)) return;  // the others are read-only
  if (write_.Write(static_cast<std::uint16_t>(offset - CONP_REG_WRITE), value)) RunWrite();
}

// The text goes to the screen whole or not at all: a block or a text that
// is not wholly in RAM shows nothing, whatever its length or address.
void ConsolePort::RunWrite() {
  std::uint8_t* block = ram_.At(write_.Address(), CONP_WRITE_BLOCK_SIZE);
  if (block == nullptr) {
    writeError_ = CONP_ERR_ADDRESS;
    return;
  }
  const std::uint32_t length = BlockField(block + CONP_WRITE_LENGTH);
  const std::uint8_t* text = ram_.At(BlockField(block + CONP_WRITE_ADDRESS), length);
  if (text == nullptr) {
    writeError_ = CONP_ERR_ADDRESS;
  } else {
    screen_.Write(std::string_view(reinterpret_cast<const char*>(text), length));
    writeError_ = CONP_OK;
  }
  PutBlockField(block + CONP_WRITE_ERROR, writeError_);
}

void ConsolePort::KeysChanged() {
  std::lock_guard<std::mutex> hold(lock_);
  UpdateIrq();
}

ConsolePort* AttachConsolePort(Board& board) {
  PicPair& pic = board.Pic();
  auto port = std::make_unique<ConsolePort>(board.Display(), board.Keys(), board.Memory(), board.Loop(),
                                            [&pic](bool level) { pic.SetLine(CONP_IRQ_LINE, level); });
  ConsolePort* raw = port.get();
  board.Attach(std::move(port), CONP_BASE_PORT, CONP_PORT_COUNT);
  return raw;
}

}  // namespace board
