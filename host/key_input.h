// What the technician types, split into keys for the board and commands for
// this tool. One prefix key (Ctrl-A) introduces a command, as terminal
// programs do; the prefix typed twice sends it to the board. Backspace (DEL
// on a Linux terminal) goes out as BS, the loader's rubout.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace host {

// What the Enter key (a carriage return from a raw terminal) sends. The
// loader ends a line at LF alone and keeps a CR in it, so LF is the default.
enum class EnterKey { kLf, kCrLf, kCr };

class KeyInput {
 public:
  enum class Command { kHelp, kQuit, kToggleTrace };

  struct Typed {
    std::string keys;               // for the board, in order
    std::vector<Command> commands;  // for the tool, in order
  };

  static constexpr char kPrefix = 0x01;  // Ctrl-A

  explicit KeyInput(EnterKey enter) : enter_(enter) {}

  // Bytes read from the keyboard; a prefix at the end waits for the next call.
  Typed Feed(std::string_view typed);

  // The command keys, for the help text.
  [[nodiscard]] static std::string HelpText();

 private:
  void AddKey(Typed& out, char key) const;

  EnterKey enter_;
  bool prefixed_ = false;
};

}  // namespace host
