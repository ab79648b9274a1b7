#include "storage/boot_config.h"

#include <cstring>

#include "platform/files.h"
#include "storage/file_replace.h"

namespace {

constexpr int kLineBufferSize = 255;  // at most 254 characters a read, the line end counted
constexpr char kBootOkLine[] = "FIRMWARE BOOTOK!";

// Longer values are cut to what the record holds: the loader's own writers
// never produce them, and a cut path at worst names a missing file, which the
// boot sequence answers with its fall-back files.
void CopyPath(char (&field)[kBootPathSize], const char* value) {
  std::strncpy(field, value, kBootPathSize - 1);
  field[kBootPathSize - 1] = '\0';
}

// Reads a number as the 32-bit runtime's %d / %x do: blanks, an optional
// sign, then digits, each step kept to 32 bits, so a value wraps as it would
// on the board ("-2" and "FFFFFFFE" are the same bits). Leaves *field alone
// when there is no digit.
void ReadNumber(const char* text, int base, std::int32_t* field) {
  while (*text == ' ' || *text == '\t') ++text;
  bool negative = false;
  if (*text == '-' || *text == '+') negative = *text++ == '-';
  if (base == 16 && text[0] == '0' && (text[1] == 'X' || text[1] == 'x')) {
    const char after = text[2];
    const bool hexDigit = (after >= '0' && after <= '9') || (after >= 'A' && after <= 'F') ||
                          (after >= 'a' && after <= 'f');
    if (hexDigit) text += 2;
  }
  std::uint32_t value = 0;
  bool any = false;
  for (;; ++text) {
    int digit = -1;
    if (*text >= '0' && *text <= '9') digit = *text - '0';
    if (base == 16 && *text >= 'A' && *text <= 'F') digit = *text - 'A' + 10;
    if (base == 16 && *text >= 'a' && *text <= 'f') digit = *text - 'a' + 10;
    if (digit < 0) break;
    value = value * static_cast<std::uint32_t>(base) + static_cast<std::uint32_t>(digit);
    any = true;
  }
  if (!any) return;
  if (negative) value = 0u - value;
  *field = static_cast<std::int32_t>(value);
}

// A "SELECT=" or "LASTBOOT=" line always leaves a slot number.
void KeepSlot(std::int32_t* field) {
  if (*field != 1 && *field != 2) *field = 1;
}

// Keys in the order they are tested; the first one the line contains decides.
// The value is taken right after the key's length from the start of the line,
// wherever in the line the key was found.
struct LineKey {
  const char* key;
  void (*apply)(BootConfig& config, const char* value);
};
constexpr LineKey kLineKeys[] = {
    {"FW1=", [](BootConfig& c, const char* v) { CopyPath(c.fw1Path, v); }},
    {"FW2=", [](BootConfig& c, const char* v) { CopyPath(c.fw2Path, v); }},
    {"SELECT=", [](BootConfig& c, const char* v) { ReadNumber(v, 10, &c.select); KeepSlot(&c.select); }},
    {"BOOTHISTORY=", [](BootConfig& c, const char* v) { ReadNumber(v, 16, &c.bootHistory); }},
    {"LASTBOOT=", [](BootConfig& c, const char* v) { ReadNumber(v, 10, &c.lastBoot); KeepSlot(&c.lastBoot); }},
};

void UpperCase(char* text) {
  for (; *text != '\0'; ++text) {
    if (*text >= 'a' && *text <= 'z') *text = static_cast<char>(*text - 'a' + 'A');
  }
}

}  // namespace

int ParseBootConfigLine(BootConfig* config, char* line) {
  UpperCase(line);
  for (const LineKey& rule : kLineKeys) {
    if (std::strstr(line, rule.key) != nullptr) {
      rule.apply(*config, line + std::strlen(rule.key));
      return 1;
    }
  }
  if (std::strcmp(line, kBootOkLine) == 0) {
    // Confirms the slot named by the lines before this one.
    if (config->lastBoot == 1) config->bootHistory |= kBootHistorySlot1;
    if (config->lastBoot == 2) config->bootHistory |= kBootHistorySlot2;
    return 1;
  }
  return 0;
}

void ReadBootConfig(BootConfig* config) {
  std::memset(config, 0, sizeof *config);
  rtl::File* file = rtl::fopen(kBootConfigPath, "r");
  if (file == nullptr) return;
  char line[kLineBufferSize];
  // A longer line comes in pieces, each taken as a line of its own.
  while (rtl::fgets(line, sizeof line, file) != nullptr) {
    const std::size_t length = std::strlen(line);
    if (length > 0 && line[length - 1] == '\n') line[length - 1] = '\0';
    ParseBootConfigLine(config, line);
  }
  rtl::fclose(file);
}

int WriteBootConfig(const BootConfig* config) {
  // Written whole under another name first: a power cut leaves the old record or the new one.
  rtl::File* file = BeginReplace(kBootConfigFile, "w");
  if (file == nullptr) return 0;
  // %.49s: a record filled by other code need not carry its terminating zero.
  if (config->fw1Path[0] != '\0') rtl::fprintf(file, "%s%.49s\n", "FW1=", config->fw1Path);
  if (config->fw2Path[0] != '\0') rtl::fprintf(file, "%s%.49s\n", "FW2=", config->fw2Path);
  rtl::fprintf(file, "%s%d\n", "BOOTHISTORY=", static_cast<int>(config->bootHistory));
  rtl::fprintf(file, "%s%d\n", "LASTBOOT=", static_cast<int>(config->lastBoot));
  if (config->select > 0) rtl::fprintf(file, "%s%d\n", "SELECT=", static_cast<int>(config->select));
  return FinishReplace(kBootConfigFile, file, rtl::ferror(file) == 0);
}
