#include "host/key_input.h"

namespace host {
namespace {

// Command keys after the prefix, with and without Ctrl held.
struct CommandKey {
  char key;
  char ctrlKey;
  KeyInput::Command command;
  const char* help;
};

constexpr CommandKey kCommandKeys[] = {
    {'q', 0x11, KeyInput::Command::kQuit, "quit"},
    {'x', 0x18, KeyInput::Command::kQuit, "quit"},
    {'h', 0x08, KeyInput::Command::kHelp, "show this help"},
    {'?', '?', KeyInput::Command::kHelp, "show this help"},
    {'t', 0x14, KeyInput::Command::kToggleTrace, "trace frames on/off"},
};

constexpr char kCarriageReturn = '\r';
// A Linux terminal's Backspace key sends DEL; the loader rubs out only on BS.
constexpr char kDelete = 0x7F;
constexpr char kBackspace = 0x08;

}  // namespace

KeyInput::Typed KeyInput::Feed(std::string_view typed) {
  Typed out;
  for (const char key : typed) {
    if (!prefixed_) {
      if (key == kPrefix) {
        prefixed_ = true;
      } else {
        AddKey(out, key);
      }
      continue;
    }
    prefixed_ = false;
    if (key == kPrefix) {
      out.keys += kPrefix;
      continue;
    }
    for (const CommandKey& command : kCommandKeys) {
      if (key == command.key || key == command.ctrlKey) {
        out.commands.push_back(command.command);
        break;
      }
    }
    // Any other key after the prefix is dropped: it was meant for the tool.
  }
  return out;
}

void KeyInput::AddKey(Typed& out, char key) const {
  if (key == kDelete) {
    out.keys += kBackspace;
    return;
  }
  if (key != kCarriageReturn) {
    out.keys += key;
    return;
  }
  switch (enter_) {
    case EnterKey::kCrLf: out.keys += "\r\n"; break;
    case EnterKey::kLf: out.keys += '\n'; break;
    case EnterKey::kCr: out.keys += '\r'; break;
  }
}

std::string KeyInput::HelpText() {
  std::string text = "Commands: Ctrl-A then\n";
  for (const CommandKey& command : kCommandKeys) {
    text += "  ";
    text += command.key;
    text += "  ";
    text += command.help;
    text += '\n';
  }
  text += "  Ctrl-A  send Ctrl-A to the board\n";
  return text;
}

}  // namespace host
