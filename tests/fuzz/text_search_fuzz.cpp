// Any file searched for any text through the loader's fixed window: the
// answer is exactly what a plain search of the whole file finds (the first
// occurrence, up to its NUL, at most 511 characters), however the file
// falls across the window's refills.
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "app/text_search.h"
#include "board/board.h"

namespace {

constexpr std::size_t kLongestText = 32;
constexpr char kDrivePath[] = "C:\\FUZZ.BIN";
constexpr char kHostName[] = "FUZZ.BIN";

struct Drive {
  Drive() {
    char pattern[] = "/tmp/mr417-fuzz-search-XXXXXX";
    folder = mkdtemp(pattern);
    board::BoardConfig config;
    config.driveDir = folder;
    board = std::make_unique<board::Board>(config);
  }
  ~Drive() {
    board.reset();
    std::filesystem::remove_all(folder);
  }
  std::string folder;
  std::unique_ptr<board::Board> board;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static Drive drive;
  if (size < 1) return 0;
  const std::size_t textLength = 1 + data[0] % kLongestText;
  if (size < 1 + textLength) return 0;
  std::string text(reinterpret_cast<const char*>(data + 1), textLength);
  std::replace(text.begin(), text.end(), '\0', '@');  // the text is a C string
  const std::string file(reinterpret_cast<const char*>(data + 1 + textLength), size - 1 - textLength);
  std::ofstream(std::filesystem::path(drive.folder) / kHostName, std::ios::binary | std::ios::trunc) << file;

  std::string expected;
  const std::size_t at = file.find(text);
  if (at != std::string::npos) {
    expected = file.substr(at, kTextSearchResultSize - 1);
    expected = expected.substr(0, expected.find('\0'));
  }
  const char* found = FindTextInFileAt(kDrivePath, text.c_str());
  if ((found != nullptr) != (at != std::string::npos)) std::abort();
  if (found != nullptr && expected != found) std::abort();
  return 0;
}
