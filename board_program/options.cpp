/*
 * Turns argv into one ProgramOptions, or into an exit code when the program should end at once.
 * CLI11 stores plain values straight into the options, while the --nic and --power-cut texts are
 * held as strings and taken apart by hand once its parse has succeeded. Rules that tie several
 * options together come last, since they need the final values. Each refusal prints its reason on
 * standard error and returns no options, with a code that depends on whether --try was given. What
 * needs the drive, a serial line or a socket is left to main.
 */
#include "board_program/options.h"

#include <CLI/CLI.hpp>

#include <cstdio>
#include <cstdlib>
#include <map>
#include <string_view>

#include "board/board_config.h"

namespace board_program {
namespace {

// The length test comes first, so a MAC cut short fails here rather than in the caller; "7A" gives
// 0x7A, while "7" and "7G" are refused.
bool ParseHexByte(std::string_view text, std::uint8_t* value) {
  if (text.size() != 2) return false;
  char* end = nullptr;
  const std::string digits(text);
  const unsigned long parsed = std::strtoul(digits.c_str(), &end, 16);
  // strtoul stops at the first character it can't use, so an end short of two characters means the
  // pair was not wholly a number.
  if (end != digits.c_str() + 2) return false;
  *value = static_cast<std::uint8_t>(parsed);
  return true;
}

// Eats the text from the front: a separator before each pair but the first, then the pair.
// Separators are checked one at a time, so "00:40-05.41:7A:01" passes too. On failure mac may
// already hold the leading bytes, so callers should pass a scratch value, as ParseNicOption does.
bool ParseMac(std::string_view text, std::array<std::uint8_t, 6>* mac) {
  for (std::size_t i = 0; i < mac->size(); ++i) {
    if (i > 0) {
      if (text.empty() || std::string_view(":-.").find(text.front()) == std::string_view::npos) return false;
      text.remove_prefix(1);
    }
    if (!ParseHexByte(text.substr(0, 2), &(*mac)[i])) return false;
    // Can't run past the end: ParseHexByte has just accepted exactly two characters.
    text.remove_prefix(2);
  }
  // Anything left after the sixth pair, such as a seventh, makes the whole address invalid.
  return text.empty();
}

constexpr char kDescription[] =
    "MR417-K board simulator: powers the board on, runs the boot loader on it and\n"
    "starts the firmware it chooses. The screen is this terminal; keys typed here\n"
    "are the board's keyboard. Each reset of the board powers it on again, until\n"
    "--boots power-ons have run or the board stops another way.";

// Help text kept by hand. The LINE forms are parsed by board::ParseLineSetting, not here, and the
// exit codes repeat the constants of options.h as plain digits, so a change to either must be made
// here as well.
constexpr char kFooter[] =
    "Serial line LINE (--com1, --com2):\n"
    "  none                              an idle line (default)\n"
    "  pty[:LINK][,nowait]               a new pseudo-terminal, LINK a symlink to it\n"
    "  unix:PATH[,server][,nowait]       a Unix socket, connected to or listened on\n"
    "  tcp:HOST:PORT[,server][,nowait]   a TCP socket\n"
    "  fd:N                              an inherited descriptor\n"
    "  then optionally ,log=FILE (copy of what the board sends) and ,strict (overruns\n"
    "  as on the chip: for slow lines; at 115200 on a busy host it loses bytes). A\n"
    "  server waits for its client, and a pty for someone to open it, before the\n"
    "  first power-on unless nowait is given.\n"
    "  Line faults, each direction on its own: ,errors=RATE (a byte arrives with one\n"
    "  bit flipped, e.g. 1e-4), ,loss=RATE (a byte is lost), ,dead=AT+FOR (a pulled\n"
    "  cable: nothing passes either way from AT for FOR seconds of board time after\n"
    "  each power-on; may repeat), ,seed=N (the same seed gives the same faults).\n"
    "  A pty's adapter that comes and goes with the board's power: ,unplug=AT+FOR\n"
    "  removes LINK and closes the pty AT seconds of board time after each reset\n"
    "  (a terminal on it reads a hang-up), makes a new pty at LINK FOR seconds\n"
    "  later and only then starts the next power-on (without nowait, once a\n"
    "  terminal has opened it again).\n"
    "\n"
    "Example, with the host tool on the other end of COM1:\n"
    "  mr417-board --com1 unix:/tmp/com1,server --time-scale 1\n"
    "\n"
    "Debugging the started firmware (see the README):\n"
    "  mr417-board --gdb tcp:127.0.0.1:1234 --gdb-wait\n"
    "  gdb firmware.exe -ex 'target remote 127.0.0.1:1234'\n"
    "\n"
    "Does an image boot and confirm its start (exit 0 yes, 1 no with the reason, 2 usage):\n"
    "  mr417-board --try firmware.exe --timeout 20 --time-scale 10 --json\n"
    "\n"
    "Exit codes: 0 the firmware was started (or --boots ran out), 3 the loader\n"
    "stopped without starting a firmware, 4 an unhandled processor fault,\n"
    "64 bad command line, 66 drive folder unusable, 69 serial line unavailable.";

}  // namespace

// Builds the adapter in a local and assigns it at the end, so a refused text leaves *nic as it
// was. "none" is a success that empties it, which is why the result can't be read from *nic alone.
bool ParseNicOption(const std::string& text, std::optional<NicOption>* nic) {
  if (text == "none") {
    nic->reset();
    return true;
  }
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || comma == 0) return false;
  const std::string base = text.substr(0, comma);
  char* end = nullptr;
  const unsigned long port = std::strtoul(base.c_str(), &end, 16);
  // The whole base must be consumed: "300" and "0x300" both give 0x300, "300h" is refused. The
  // upper bound leaves 32 ports from the base, 0xFFE0 to 0xFFFF, and also catches an overflowing
  // number, which strtoul returns as its maximum. It must precede the cast to 16 bits, which would
  // wrap.
  if (*end != '\0' || port == 0 || port > 0xFFE0) return false;
  NicOption option;
  option.ioBase = static_cast<std::uint16_t>(port);
  std::string_view mac = std::string_view(text).substr(comma + 1);
  constexpr std::string_view kFault = ",fault";
  // The suffix is cut off before the MAC is parsed, because ParseMac accepts no trailing text. The
  // size test keeps the subtraction from wrapping on a short text.
  if (mac.size() > kFault.size() && mac.substr(mac.size() - kFault.size()) == kFault) {
    option.faulty = true;
    mac.remove_suffix(kFault.size());
  }
  if (!ParseMac(mac, &option.mac)) return false;
  *nic = option;
  return true;
}

// Traced on "120,torn,seed=7": number is "120", rest is "torn,seed=7", next is 4, so kind is
// "torn" and the digits are "7". Without a second comma, next is npos, kind takes all of rest and
// the seed stays 0.
bool ParsePowerCutOption(const std::string& text, board::PowerCutPlan* plan) {
  const std::size_t comma = text.find(',');
  if (comma == std::string::npos || comma == 0) return false;
  const std::string number = text.substr(0, comma);
  char* end = nullptr;
  const unsigned long long point = std::strtoull(number.c_str(), &end, 10);
  // strtoull accepts a sign and would turn "-1" into the largest value, so signs are refused by
  // looking at the text. front() is valid because a comma at position 0 was refused above.
  if (*end != '\0' || point == 0 || number.front() == '-' || number.front() == '+') return false;
  std::string_view rest = std::string_view(text).substr(comma + 1);
  const std::size_t next = rest.find(',');
  const std::string_view kind = rest.substr(0, next);
  if (kind != "before" && kind != "torn") return false;
  std::uint64_t seed = 0;
  if (next != std::string_view::npos) {
    constexpr std::string_view kSeed = "seed=";
    const std::string_view option = rest.substr(next + 1);
    if (option.substr(0, kSeed.size()) != kSeed || option.size() == kSeed.size()) return false;
    const std::string digits(option.substr(kSeed.size()));
    // Base 0 lets the prefix choose the radix: "16" and "0x10" are both sixteen, and "010" is
    // eight.
    seed = std::strtoull(digits.c_str(), &end, 0);
    if (*end != '\0' || digits.front() == '-') return false;
  }
  // Written only once the whole text is accepted, and listPath is left alone: --list-writes may
  // already have stored its path in this same plan.
  plan->point = point;
  plan->torn = kind == "torn";
  plan->seed = seed;
  return true;
}

ParseResult ParseProgramOptions(int argc, char** argv) {
  // --try promises its caller 2 for a bad command line, whatever is wrong with it.
  int usage = kExitUsage;
  // Scans the raw arguments before CLI11 sees them, because its parse can throw before it reaches
  // --try.
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "--try" || arg.starts_with("--try=")) usage = kExitTryUsage;
  }
  ProgramOptions options;
  // Must precede the --time-scale option below, which captures the current value as the default
  // shown in the help.
  options.timeScale = board::DefaultTimeScale();  // MR417_TIME_SCALE, else 1
  CLI::App app(kDescription, "mr417-board");
  app.footer(kFooter);
  // Applies to options added after it, so it has to stay ahead of the first add_option.
  app.option_defaults()->always_capture_default();

  app.add_option("--drive", options.driveDir,
                 "Host folder that is the board's drive C: (LOADER.CFG, config.dat, RIZEZU1.BIN, ...).\n"
                 "Default: ./mr417-demo-drive, created with a good test firmware in both slots.")
      ->type_name("DIR");
  // Stored unchecked; main parses the line settings when it opens them, so a malformed LINE is
  // reported there.
  app.add_option("--com1", options.com1, "What COM1 is wired to: the host PC's line (LINE below)")->type_name("LINE");
  app.add_option("--com2", options.com2, "What COM2 is wired to (LINE below)")->type_name("LINE");
  // At 4095 MB the size in bytes is 4293918720, still within 32 bits; 4096 MB would be exactly
  // 2^32.
  app.add_option("--ram", options.ramMb, "Installed RAM in MB")->check(CLI::Range(4, 4095))->type_name("MB");
  std::string nicText = "0x300,00:40:05:41:7A:01";
  app.add_option("--nic", nicText,
                 "Network adapter: BASE,MAC (e.g. 0x300,00:40:05:41:7A:01) or 'none'.\n"
                 "The loader finds it at 0x200-0x280, 0x2C0, 0x300-0x360. BASE,MAC,fault is a\n"
                 "broken adapter: reading its address faults the processor (menu fault drill).")
      ->type_name("BASE,MAC");
  app.add_option("--kernel-port", options.kernelPort, "Serial port the kernel keeps for itself (0 none, 1 COM1, 2 COM2)")
      ->check(CLI::Range(0, 2))
      ->type_name("N");
  const std::map<std::string, LoaderMode> loaderModes{
      {"auto", LoaderMode::kAuto}, {"image", LoaderMode::kImage}, {"native", LoaderMode::kNative}};
  // The transformer swaps the word for its enumerator before it is stored, ignoring case.
  // default_str sets what the help shows; the variable itself keeps kAuto.
  app.add_option("--loader", options.loaderMode,
                 "Where the loader runs: 'image' starts C:\\Loader.exe on the board's processor, as\n"
                 "the real board does; 'native' runs the loader built into this program on the host's\n"
                 "threads (for debugging it with host tools). 'auto': image when the drive holds a\n"
                 "loader file (Loader.exe, or the Loader.new an interrupted update left), else native.")
      ->transform(CLI::CheckedTransformer(loaderModes, CLI::ignore_case))
      ->default_str("auto")
      ->type_name("MODE");
  app.add_option("--boots", options.boots, "Power-ons to run before the program exits")
      ->check(CLI::Range(1, 1000000))
      ->type_name("N");
  app.add_option("--time-scale", options.timeScale, "Board time runs this many times faster than real time")
      ->check(CLI::Range(0.01, 10000.0))
      ->type_name("F");
  app.add_option("--keys", options.keys, "Keys typed on the board's keyboard at the first power-on (\\e is ESC, \\n Enter)")
      ->type_name("TEXT");
  app.add_option("--events", options.eventsPath,
                 "Append one JSON object per line for each board event (power-on, reset, beep,\n"
                 "hand-over, firmware output and confirmation, loader stop) to this file")
      ->type_name("FILE");

  std::string powerCutText;
  app.add_option("--power-cut", powerCutText,
                 "Cut the power at write point N of drive C: (counted through the run from 1:\n"
                 "every create or truncate, bytes reaching the folder, remove, rename): 'before'\n"
                 "lands nothing of it, 'torn' lands a prefix of its bytes whose length the seed\n"
                 "chooses (a point without bytes is done). The next power-on follows as after a reset.")
      ->type_name("N,before|torn[,seed=S]");
  app.add_option("--list-writes", options.writePoints.listPath,
                 "Write one line per write point of drive C: to this file: 'N KIND BYTES NAME'")
      ->type_name("FILE");

  app.add_option("--gdb", options.gdb,
                 "Serve the debugger's remote protocol on this socket (tcp:HOST:PORT, e.g.\n"
                 "tcp:127.0.0.1:1234; port 0 picks a free one, printed on standard error). Each\n"
                 "power-on takes its own client; a board reset ends the client's session.")
      ->type_name("tcp:HOST:PORT");
  app.add_flag("--gdb-wait", options.gdbWait,
               "With --gdb: the processor waits before the started image's first instruction\n"
               "until a client connects and continues it (again at every power-on)");
  app.add_option("--try", options.tryImage,
                 "Boot IMAGE once (sealed on the fly when it is not) on a scratch copy of a drive,\n"
                 "nobody at COM1, and exit 0 when the firmware confirms its start, 1 when it does\n"
                 "not (the reason is printed), 2 on bad usage. --drive is never written; --events\n"
                 "gets the boot's events.")
      ->type_name("IMAGE");
  app.add_option("--timeout", options.tryTimeoutSeconds,
                 "With --try: board seconds the firmware has, from power-on, to confirm its start")
      ->check(CLI::Range(0.1, 86400.0))
      ->type_name("S");
  app.add_flag("--json", options.tryJson,
               "With --try: print the verdict as one JSON object (verdict, reason, board times\n"
               "of hand-over and confirmation, the firmware's screen output, beeps, resets)");

  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& error) {
    // --help arrives here as well, as an exception with code 0. exit() prints the help or the
    // error, and CLI11's own nonzero codes are replaced by this program's usage code.
    const int code = app.exit(error);
    return {std::nullopt, code == 0 ? 0 : usage};
  }
  // Runs without --nic too: nicText then still holds its default, so the standard adapter takes
  // the same path as a typed one.
  if (!ParseNicOption(nicText, &options.nic)) {
    std::fprintf(stderr, "mr417-board: --nic wants BASE,MAC (like 0x300,00:40:05:41:7A:01) or none, not '%s'\n",
                 nicText.c_str());
    return {std::nullopt, usage};
  }
  if (!powerCutText.empty() && !ParsePowerCutOption(powerCutText, &options.writePoints)) {
    std::fprintf(stderr, "mr417-board: --power-cut wants N,before or N,torn (optionally ,seed=S), not '%s'\n",
                 powerCutText.c_str());
    return {std::nullopt, usage};
  }
  // Listing alone needs the counting too; main arms the write points only when this is set.
  options.countWrites = !powerCutText.empty() || !options.writePoints.listPath.empty();
  // --timeout is judged by its presence, since "--timeout 20" equals the default and the value
  // could not show that it was given.
  const bool tryOnly = app.count("--timeout") > 0 || options.tryJson;
  if (options.tryImage.empty() && tryOnly) {
    std::fprintf(stderr, "mr417-board: --timeout and --json go with --try\n");
    return {std::nullopt, usage};
  }
  if (options.gdbWait && options.gdb.empty()) {
    std::fprintf(stderr, "mr417-board: --gdb-wait goes with --gdb\n");
    return {std::nullopt, usage};
  }
  // These compare values with their defaults, so a redundant "--com1 none" or "--boots 1" beside
  // --try is accepted.
  if (!options.tryImage.empty() && (!options.gdb.empty() || options.com1 != "none" || options.boots != 1 ||
                                    !options.keys.empty() || options.countWrites)) {
    std::fprintf(stderr, "mr417-board: --try runs the board alone: no --gdb, --com1, --boots, --keys or power cuts\n");
    return {std::nullopt, usage};
  }
  // driveDir may still be empty, loaderMode still kAuto and gdbListener still null; main fills
  // them in for an ordinary run, after it has branched off to RunTry.
  return {options, 0};
}

}  // namespace board_program
