// The console port driven through the I/O bus as a guest drives it, with the
// typist pushing keys on the test's own thread (a host thread that is not
// the board's loop, as the board program's terminal is), and the port's line
// watched at the 8259: a transcript of what the guest saw, and the screen.
//
// The table covers: a byte and a block on the screen (NUL bytes and line
// ends as they are); hostile write blocks (text past the top of RAM, a
// length that wraps past 4 GiB, the block itself past RAM), which show
// nothing and leave the port working; keys in order, by byte and by word,
// and an empty queue; input that ends behind its last key; the interrupt:
// never while disabled, at once when enabled over a waiting key, from a key
// pushed later (through the loop, with no register touched), at the end of
// input, down when the last key is taken or the interrupt disabled, and no
// second edge for a key that arrives while the line is still up.
#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <string_view>

#include "board/clock.h"
#include "board/console_port.h"
#include "board/console_port_regs.h"
#include "board/event_loop.h"
#include "board/io_bus.h"
#include "board/keyboard.h"
#include "board/pic.h"
#include "board/ram.h"
#include "board/screen.h"
#include "tests/board_core/guest_ram.h"
#include "tests/eventually.h"

namespace {

using testwait::Eventually;

// Where the guest keeps things in its RAM.
constexpr std::uint32_t kBlockAt = 0x1000;
constexpr std::uint32_t kTextAt = 0x2000;
constexpr std::uint32_t kRamMb = 1;
constexpr std::uint32_t kAllOnes = 0xFFFFFFFF;
constexpr std::uint8_t kEndOfInterrupt = 0x20;  // OCW2: non-specific
constexpr std::uint16_t kLineBit = 1u << CONP_IRQ_LINE;
constexpr std::uint16_t kMasterMaskPort = board::PicPair::kMasterBase + 1;  // OCW1

std::string Hex(unsigned value, int digits) {
  char text[16];
  std::snprintf(text, sizeof text, "%0*X", digits, value);
  return text;
}

// The guest's side of the port and the typist's keyboard. Each look the
// guest takes goes into a transcript, one word each.
class Guest : public boardtest::GuestRam {
 public:
  Guest(board::Ram& ram, board::IoBus& bus, board::PicPair& pic, board::Keyboard& keys)
      : GuestRam(ram), bus_(bus), pic_(pic), keys_(keys) {}

  // --- The typist ---
  void Push(std::string_view keys) { keys_.Push(keys); }
  void CloseInput() { keys_.Close(); }

  // --- The guest ---
  void Put(char c) { bus_.Write8(Port(CONP_REG_PUT), static_cast<std::uint8_t>(c)); }
  void Control(std::uint8_t bits) { bus_.Write8(Port(CONP_REG_CONTROL), bits); }
  void Status() {
    const std::uint8_t status = bus_.Read8(Port(CONP_REG_STATUS));
    std::string names;
    if (status & CONP_STATUS_KEY) names += "key,";
    if (status & CONP_STATUS_ENDED) names += "ended,";
    if (status & CONP_STATUS_IRQ) names += "irq,";
    if (names.empty()) names = "-,";
    Note("status:" + names.substr(0, names.size() - 1));
  }
  void TakeWord() { Note("word:" + Hex(bus_.Read16(Port(CONP_REG_KEY)), 4)); }
  void TakeByte() { Note("byte:" + Hex(bus_.Read8(Port(CONP_REG_KEY)), 2)); }
  void Register(std::uint16_t offset) { Note(Hex(bus_.Read8(Port(offset)), 2)); }

  // A text at address, shown by a block at blockAt; notes the block's error
  // field ("-" for a block not wholly in RAM) and the error register.
  void Write(std::uint32_t address, std::string_view text, std::uint32_t length, std::uint32_t blockAt = kBlockAt) {
    PutBytes(address, text);
    Put32(blockAt + CONP_WRITE_ADDRESS, address);
    Put32(blockAt + CONP_WRITE_LENGTH, length);
    Put32(blockAt + CONP_WRITE_ERROR, CONP_ERR_NOT_RUN);
    // As a 32-bit OUT reaches the register: low byte first.
    for (unsigned i = 0; i < CONP_WRITE_BYTES; ++i) {
      bus_.Write8(Port(CONP_REG_WRITE + i), static_cast<std::uint8_t>(blockAt >> (kBitsPerByte * i)));
    }
    const bool blockInRam = blockAt <= ram_.Size() - CONP_WRITE_BLOCK_SIZE;
    Note("write:" + (blockInRam ? Hex(Get32(blockAt + CONP_WRITE_ERROR), 2) : "-") + "/" +
         Hex(bus_.Read8(Port(CONP_REG_WRITE_ERROR)), 2));
  }
  void Write(std::string_view text) { Write(kTextAt, text, static_cast<std::uint32_t>(text.size())); }

  // --- The 8259 ---
  // Whether the port's line rose since the last look: a request latched on
  // its line, which the look acknowledges and ends, so the next edge shows.
  void Edge() { Note(TakeEdge() ? "edge" : "no-edge"); }
  // The same, for a line that rises on the board's loop in its own time.
  void AwaitEdge() { Note(Eventually([this] { return RequestLatched(); }) && TakeEdge() ? "edge" : "no-edge"); }

  [[nodiscard]] const std::string& Transcript() const { return transcript_; }

 private:
  static std::uint16_t Port(std::uint32_t offset) { return static_cast<std::uint16_t>(CONP_BASE_PORT + offset); }
  void Note(const std::string& word) { transcript_ += (transcript_.empty() ? "" : " ") + word; }

  [[nodiscard]] bool RequestLatched() const { return (pic_.Requests() & kLineBit) != 0; }
  bool TakeEdge() {
    if (!RequestLatched()) return false;
    (void)pic_.Acknowledge();
    bus_.Write8(board::PicPair::kMasterBase, kEndOfInterrupt);
    return true;
  }

  board::IoBus& bus_;
  board::PicPair& pic_;
  board::Keyboard& keys_;
  std::string transcript_;
};

struct ConsoleCase {
  std::string name;
  std::function<void(Guest&)> script;
  std::string transcript;
  std::string screen = "";
};
std::ostream& operator<<(std::ostream& out, const ConsoleCase& c) { return out << c.name; }

// The board's parts the port stands on, the port on the bus beside the 8259s.
class ConsolePortTest : public testing::TestWithParam<ConsoleCase> {
 protected:
  ConsolePortTest() {
    screen_.SetSink([](std::string_view) {});
    screen_.StartCapture();
    bus_.Map(board::PicPair::kMasterBase, board::PicPair::kPortCount, &pic_.MasterPorts());
    bus_.Map(CONP_BASE_PORT, CONP_PORT_COUNT, &port_);
    // As a kernel that takes the port's interrupt does: the line is masked at power-on.
    bus_.Write8(kMasterMaskPort, static_cast<std::uint8_t>(pic_.MasterMask() & ~kLineBit));
  }

  board::Clock clock_;
  board::EventLoop loop_{clock_};
  board::IoBus bus_;
  board::PicPair pic_;
  board::Ram ram_{kRamMb};
  board::Screen screen_;
  board::Keyboard keys_;
  board::ConsolePort port_{screen_, keys_, ram_, loop_,
                           [this](bool level) { pic_.SetLine(CONP_IRQ_LINE, level); }};
  Guest guest_{ram_, bus_, pic_, keys_};
};

TEST_P(ConsolePortTest, guest_sees_what_it_should_and_the_screen_shows_what_it_wrote) {
  GetParam().script(guest_);
  EXPECT_EQ(guest_.Transcript(), GetParam().transcript);
  EXPECT_EQ(screen_.Captured(), GetParam().screen);
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Cases, ConsolePortTest,
    testing::Values(
        // --- identity ---
        ConsoleCase{"names_itself_and_its_line_and_ignores_writes_to_read_only_registers",
                    [](Guest& g) {
                      g.Register(CONP_REG_ID);
                      g.Register(CONP_REG_VERSION);
                      g.Register(CONP_REG_IRQ_LINE);
                      g.Register(CONP_REG_CONTROL);  // interrupt off at power-on
                      g.Register(CONP_REG_PUT);      // write-only: an open bus
                    },
                    "C5 01 01 00 FF"},
        // --- output ---
        ConsoleCase{"byte_then_block_shown_as_they_are",
                    [](Guest& g) {
                      g.Put('>');
                      g.Write("a\0b\r\n"s);
                      g.Put('\n');
                    },
                    "write:00/00", ">a\0b\r\n\n"s},
        ConsoleCase{"empty_block_shows_nothing", [](Guest& g) { g.Write(""); }, "write:00/00"},
        ConsoleCase{"text_running_past_the_top_of_ram_shows_nothing",
                    [](Guest& g) { g.Write(g.RamSize() - 2, "xy", 3); }, "write:01/01"},
        ConsoleCase{"length_that_wraps_past_4_gib_shows_nothing",
                    [](Guest& g) { g.Write(kTextAt, "xy", kAllOnes); }, "write:01/01"},
        ConsoleCase{"block_past_ram_shows_nothing_and_the_next_block_works",
                    [](Guest& g) {
                      g.Write(kTextAt, "no", 2, g.RamSize() - CONP_WRITE_BLOCK_SIZE + 1);
                      g.Write(kTextAt, "ok", 2, kAllOnes);
                      g.Write("ok");
                    },
                    "write:-/01 write:-/01 write:00/00", "ok"},
        // --- input ---
        ConsoleCase{"keys_taken_in_order_by_word_and_by_byte",
                    [](Guest& g) {
                      g.Status();
                      g.Push("x\xE0");
                      g.Status();
                      g.TakeWord();
                      g.TakeByte();
                      g.Status();
                      g.TakeWord();
                      g.TakeByte();
                    },
                    "status:- status:key word:0178 byte:E0 status:- word:0000 byte:00"},
        ConsoleCase{"input_ends_behind_its_last_key",
                    [](Guest& g) {
                      g.Push("z");
                      g.CloseInput();
                      g.Status();
                      g.TakeWord();
                      g.Status();
                      g.TakeWord();
                    },
                    "status:key word:017A status:ended word:0200"},
        // --- interrupt ---
        ConsoleCase{"no_interrupt_while_disabled_then_at_once_when_enabled_over_a_waiting_key",
                    [](Guest& g) {
                      g.Push("k");
                      g.Status();
                      g.Edge();
                      g.Control(CONP_CONTROL_INPUT_IRQ);
                      g.Edge();
                      g.Status();
                      g.TakeWord();
                      g.Status();
                    },
                    "status:key no-edge edge status:key,irq word:016B status:-"},
        ConsoleCase{"key_pushed_later_raises_the_line_through_the_loop",
                    [](Guest& g) {
                      g.Control(CONP_CONTROL_INPUT_IRQ);
                      g.Edge();
                      g.Push("q");
                      g.AwaitEdge();  // no register touched meanwhile
                      g.Status();
                      g.TakeByte();
                      g.Status();
                    },
                    "no-edge edge status:key,irq byte:71 status:-"},
        ConsoleCase{"line_stays_up_until_the_last_key_is_taken",
                    [](Guest& g) {
                      g.Control(CONP_CONTROL_INPUT_IRQ);
                      g.Push("a");
                      g.AwaitEdge();
                      g.Push("b");  // the line is up already: no new edge
                      g.Edge();
                      g.TakeByte();
                      g.Status();
                      g.TakeByte();
                      g.Push("c");  // the take lowered the line: a new edge, with no look in between
                      g.AwaitEdge();
                    },
                    "edge no-edge byte:61 status:key,irq byte:62 edge"},
        ConsoleCase{"end_of_input_interrupts_a_guest_waiting_for_a_key",
                    [](Guest& g) {
                      g.Control(CONP_CONTROL_INPUT_IRQ);
                      g.CloseInput();
                      g.AwaitEdge();
                      g.Status();
                      g.TakeWord();
                    },
                    "edge status:ended,irq word:0200"},
        ConsoleCase{"disabling_lowers_the_line_and_enabling_again_raises_it_anew",
                    [](Guest& g) {
                      g.Push("d");
                      g.Control(CONP_CONTROL_INPUT_IRQ);
                      g.Edge();
                      g.Control(0);  // lowers the line, with no look in between
                      g.Control(CONP_CONTROL_INPUT_IRQ);
                      g.Edge();
                      g.Control(0);
                      g.Status();
                    },
                    "edge edge status:key"}),
    testing::PrintToStringParamName());

}  // namespace
