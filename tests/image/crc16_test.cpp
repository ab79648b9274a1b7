// CRC-16/CCITT-FALSE against published check values and an independent
// bit-at-a-time model. Boundary cases: empty buffer, one byte, the catalogue
// check string, a long buffer, the sealed trailer and its swapped bytes, and a
// table rebuilt while another thread computes.
#include "image/crc16.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

namespace {

// The textbook shift-register form: no table, shares no code with the one under test.
std::uint16_t BitwiseCrc(const std::vector<std::uint8_t>& data, std::uint16_t crc = 0xFFFF) {
  for (std::uint8_t byte : data) {
    crc ^= static_cast<std::uint16_t>(byte << 8);
    for (int bit = 0; bit < 8; ++bit) {
      crc = (crc & 0x8000) ? static_cast<std::uint16_t>((crc << 1) ^ 0x1021)
                           : static_cast<std::uint16_t>(crc << 1);
    }
  }
  return crc;
}

std::vector<std::uint8_t> Bytes(const std::string& text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> Pattern(std::size_t size) {
  std::vector<std::uint8_t> data(size);
  std::uint32_t x = 12345;
  for (auto& b : data) {
    x = x * 1103515245 + 12345;
    b = static_cast<std::uint8_t>(x >> 16);
  }
  return data;
}

std::uint32_t TableCrc(const std::vector<std::uint8_t>& data) {
  Crc16BuildTable();
  return Crc16(data.data(), static_cast<int>(data.size()));
}

struct CheckCase {
  std::string name;
  std::vector<std::uint8_t> data;
  std::uint32_t expected;  // published value, or 0 to take the bitwise model's
};
void PrintTo(const CheckCase& c, std::ostream* os) { *os << c.name; }

class CrcCheckValue : public testing::TestWithParam<CheckCase> {};

TEST_P(CrcCheckValue, matches_published_value_and_bitwise_model) {
  const CheckCase& c = GetParam();
  const std::uint32_t crc = TableCrc(c.data);
  EXPECT_EQ(crc, BitwiseCrc(c.data));
  if (c.expected != 0) {
    EXPECT_EQ(crc, c.expected);
  }
  EXPECT_EQ(crc >> 16, 0u) << "upper half of the result must be 0";
}

// Check values: CRC catalogue, CRC-16/CCITT-FALSE ("123456789" -> 0x29B1);
// the empty buffer leaves the initial value.
INSTANTIATE_TEST_SUITE_P(
    Crc16, CrcCheckValue,
    testing::Values(CheckCase{"catalogue_check_123456789", Bytes("123456789"), 0x29B1},
                    CheckCase{"empty_gives_initial_value", {}, 0xFFFF},
                    CheckCase{"single_byte", Bytes("A"), 0},
                    CheckCase{"zero_bytes", std::vector<std::uint8_t>(64, 0), 0},
                    CheckCase{"image_sized_buffer", Pattern(70001), 0}),
    [](const auto& info) { return info.param.name; });

TEST(Crc16, table_entries_are_the_crc_of_one_byte_from_zero) {
  Crc16BuildTable();
  EXPECT_EQ(crcTable[0].load(), 0u);
  EXPECT_EQ(crcTable[1].load(), 0x1021u);
  for (int i = 0; i < kCrcTableSize; ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(crcTable[i].load(), BitwiseCrc({static_cast<std::uint8_t>(i)}, 0));
  }
}

// An image sealed with its CRC high byte first checks to 0; the same trailer
// swapped does not.
TEST(Crc16, sealed_image_has_residue_zero_and_swapped_trailer_does_not) {
  for (std::size_t size : {std::size_t{0}, std::size_t{1}, std::size_t{9}, std::size_t{4096}}) {
    SCOPED_TRACE(size);
    std::vector<std::uint8_t> image = Pattern(size);
    const std::uint16_t crc = BitwiseCrc(image);
    const auto high = static_cast<std::uint8_t>(crc >> 8);
    const auto low = static_cast<std::uint8_t>(crc);
    std::vector<std::uint8_t> sealed = image;
    sealed.push_back(high);
    sealed.push_back(low);
    EXPECT_EQ(TableCrc(sealed), 0u);
    if (high != low) {
      std::vector<std::uint8_t> swapped = image;
      swapped.push_back(low);
      swapped.push_back(high);
      EXPECT_NE(TableCrc(swapped), 0u);
    }
  }
}

// The menu rebuilds the table while the link's receive task computes CRCs:
// a reader must never see an entry other than its final value.
TEST(Crc16, rebuild_during_computation_never_changes_a_result) {
  const std::vector<std::uint8_t> data = Pattern(4096);
  const std::uint32_t expected = BitwiseCrc(data);
  Crc16BuildTable();
  std::atomic<bool> stop{false};
  std::thread rebuilder([&] {
    while (!stop.load()) Crc16BuildTable();
  });
  int wrong = 0;
  for (int round = 0; round < 200; ++round) {
    if (Crc16(data.data(), static_cast<int>(data.size())) != expected) ++wrong;
  }
  stop.store(true);
  rebuilder.join();
  EXPECT_EQ(wrong, 0);
}

}  // namespace
