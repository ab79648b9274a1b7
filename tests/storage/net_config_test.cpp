// config.dat: read, edit every known field, write back. Boundary cases: no
// file, an empty file, files ending before, at and after the known fields,
// exactly the image's capacity, and longer than it.
#include "storage/net_config.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/storage/drive_fixture.h"

namespace {

constexpr unsigned kCapacity = NetConfig::imageCapacity;

std::string Pattern(std::size_t size) {
  std::string bytes(size, '\0');
  for (std::size_t i = 0; i < size; ++i) bytes[i] = static_cast<char>((i * 31 + 7) & 0xFF);
  return bytes;
}

// 192.168.1.10 and friends, with the bytes each must leave in the file.
struct AddressEdit {
  unsigned offset;
  std::uint32_t value;
  std::uint8_t bytes[4];
};
constexpr AddressEdit kEdits[] = {
    {NetConfig::ipAddress, 0x0A01A8C0, {192, 168, 1, 10}},
    {NetConfig::dnsAddress, 0x08080808, {8, 8, 8, 8}},
    {NetConfig::gatewayAddress, 0x0101A8C0, {192, 168, 1, 1}},
    {NetConfig::subnetMask, 0x00FFFFFF, {255, 255, 255, 0}},
};
constexpr std::uint8_t kMasterCode = 7;

class NetConfigFile : public DriveFixture, public testing::WithParamInterface<std::size_t> {
 protected:
  std::unique_ptr<unsigned char[]> image_{new unsigned char[kCapacity]};
};

// Bytes 1..69 and from 86 on come back as they were; the fields carry the
// edit where the file reaches them; the file keeps its length.
TEST_P(NetConfigFile, edit_keeps_length_and_unknown_bytes) {
  const std::size_t size = GetParam();
  const std::string original = Pattern(size);
  PutFile("config.dat", original);
  const unsigned length = ReadNetConfig(image_.get(), kCapacity);
  ASSERT_EQ(length, std::min<std::size_t>(size, kCapacity));
  for (std::size_t i = length; i < kCapacity; i += 997) ASSERT_EQ(image_[i], 0) << "beyond the file at " << i;

  image_[NetConfig::masterCode] = kMasterCode;
  for (const AddressEdit& edit : kEdits) SetNetAddress(image_.get(), edit.offset, edit.value);
  ASSERT_EQ(WriteNetConfig(image_.get(), static_cast<int>(length)), 1);

  std::string expected = original;
  if (size > NetConfig::masterCode) expected[NetConfig::masterCode] = static_cast<char>(kMasterCode);
  for (const AddressEdit& edit : kEdits) {
    EXPECT_EQ(GetNetAddress(image_.get(), edit.offset), edit.value);
    for (unsigned i = 0; i < 4; ++i) {
      if (edit.offset + i < size) expected[edit.offset + i] = static_cast<char>(edit.bytes[i]);
    }
  }
  const std::string written = GetFile("config.dat").value_or("<none>");
  ASSERT_EQ(written.size(), size);
  EXPECT_TRUE(written == expected) << "first difference at "
                                   << std::mismatch(written.begin(), written.end(), expected.begin()).first -
                                          written.begin();
}

INSTANTIATE_TEST_SUITE_P(Sizes, NetConfigFile,
                         testing::Values(std::size_t{0}, std::size_t{40}, std::size_t{72}, std::size_t{86},
                                         std::size_t{300}, std::size_t{kCapacity},
                                         std::size_t{kCapacity + 5000}),
                         [](const auto& info) { return "file_of_" + std::to_string(info.param) + "_bytes"; });

TEST_F(DriveFixture, missing_config_counts_as_full_zero_image_and_first_write_creates_it) {
  std::unique_ptr<unsigned char[]> image(new unsigned char[kCapacity]);
  std::fill_n(image.get(), kCapacity, 0xEE);
  ASSERT_EQ(ReadNetConfig(image.get(), kCapacity), kCapacity);
  EXPECT_EQ(std::count(image.get(), image.get() + kCapacity, 0), static_cast<long>(kCapacity));
  image[NetConfig::masterCode] = 3;
  ASSERT_EQ(WriteNetConfig(image.get(), static_cast<int>(kCapacity)), 1);
  const std::string written = GetFile("config.dat").value_or("");
  ASSERT_EQ(written.size(), kCapacity);
  EXPECT_EQ(written[0], 3);
}

}  // namespace
