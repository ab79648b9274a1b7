// The drive port driven through the I/O bus as a guest drives it: a command
// block in RAM, its address written to the run register, the outcome read
// back from the block and the registers.
//
// The command table covers: each command's main path (bytes land unchanged,
// no text translation; names without regard to case; truncate, append and
// read-write opens; seek origins; rename and remove); every error code; and
// hostile input: names and buffers outside RAM or wrapping past 4 GiB, a
// name without its NUL, a name at the top of RAM, stale and invented
// handles, a 17th open file, ways out of the folder (other drive, "..", a
// link), and positions past what a 32-bit long holds. After every case the
// folder holds exactly the files it should and the file beyond the link is
// untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "board/drive.h"
#include "board/drive_port.h"
#include "board/drive_port_regs.h"
#include "board/io_bus.h"
#include "board/power.h"
#include "board/ram.h"
#include "tests/board_core/guest_ram.h"

namespace {

namespace fs = std::filesystem;

// Where the guest keeps things in its RAM.
constexpr std::uint32_t kBlockAt = 0x1000;
constexpr std::uint32_t kNameAt = 0x2000;
// Rename puts both names in RAM at once. Two maximum name lengths between them keep the first name
// and its NUL from running into the second.
constexpr std::uint32_t kName2At = kNameAt + 2 * DRVP_NAME_MAX;
constexpr std::uint32_t kDataAt = 0x10000;
constexpr std::uint32_t kRamMb = 1;
constexpr std::uint32_t kNoHandle = 0xDEAD;  // no open file was ever given this
// More room than the files the scripts read ever fill, so a default Read runs to the end of the
// file and the reply's result is the short count, such as 3 for "abc".
constexpr std::uint32_t kReadRoom = 64;
constexpr unsigned kBitsPerByte = 8;
constexpr std::uint32_t kTopAddress = 0xFFFFFFFF;
constexpr std::uint16_t kLowWord = 0xFFFF;
constexpr std::uint32_t kTailBytes = 4;  // the last bytes of RAM: "ABCD", or "ABC" and its NUL

constexpr std::uint32_t kReadOnly = DRVP_MODE_READ;
constexpr std::uint32_t kWriteNew = DRVP_MODE_WRITE | DRVP_MODE_CREATE | DRVP_MODE_TRUNCATE;  // "w"
// Without the read bit, which the case that reads a file open for writing relies on to get its
// access error.
constexpr std::uint32_t kAppend = DRVP_MODE_WRITE | DRVP_MODE_CREATE | DRVP_MODE_APPEND;      // "a"
// Without the create bit, so opening a missing name in this mode is refused as not found and makes
// no file.
constexpr std::uint32_t kUpdate = DRVP_MODE_READ | DRVP_MODE_WRITE;                           // "r+"

// The "in" fields of a block.
struct Fields {
  // Run writes all of these into the block, also those a command does not use. A script names only
  // the fields it needs and the rest go out as 0.
  std::uint32_t command = 0;
  std::uint32_t handle = 0;
  std::uint32_t flags = 0;
  std::uint32_t address = 0;
  std::uint32_t length = 0;
  std::uint32_t address2 = 0;
  // Signed here, for seeks backwards. Run casts it to the 32-bit field, so -2 travels as
  // 0xFFFFFFFE.
  std::int32_t offset = 0;
};

// What came back: the registers and the block's "out" fields.
struct Reply {
  // The two registers are kept apart from the block's own error field so that a case can check
  // that they agree.
  std::uint8_t status = 0;
  std::uint8_t errorRegister = 0;
  std::uint32_t error = 0;
  std::uint32_t handle = 0;
  // The meaning depends on the command: the bytes read for a read, the new position for a seek,
  // the position for a tell, the file's size for a size or a stat.
  std::uint32_t result = 0;
  std::string data;  // what a Read() brought
};

// The guest's side: blocks, names and buffers in RAM, the port on the bus.
class Guest : public boardtest::GuestRam {
 public:
  Guest(board::Ram& ram, board::IoBus& bus) : GuestRam(ram), bus_(bus) {}

  // PutBytes writes the bytes as they are with no terminator, so the NUL goes in here, right
  // behind the last character. A script that wants a name without its NUL calls PutBytes itself.
  void PutName(std::uint32_t address, std::string_view name) {
    PutBytes(address, name);
    ram_.WriteByte(address + static_cast<std::uint32_t>(name.size()), 0);
  }

  // Writes the run register as a 32-bit OUT reaches it: low byte first.
  void WriteRun(std::uint32_t address, unsigned bytes = DRVP_RUN_BYTES) {
    // For 0x1000 the bytes sent are 00, 10, 00, 00, to four neighbouring ports. The last one
    // starts the command, so a smaller count leaves the port holding part of an address with
    // nothing run.
    for (unsigned i = 0; i < bytes; ++i) {
      bus_.Write8(static_cast<std::uint16_t>(DRVP_BASE_PORT + DRVP_REG_RUN + i),
                  static_cast<std::uint8_t>(address >> (kBitsPerByte * i)));
    }
  }
  [[nodiscard]] std::uint8_t Register(std::uint16_t offset) {
    return bus_.Read8(static_cast<std::uint16_t>(DRVP_BASE_PORT + offset));
  }

  Reply Run(const Fields& in, std::uint32_t at = kBlockAt) {
    Put32(at + DRVP_BLOCK_COMMAND, in.command);
    // A value put in before the run, so a port that never wrote its outcome back shows up as "not
    // run" and cannot pass for success.
    Put32(at + DRVP_BLOCK_ERROR, DRVP_ERR_NOT_RUN);
    Put32(at + DRVP_BLOCK_HANDLE, in.handle);
    Put32(at + DRVP_BLOCK_FLAGS, in.flags);
    Put32(at + DRVP_BLOCK_ADDRESS, in.address);
    Put32(at + DRVP_BLOCK_LENGTH, in.length);
    Put32(at + DRVP_BLOCK_ADDRESS2, in.address2);
    Put32(at + DRVP_BLOCK_OFFSET, static_cast<std::uint32_t>(in.offset));
    Put32(at + DRVP_BLOCK_RESULT, 0);
    // The command has to be complete in RAM before this. It runs inside the bus write of the last
    // address byte, which is why the registers and the block are read straight after, with no
    // wait.
    WriteRun(at);
    return Reply{.status = Register(DRVP_REG_STATUS),
                 .errorRegister = Register(DRVP_REG_ERROR),
                 .error = Get32(at + DRVP_BLOCK_ERROR),
                 .handle = Get32(at + DRVP_BLOCK_HANDLE),
                 .result = Get32(at + DRVP_BLOCK_RESULT),
                 .data = {}};
  }

  Reply Open(std::string_view name, std::uint32_t mode) {
    PutName(kNameAt, name);
    return Run({.command = DRVP_CMD_OPEN, .flags = mode, .address = kNameAt});
  }
  // The handle of a file that must open.
  std::uint32_t Opened(std::string_view name, std::uint32_t mode) {
    const Reply reply = Open(name, mode);
    // A failed check is recorded but does not end the script, which goes on with whatever handle
    // the block holds. The name in the message tells which open of a longer script failed.
    EXPECT_EQ(reply.error, DRVP_OK) << "opening " << name;
    return reply.handle;
  }
  Reply Close(std::uint32_t handle) { return Run({.command = DRVP_CMD_CLOSE, .handle = handle}); }
  Reply Read(std::uint32_t handle, std::uint32_t length = kReadRoom) {
    // The buffer at kDataAt is the one Write fills, so bytes of an earlier write may still lie
    // there. Only as many as the port reports are taken from it.
    Reply reply = Run({.command = DRVP_CMD_READ, .handle = handle, .address = kDataAt, .length = length});
    // Bounded by the length asked for as well as by the result, so a result that is too large
    // cannot pull in bytes from beyond the buffer.
    for (std::uint32_t i = 0; i < reply.result && i < length; ++i) {
      reply.data.push_back(static_cast<char>(ram_.ReadByte(kDataAt + i)));
    }
    return reply;
  }
  Reply Write(std::uint32_t handle, std::string_view bytes) {
    PutBytes(kDataAt, bytes);
    return Run({.command = DRVP_CMD_WRITE,
                .handle = handle,
                .address = kDataAt,
                .length = static_cast<std::uint32_t>(bytes.size())});
  }
  Reply Seek(std::uint32_t handle, std::int32_t offset, std::uint32_t origin) {
    // The block has no field of its own for the origin: it travels in the flags, where an open
    // carries its mode.
    return Run({.command = DRVP_CMD_SEEK, .handle = handle, .flags = origin, .offset = offset});
  }
  Reply Tell(std::uint32_t handle) { return Run({.command = DRVP_CMD_TELL, .handle = handle}); }
  Reply Size(std::uint32_t handle) { return Run({.command = DRVP_CMD_SIZE, .handle = handle}); }
  Reply Flush(std::uint32_t handle) { return Run({.command = DRVP_CMD_FLUSH, .handle = handle}); }
  Reply Remove(std::string_view name) {
    PutName(kNameAt, name);
    return Run({.command = DRVP_CMD_REMOVE, .address = kNameAt});
  }
  Reply Rename(std::string_view from, std::string_view to) {
    PutName(kNameAt, from);
    PutName(kName2At, to);
    return Run({.command = DRVP_CMD_RENAME, .address = kNameAt, .address2 = kName2At});
  }
  Reply Stat(std::string_view name) {
    PutName(kNameAt, name);
    return Run({.command = DRVP_CMD_STAT, .address = kNameAt});
  }

 private:
  board::IoBus& bus_;
};

using Files = std::map<std::string, std::string>;  // the folder's files (top level), name -> bytes

// A drive with one file, a folder, and a link to a file outside it; the port
// on the bus at its own ports.
class DrivePortTest : public testing::Test {
 protected:
  DrivePortTest() {
    // The members are built before this body runs, so drive_ is constructed with the path while
    // the folder does not exist yet. It must be there before the first command.
    fs::create_directory(folder_);
    // The stream is a temporary, closed at the end of the statement, so the three bytes are in the
    // file before a script starts. The mixed case of the name is what the tests of case matching
    // rely on.
    std::ofstream(folder_ + "/RiZezu1.bin", std::ios::binary) << "abc";
    fs::create_directory(folder_ + "/Sub");
    std::ofstream(root_ + "/outside.txt", std::ios::binary) << kOutside;
    // The link's name lies inside the folder while its target lies outside, so a drive that
    // followed it would change outside.txt. Outside() is compared after every command case to
    // catch that.
    fs::create_symlink(root_ + "/outside.txt", folder_ + "/LINK");
    bus_.Map(DRVP_BASE_PORT, DRVP_PORT_COUNT, &port_);
  }
  // Removes the link itself and not what it points to; outside.txt goes because it lies under
  // root_ as well. The body runs before port_ and drive_ are destroyed, so files a script left
  // open may still be open here.
  ~DrivePortTest() override { fs::remove_all(root_); }

  [[nodiscard]] Files FolderFiles() const {
    Files files;
    for (const auto& entry : fs::directory_iterator(folder_)) {
      // is_regular_file follows links and would count LINK as a file, so links are dropped by a
      // test of their own. Sub is no regular file and drops out too, which leaves one entry for an
      // untouched folder.
      if (!entry.is_regular_file() || entry.is_symlink()) continue;
      std::ifstream in(entry.path(), std::ios::binary);
      // The key is the name as the folder spells it, so a case also shows whether an open in other
      // letters kept the old spelling: truncating "RIZEZU1.BIN" must still leave "RiZezu1.bin".
      files[entry.path().filename()] = std::string(std::istreambuf_iterator<char>(in), {});
    }
    return files;
  }
  [[nodiscard]] std::string Outside() const {
    std::ifstream in(root_ + "/outside.txt", std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  static constexpr char kOutside[] = "beyond the folder";

  static std::string MakeRoot() {
    // mkdtemp writes the unique letters over the X's in place, so this has to be a writable array
    // and not a pointer to a literal. Each test gets a directory of its own, and tests run side by
    // side do not meet.
    char pattern[] = "/tmp/mr417-drive-port-XXXXXX";
    return mkdtemp(pattern);
  }

  // Members are built in the order they are declared, and each one below uses those above it: the
  // folder needs the root, the drive the folder, the port the RAM and the drive, the guest the RAM
  // and the bus. Keep that order.
  std::string root_ = MakeRoot();
  std::string folder_ = root_ + "/drive";
  board::Ram ram_{kRamMb};
  board::IoBus bus_;
  board::Drive drive_{folder_};
  board::DrivePort port_{ram_, drive_};
  Guest guest_{ram_, bus_};
};

const Files kUntouched = {{"RiZezu1.bin", "abc"}};

// One row of the table. The error is compared for every row; result and data only where the row
// gives them, since an empty optional means "not looked at", which differs from an expected 0 or
// an empty string.
struct CommandCase {
  std::string name;
  std::function<Reply(Guest&)> script;  // runs as the guest; returns the reply that matters
  std::uint32_t error;
  std::optional<std::uint32_t> result = std::nullopt;
  std::optional<std::string> data = std::nullopt;  // what the last READ brought
  // A row that leaves this out claims that the folder did not change, so a refused command is also
  // checked for side effects.
  Files after = kUntouched;
};
// Lets the test library print a case by its name when it fails, in place of a dump of the object's
// bytes.
std::ostream& operator<<(std::ostream& out, const CommandCase& c) { return out << c.name; }

// The parameter comes in through the interface class, so DrivePortTest stays a plain fixture that
// the TEST_F tests below can share.
class DrivePortCommand : public DrivePortTest, public testing::WithParamInterface<CommandCase> {};

TEST_P(DrivePortCommand, answers_in_the_block_and_changes_only_what_it_should) {
  const CommandCase& c = GetParam();
  const Reply reply = c.script(guest_);
  EXPECT_EQ(reply.error, c.error);
  // The registers agree with the block.
  EXPECT_EQ(reply.errorRegister, c.error);
  // A refused command still counts as done: its block was read and answered, with the error bit
  // beside the done bit. Only a block that could not be run lacks the done bit.
  EXPECT_EQ(reply.status, DRVP_STATUS_DONE | (c.error == DRVP_OK ? 0u : DRVP_STATUS_ERROR));
  if (c.result) {
    EXPECT_EQ(reply.result, *c.result);
  }
  if (c.data) {
    EXPECT_EQ(reply.data, *c.data);
  }
  // Read from the host's side while the script's files may still be open. The append case never
  // closes its file and yet expects "abcde" here, so the port must not keep written bytes back
  // until a close.
  EXPECT_EQ(FolderFiles(), c.after);
  EXPECT_EQ(Outside(), kOutside);
}

// A name longer than any the device reads.
std::string LongName() { return "C:\\" + std::string(DRVP_NAME_MAX, 'N'); }

INSTANTIATE_TEST_SUITE_P(
    Commands, DrivePortCommand,
    testing::Values(
        // --- main paths ---
        CommandCase{"written_bytes_read_back_unchanged",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("C:\\NEW.TXT", kWriteNew);
                      g.Write(h, "line\r\nend\n");
                      g.Close(h);
                      return g.Read(g.Opened("c:\\new.txt", kReadOnly));
                    },
                    DRVP_OK,
                    10u,
                    "line\r\nend\n",
                    {{"RiZezu1.bin", "abc"}, {"NEW.TXT", "line\r\nend\n"}}},
        CommandCase{"read_stops_at_the_end_then_gives_nothing",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RIZEZU1.BIN", kReadOnly);
                      // Takes the three bytes and leaves the position at the end. The second read
                      // then succeeds with a result of 0: the end of the file is no error.
                      g.Read(h);
                      return g.Read(h);
                    },
                    DRVP_OK, 0u, ""},
        CommandCase{"truncate_empties_the_file_under_its_own_name",
                    [](Guest& g) { return g.Size(g.Opened("C:\\RIZEZU1.BIN", kWriteNew)); },
                    DRVP_OK,
                    0u,
                    std::nullopt,
                    {{"RiZezu1.bin", ""}}},
        CommandCase{"append_writes_at_the_end_wherever_the_position",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("C:\\RiZezu1.bin", kAppend);
                      // The write must ignore this position: "de" lands behind "abc", and the
                      // position afterwards is 3 + 2 = 5. Had it landed at 0, the file would be
                      // "dec" and the position 2.
                      g.Seek(h, 0, DRVP_SEEK_SET);
                      g.Write(h, "de");
                      return g.Tell(h);
                    },
                    DRVP_OK,
                    5u,
                    std::nullopt,
                    {{"RiZezu1.bin", "abcde"}}},
        CommandCase{"update_overwrites_in_place",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("C:\\RiZezu1.bin", kUpdate);
                      g.Seek(h, 1, DRVP_SEEK_SET);
                      g.Write(h, "X");
                      // The write at 1 left the position at 2, so without this seek the read would
                      // bring only "c" and not the whole "aXc".
                      g.Seek(h, 0, DRVP_SEEK_SET);
                      return g.Read(h);
                    },
                    DRVP_OK,
                    3u,
                    "aXc",
                    {{"RiZezu1.bin", "aXc"}}},
        CommandCase{"seek_from_end_and_from_current",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("C:\\RiZezu1.bin", kReadOnly);
                      // The file has 3 bytes, so this goes to 3 - 2 = 1, and the next seek from
                      // there to 1 + 1 = 2, the expected result.
                      g.Seek(h, -2, DRVP_SEEK_END);
                      return g.Seek(h, 1, DRVP_SEEK_CUR);
                    },
                    DRVP_OK, 2u},
        CommandCase{"stat_gives_the_size_without_regard_to_case", [](Guest& g) { return g.Stat("c:\\rizezu1.BIN"); },
                    DRVP_OK, 3u},
        CommandCase{"flush_of_an_open_file", [](Guest& g) { return g.Flush(g.Opened("RiZezu1.bin", kAppend)); },
                    DRVP_OK},
        CommandCase{"rename_moves_the_file",
                    [](Guest& g) { return g.Rename("C:\\rizezu1.bin", "C:\\Loader.exe"); },
                    DRVP_OK,
                    std::nullopt,
                    std::nullopt,
                    {{"Loader.exe", "abc"}}},
        CommandCase{"rename_to_the_same_name_in_other_case",
                    [](Guest& g) { return g.Rename("RiZezu1.bin", "RIZEZU1.BIN"); }, DRVP_OK},
        CommandCase{"remove_then_stat_finds_nothing",
                    [](Guest& g) {
                      // The reply of the remove is not looked at; the stat that finds nothing and
                      // the empty map of files show that it worked.
                      g.Remove("C:\\RIZEZU1.BIN");
                      return g.Stat("C:\\RiZezu1.bin");
                    },
                    DRVP_ERR_NOT_FOUND,
                    std::nullopt,
                    std::nullopt,
                    {}},
        // --- refusals of the drive and the file system ---
        CommandCase{"open_missing_without_create", [](Guest& g) { return g.Open("C:\\NONE.TXT", kUpdate); },
                    DRVP_ERR_NOT_FOUND},
        CommandCase{"open_on_another_drive", [](Guest& g) { return g.Open("D:\\RiZezu1.bin", kReadOnly); },
                    DRVP_ERR_NAME},
        CommandCase{"create_out_of_the_folder", [](Guest& g) { return g.Open("C:\\..\\escape.txt", kWriteNew); },
                    DRVP_ERR_NAME},
        CommandCase{"truncate_through_a_link", [](Guest& g) { return g.Open("C:\\link", kWriteNew); }, DRVP_ERR_NAME},
        CommandCase{"create_in_a_missing_folder", [](Guest& g) { return g.Open("C:\\NOPE\\X.TXT", kWriteNew); },
                    DRVP_ERR_NAME},
        CommandCase{"open_a_folder", [](Guest& g) { return g.Open("C:\\SUB", kReadOnly); }, DRVP_ERR_NOT_FILE},
        CommandCase{"remove_a_folder", [](Guest& g) { return g.Remove("C:\\Sub"); }, DRVP_ERR_NOT_FILE},
        CommandCase{"remove_missing", [](Guest& g) { return g.Remove("C:\\NONE.TXT"); }, DRVP_ERR_NOT_FOUND},
        CommandCase{"rename_onto_an_existing_file",
                    [](Guest& g) {
                      // Makes the target and closes it first, so the rename is refused because the
                      // name is taken and not because the file is open. The other letter case must
                      // not hide the clash.
                      g.Close(g.Opened("C:\\OTHER.TXT", kWriteNew));
                      return g.Rename("C:\\RiZezu1.bin", "c:\\other.txt");
                    },
                    DRVP_ERR_EXISTS,
                    std::nullopt,
                    std::nullopt,
                    {{"RiZezu1.bin", "abc"}, {"OTHER.TXT", ""}}},
        // --- misuse ---
        CommandCase{"no_access_bits", [](Guest& g) { return g.Open("C:\\NEW.TXT", DRVP_MODE_CREATE); }, DRVP_ERR_MODE},
        CommandCase{"create_without_write",
                    [](Guest& g) { return g.Open("C:\\NEW.TXT", DRVP_MODE_READ | DRVP_MODE_CREATE); }, DRVP_ERR_MODE},
        CommandCase{"unknown_mode_bit",
                    [](Guest& g) { return g.Open("C:\\RiZezu1.bin", DRVP_MODE_READ | (DRVP_MODE_ALL + 1)); },
                    DRVP_ERR_MODE},
        CommandCase{"read_a_file_open_for_writing", [](Guest& g) { return g.Read(g.Opened("RiZezu1.bin", kAppend)); },
                    DRVP_ERR_ACCESS},
        CommandCase{"write_a_file_open_for_reading",
                    [](Guest& g) { return g.Write(g.Opened("RiZezu1.bin", kReadOnly), "zzz"); }, DRVP_ERR_ACCESS},
        CommandCase{"handle_zero", [](Guest& g) { return g.Read(0); }, DRVP_ERR_HANDLE},
        CommandCase{"handle_never_given", [](Guest& g) { return g.Tell(kNoHandle); }, DRVP_ERR_HANDLE},
        CommandCase{"handle_used_after_close",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RiZezu1.bin", kReadOnly);
                      g.Close(h);
                      // With the file open again, a port that went by the slot alone would accept
                      // the old handle and read "abc" through it.
                      g.Opened("RiZezu1.bin", kReadOnly);  // may take the same slot, never the same handle
                      return g.Read(h);
                    },
                    DRVP_ERR_HANDLE},
        CommandCase{"closed_twice",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RiZezu1.bin", kReadOnly);
                      g.Close(h);
                      return g.Close(h);
                    },
                    DRVP_ERR_HANDLE},
        CommandCase{"one_file_too_many_makes_no_file",
                    [](Guest& g) {
                      // Takes up every place, which also shows that one file may be open many
                      // times at once. The refusal must come before the file is created, since the
                      // folder is expected to hold no NEW.TXT.
                      for (unsigned i = 0; i < DRVP_MAX_OPEN; ++i) g.Opened("RiZezu1.bin", kReadOnly);
                      return g.Open("C:\\NEW.TXT", kWriteNew);
                    },
                    DRVP_ERR_TOO_MANY},
        CommandCase{"a_closed_file_frees_its_place",
                    [](Guest& g) {
                      // Stops one short of the limit. The next line takes the last place and gives
                      // it back, so the final open succeeds only if the close really freed it.
                      for (unsigned i = 0; i + 1 < DRVP_MAX_OPEN; ++i) g.Opened("RiZezu1.bin", kReadOnly);
                      g.Close(g.Opened("RiZezu1.bin", kReadOnly));
                      return g.Open("RiZezu1.bin", kReadOnly);
                    },
                    DRVP_OK},
        CommandCase{"seek_before_the_start_keeps_the_position",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RiZezu1.bin", kReadOnly);
                      g.Seek(h, 2, DRVP_SEEK_SET);
                      // From position 2 this would lead to 2 - 3 = -1. The refusal must leave the
                      // position at 2, which the tell then reports.
                      const Reply refused = g.Seek(h, -3, DRVP_SEEK_CUR);
                      // Checked inside the script because the test body sees only the reply that
                      // the script returns, here that of the tell.
                      EXPECT_EQ(refused.error, DRVP_ERR_RANGE);
                      return g.Tell(h);
                    },
                    DRVP_OK, 2u},
        CommandCase{"seek_origin_unknown",
                    [](Guest& g) { return g.Seek(g.Opened("RiZezu1.bin", kReadOnly), 0, DRVP_SEEK_END + 1); },
                    DRVP_ERR_ORIGIN},
        CommandCase{"write_past_what_a_long_holds",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RiZezu1.bin", kUpdate);
                      // The seek to the highest position is itself allowed, even far behind the
                      // end of a 3-byte file. The two bytes written there would end beyond the
                      // limit, so the write is refused and the file keeps its length.
                      g.Seek(h, static_cast<std::int32_t>(DRVP_POSITION_MAX), DRVP_SEEK_SET);
                      return g.Write(h, "zz");
                    },
                    DRVP_ERR_RANGE},
        CommandCase{"unknown_command", [](Guest& g) { return g.Run({.command = DRVP_CMD_STAT + 1}); },
                    DRVP_ERR_COMMAND},
        // --- hostile addresses and names ---
        CommandCase{
            "name_beyond_ram",
            [](Guest& g) { return g.Run({.command = DRVP_CMD_OPEN, .flags = kWriteNew, .address = g.RamSize()}); },
            DRVP_ERR_ADDRESS},
        CommandCase{"name_running_into_the_top_of_ram",
                    [](Guest& g) {
                      // With 1 MB of RAM this is 0xFFFFC, so "ABCD" fills the last four bytes up
                      // to 0xFFFFF and the search for the NUL runs into the end of RAM.
                      const std::uint32_t at = g.RamSize() - kTailBytes;
                      g.PutBytes(at, "ABCD");  // no NUL before RAM ends
                      return g.Run({.command = DRVP_CMD_STAT, .address = at});
                    },
                    DRVP_ERR_ADDRESS},
        CommandCase{"name_ending_at_the_top_of_ram",
                    [](Guest& g) {
                      const std::uint32_t at = g.RamSize() - kTailBytes;
                      // Same address, but the NUL now takes the very last byte, 0xFFFFF. The
                      // answer "not found" and not an address error shows that the name was read
                      // in full and looked up.
                      g.PutName(at, "ABC");
                      return g.Run({.command = DRVP_CMD_STAT, .address = at});
                    },
                    DRVP_ERR_NOT_FOUND},
        CommandCase{"name_at_the_highest_address",
                    [](Guest& g) { return g.Run({.command = DRVP_CMD_REMOVE, .address = kTopAddress}); },
                    DRVP_ERR_ADDRESS},
        CommandCase{"name_without_its_nul", [](Guest& g) { return g.Open(LongName(), kWriteNew); },
                    DRVP_ERR_NAME_LENGTH},
        CommandCase{"rename_with_its_new_name_beyond_ram",
                    [](Guest& g) {
                      // The first name is a good one, so the address error can only come from the
                      // second. Both have to be read before anything is renamed.
                      g.PutName(kNameAt, "RiZezu1.bin");
                      return g.Run({.command = DRVP_CMD_RENAME, .address = kNameAt, .address2 = g.RamSize() + 1});
                    },
                    DRVP_ERR_ADDRESS},
        CommandCase{"read_into_a_buffer_past_the_top_of_ram",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RiZezu1.bin", kReadOnly);
                      // The buffer starts at 0xFFFFE and needs three bytes, so the last would fall
                      // on 0x100000, one past RAM. The start alone is valid, so the check has to
                      // cover the whole range.
                      return g.Run({.command = DRVP_CMD_READ, .handle = h, .address = g.RamSize() - 2, .length = 3});
                    },
                    DRVP_ERR_ADDRESS},
        CommandCase{"write_from_a_buffer_that_wraps_past_4_gib",
                    [](Guest& g) {
                      const std::uint32_t h = g.Opened("RiZezu1.bin", kAppend);
                      // The length is 0xFFFF0001, and 0x10000 plus that is 0x100000001, which is 1
                      // in 32 bits. A check that added the two in 32 bits would take the end for
                      // an address inside RAM.
                      return g.Run(
                          {.command = DRVP_CMD_WRITE, .handle = h, .address = kDataAt, .length = 0 - kDataAt + 1});
                    },
                    DRVP_ERR_ADDRESS}),
    [](const testing::TestParamInfo<CommandCase>& info) { return info.param.name; });

TEST_F(DrivePortTest, says_what_it_is_and_holds_the_run_address_until_its_last_byte) {
  EXPECT_EQ(guest_.Register(DRVP_REG_ID), DRVP_ID);
  EXPECT_EQ(guest_.Register(DRVP_REG_VERSION), DRVP_VERSION);
  EXPECT_EQ(guest_.Register(DRVP_REG_STATUS), 0u) << "nothing has run";

  guest_.Put32(kBlockAt + DRVP_BLOCK_COMMAND, DRVP_CMD_STAT);
  guest_.Put32(kBlockAt + DRVP_BLOCK_ERROR, DRVP_ERR_NOT_RUN);
  // Sends all but the highest byte of the address. The block is ready to run, so the status and
  // the untouched error field below show that the port waits for the last byte.
  guest_.WriteRun(kBlockAt, DRVP_RUN_BYTES - 1);
  EXPECT_EQ(guest_.Register(DRVP_REG_STATUS), 0u) << "three bytes of the address run nothing";
  EXPECT_EQ(guest_.Get32(kBlockAt + DRVP_BLOCK_ERROR), DRVP_ERR_NOT_RUN);
  // A word input reads two neighbouring registers, as an IN of 32 bits needs.
  EXPECT_EQ(bus_.Read16(DRVP_BASE_PORT + DRVP_REG_RUN), kBlockAt & kLowWord);
}

TEST_F(DrivePortTest, a_block_not_wholly_in_ram_runs_nothing_and_writes_nothing) {
  // The first half of the block lies in RAM and the second half beyond it. The error field is in
  // the half that exists, so a write to it would be seen.
  const std::uint32_t straddling = guest_.RamSize() - DRVP_BLOCK_SIZE / 2;
  constexpr char kFill = '\x01';
  constexpr std::uint32_t kFilledWord = 0x01010101;  // four kFill bytes: the field as it was
  guest_.PutBytes(straddling, std::string(DRVP_BLOCK_SIZE / 2, kFill));
  guest_.WriteRun(straddling);
  // The block fault takes the place of the done bit. The reason is given in the error register
  // alone, since the block is not to be written.
  EXPECT_EQ(guest_.Register(DRVP_REG_STATUS), DRVP_STATUS_BLOCK_FAULT | DRVP_STATUS_ERROR);
  EXPECT_EQ(guest_.Register(DRVP_REG_ERROR), DRVP_ERR_ADDRESS);
  EXPECT_EQ(guest_.Get32(straddling + DRVP_BLOCK_ERROR), kFilledWord)
      << "the device wrote back into a block it did not run";

  // The next good block clears the fault.
  EXPECT_EQ(guest_.Stat("RiZezu1.bin").status, DRVP_STATUS_DONE);
}

// Every change the device makes passes one of the drive's write points, so
// the power-cut drill reaches the board kernel's writes as it reaches the
// platform layer's.
class DrivePortWritePoints : public DrivePortTest {
 protected:
  // The plan is armed through a free function and not through drive_, so it would outlive the
  // fixture. A default plan replaces it here, before the base class removes the directory that
  // holds the list.
  ~DrivePortWritePoints() override { board::ArmDriveWritePoints(board::PowerCutPlan{}); }
  // Beside the drive's folder and not in it, so the list is not one of the files the guest can
  // reach or FolderFiles counts.
  [[nodiscard]] std::string ListPath() const { return root_ + "/points.txt"; }
  [[nodiscard]] std::string List() const {
    std::ifstream in(ListPath(), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
};

TEST_F(DrivePortWritePoints, each_change_of_the_folder_is_one_write_point) {
  // Point 0 cuts nowhere: the script runs to its end and the points it passes are only listed.
  board::ArmDriveWritePoints(board::PowerCutPlan{.point = 0, .torn = false, .seed = 0, .listPath = ListPath()});
  const std::uint32_t h = guest_.Opened("C:\\NEW.TXT", kWriteNew);
  guest_.Write(h, "12345");
  guest_.Write(h, "");  // nothing reaches the folder
  guest_.Close(h);
  guest_.Close(guest_.Opened("C:\\NEW.TXT", kAppend));  // an existing file, not emptied: no change
  guest_.Rename("C:\\NEW.TXT", "C:\\OLD.TXT");
  guest_.Remove("C:\\OLD.TXT");
  // Each line has the point's number, the kind of change, the bytes written and the name. The
  // numbers run on without a gap, so the empty write, the closes and the append open took none.
  EXPECT_EQ(List(),
            "1 create 0 NEW.TXT\n"
            "2 write 5 NEW.TXT\n"
            "3 rename 0 NEW.TXT -> OLD.TXT\n"
            "4 remove 0 OLD.TXT\n");
}

TEST_F(DrivePortWritePoints, a_power_cut_tearing_a_write_leaves_a_prefix_and_resets_the_board) {
  constexpr std::size_t kWriteBytes = 100;
  const std::string bytes(kWriteBytes, 'w');
  // Armed before the open, because the points are counted from here: creating the file is the
  // first and the write the second, the one to be torn.
  board::ArmDriveWritePoints(board::PowerCutPlan{.point = 2, .torn = true, .seed = 7, .listPath = {}});
  const std::uint32_t h = guest_.Opened("C:\\NEW.TXT", kWriteNew);  // point 1
  // The write in a power-on of its own, as the board runs one: the cut ends
  // that process, and a write that came back would end it as a return.
  const board::PowerCycleResult run = board::RunPowerCycles(1, [&](int) { guest_.Write(h, bytes); });
  EXPECT_EQ(run.lastEnd, board::PowerEnd::kReset);
  // Read by the test's own process after the other has ended, so it shows what reached the folder
  // before the cut. A missing file would give an empty string and fail the next check.
  const std::string landed = FolderFiles()["NEW.TXT"];
  EXPECT_GT(landed.size(), 0u) << "the seed tears the write part-way";
  EXPECT_LT(landed.size(), bytes.size());
  EXPECT_EQ(landed, bytes.substr(0, landed.size()));
}

}  // namespace
