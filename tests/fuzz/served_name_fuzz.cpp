// Any bytes as a name the board asks for: the served folder must answer only
// with its own file, never with what lies outside it, whatever the name
// climbs, separates, spells or links through.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "host/served_folder.h"

namespace {

namespace fs = std::filesystem;

const std::string kInside = "inside the folder";
const std::string kSecret = "SECRET outside the folder";

struct Folders {
  Folders() {
    char pattern[] = "/tmp/mr417-fuzz-served-XXXXXX";
    root = mkdtemp(pattern);
    served = root / "served";
    fs::create_directories(served / "sub");
    fs::create_directories(root / "outside");
    std::ofstream(served / "FW.BIN", std::ios::binary) << kInside;
    std::ofstream(root / "outside" / "secret.bin", std::ios::binary) << kSecret;
    std::ofstream(root / "outside.bin", std::ios::binary) << kSecret;
    std::ofstream(served / "sub" / "deep.bin", std::ios::binary) << kSecret;  // not one of the folder's files
    fs::create_symlink(root / "outside" / "secret.bin", served / "out.bin");
    fs::create_symlink("../outside.bin", served / "up.bin");
    fs::create_symlink(root / "outside", served / "outdir");
    fs::create_symlink("FW.BIN", served / "same.bin");
  }
  ~Folders() { fs::remove_all(root); }
  fs::path root, served;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const Folders folders;
  static const host::ServedFolder folder(folders.served);
  const std::string_view name(reinterpret_cast<const char*>(data), size);
  std::string why;
  if (const auto bytes = folder.ReadFile(name, &why)) {
    if (std::string(bytes->begin(), bytes->end()) != kInside) std::abort();
  }
  if (const auto info = folder.InfoText(name, &why)) {
    if (info->find("SECRET") != std::string::npos) std::abort();
  }
  return 0;
}
