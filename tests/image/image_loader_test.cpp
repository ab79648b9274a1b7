// Reading an image file into the load window. Boundary cases: a missing file,
// an empty file, lengths just under and at a multiple of 1024 (the empty last
// read), exactly the window and one byte more, and RAM that ends before the
// window or inside the image.
#include "image/image_loader.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "image/load_window.h"
#include "tests/storage/drive_fixture.h"

namespace {

constexpr int kUntouched = -7;  // length before the call
constexpr std::uint8_t kSentinel = 0xC3;

struct LoadCase {
  std::string name;
  std::uint32_t ramMb;
  long fileSize;  // -1: no file
  int result;
  int storedLength;  // kUntouched when not stored
  std::string screen;
};
void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 13 + i / 256) & 0xFF);
  return bytes;
}

class LoadImage : public DriveFixture, public testing::WithParamInterface<LoadCase> {};

TEST_P(LoadImage, copies_whole_file_or_reports) {
  const LoadCase& c = GetParam();
  PowerOn(c.ramMb);
  const std::string file = c.fileSize >= 0 ? Pattern(static_cast<std::size_t>(c.fileSize)) : "";
  if (c.fileSize >= 0) PutFile("FW.BIN", file);
  // The heap's first byte, right past the window, must survive every case.
  WritePhysicalByte(kLoadWindowEnd, kSentinel);
  const std::uint8_t heapBefore = ReadPhysicalByte(kLoadWindowEnd);

  int length = kUntouched;
  EXPECT_EQ(LoadImageFile(kLoadAddress, "C:\\FW.BIN", &length), c.result);
  EXPECT_EQ(length, c.storedLength);
  EXPECT_EQ(Screen(), c.screen);
  EXPECT_EQ(ReadPhysicalByte(kLoadWindowEnd), heapBefore);
  if (c.result == 1 && !file.empty()) {
    const std::uint8_t* loaded = PhysicalToHost(kLoadAddress, static_cast<std::uint32_t>(file.size()));
    ASSERT_NE(loaded, nullptr);
    EXPECT_EQ(std::memcmp(file.data(), loaded, file.size()), 0) << "image differs in memory";
  }
}

constexpr long kWindow = kLoadWindowSize;

INSTANTIATE_TEST_SUITE_P(
    Files, LoadImage,
    testing::Values(
        LoadCase{"missing_file", 64, -1, 0, kUntouched, "open file C:\\FW.BIN error\n"},
        LoadCase{"empty_file", 64, 0, 1, 0, "file read error on C:\\FW.BIN, no= 0\n"},
        LoadCase{"just_under_multiple_of_1024", 64, 3071, 1, 3071, ""},
        LoadCase{"multiple_of_1024_ends_with_empty_read", 64, 3072, 1, 3072,
                 "file read error on C:\\FW.BIN, no= 0\n"},
        LoadCase{"exactly_the_window", 64, kWindow, 1, static_cast<int>(kWindow),
                 "file read error on C:\\FW.BIN, no= 0\n"},
        LoadCase{"one_byte_over_the_window", 64, kWindow + 1, 0, kUntouched,
                 "Image C:\\FW.BIN does not fit the load window: 2097153 bytes, room for 2097152\n"},
        LoadCase{"ram_ends_before_window", 1, 100, 0, kUntouched, "Exiting: Not enough RAM at 00110000\n"},
        LoadCase{"ram_ends_inside_image", 2, 0x100000, 0, kUntouched,
                 "Exiting: Not enough RAM at 00110000\n"}),
    [](const auto& info) { return info.param.name; });

// The probe leaves the memory around the image as it found it.
TEST_F(DriveFixture, probe_restores_bytes_it_tested) {
  PutFile("FW.BIN", std::string(10, 'x'));
  WritePhysicalByte(kLoadAddress + 10, 0x42);
  int length = 0;
  ASSERT_EQ(LoadImageFile(kLoadAddress, "C:\\FW.BIN", &length), 1);
  EXPECT_EQ(ReadPhysicalByte(kLoadAddress + 10), 0x42);
}

}  // namespace
