// Finding the network adapter and reading its station address on the board.
// Cases: an empty I/O range (all ten bases probed, nothing written), an
// adapter at each end of the base list, one at 0x300 behind six refused
// bases, one at 0x2A0 (never probed), a device without page switching in
// front of a real adapter (refused at the last check, registers put back),
// and the PROM with and without its signature.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <vector>

#include "app/nic_address.h"
#include "board/board.h"
#include "board/ne2000.h"

namespace {

using board::IoAccess;

// Register 3 is one register on every page, and the command register keeps
// the page bits: a device that looks like an adapter until its pages are compared.
class UnpagedRegisters final : public board::IoDevice {
 public:
  std::uint8_t Read8(std::uint16_t offset) override { return offset == 0 ? cr : offset == 3 ? reg3 : 0; }
  void Write8(std::uint16_t offset, std::uint8_t value) override {
    if (offset == 0) cr = value;
    if (offset == 3) reg3 = value;
  }
  std::uint8_t cr = 0x21;
  std::uint8_t reg3 = 0x4C;
};

class NicAddressTest : public testing::Test {
 protected:
  NicAddressTest() {
    board::BoardConfig config;
    config.driveDir = testing::TempDir();
    board_ = std::make_unique<board::Board>(config);
  }
  board::Ne2000* AddAdapter(std::uint16_t base, bool signature = true) {
    board::Ne2000Config config;
    config.ioBase = base;
    config.mac = {0x00, 0xA0, 0xC9, 0x1B, 0x2D, 0xEF};
    config.signature = signature;
    auto adapter = std::make_unique<board::Ne2000>(config);
    board::Ne2000* raw = adapter.get();
    board_->Attach(std::move(adapter), base, board::Ne2000::kPortCount);
    return raw;
  }
  std::vector<IoAccess> Run(std::optional<std::uint32_t>* found) {
    board_->Bus().SetLogging(true);
    std::uint32_t base = 0xDEAD;
    const int result = FindNic(&base);
    *found = result ? std::optional<std::uint32_t>(base) : std::nullopt;
    if (!result) {
      EXPECT_EQ(base, 0xDEADu) << "ioBase changed without an adapter";
    }
    return board_->Bus().TakeLog();
  }

  std::unique_ptr<board::Board> board_;
};

// Bases whose command register was read, in order of first access.
std::vector<std::uint32_t> ProbedBases(const std::vector<IoAccess>& log) {
  std::vector<std::uint32_t> bases;
  for (const IoAccess& access : log) {
    const bool listed = std::find(std::begin(nicIoBases), std::end(nicIoBases), access.port) != std::end(nicIoBases);
    if (listed && access.kind == IoAccess::Kind::kIn8 &&
        std::find(bases.begin(), bases.end(), access.port) == bases.end()) {
      bases.push_back(access.port);
    }
  }
  return bases;
}

TEST_F(NicAddressTest, empty_range_probes_all_ten_bases_and_writes_nothing) {
  std::optional<std::uint32_t> found;
  const auto log = Run(&found);
  EXPECT_FALSE(found);
  EXPECT_EQ(ProbedBases(log), std::vector<std::uint32_t>(std::begin(nicIoBases), std::end(nicIoBases)));
  EXPECT_TRUE(std::none_of(log.begin(), log.end(), [](const IoAccess& a) { return a.kind == IoAccess::Kind::kOut8; }));
}

struct PlacementCase {
  std::string name;
  std::uint16_t adapterBase;
  std::optional<std::uint32_t> found;
  int basesProbed;
};
void PrintTo(const PlacementCase& c, std::ostream* os) { *os << c.name; }

class NicPlacementTest : public NicAddressTest, public testing::WithParamInterface<PlacementCase> {};

TEST_P(NicPlacementTest, first_answering_listed_base_is_found) {
  const PlacementCase& c = GetParam();
  AddAdapter(c.adapterBase);
  std::optional<std::uint32_t> found;
  const auto log = Run(&found);
  EXPECT_EQ(found, c.found);
  const auto probed = ProbedBases(log);
  EXPECT_EQ(probed, std::vector<std::uint32_t>(std::begin(nicIoBases), std::begin(nicIoBases) + c.basesProbed));
}

INSTANTIATE_TEST_SUITE_P(Bases, NicPlacementTest,
                         testing::Values(PlacementCase{"first_base_0x200", 0x200, 0x200, 1},
                                         PlacementCase{"at_0x300_after_six_refused", 0x300, 0x300, 7},
                                         PlacementCase{"last_base_0x360", 0x360, 0x360, 10},
                                         PlacementCase{"at_0x2A0_never_found", 0x2A0, std::nullopt, 10},
                                         PlacementCase{"at_0x2E0_never_found", 0x2E0, std::nullopt, 10}),
                         testing::PrintToStringParamName());

TEST_F(NicAddressTest, device_without_page_switching_is_refused_and_put_back) {
  auto fake = std::make_unique<UnpagedRegisters>();
  UnpagedRegisters* unpaged = fake.get();
  board_->Attach(std::move(fake), 0x200, 0x20);
  AddAdapter(0x300);
  std::optional<std::uint32_t> found;
  const auto log = Run(&found);
  EXPECT_EQ(found, 0x300u);
  // It got as far as page 1's pattern, and then was put back.
  EXPECT_TRUE(std::any_of(log.begin(), log.end(), [](const IoAccess& a) {
    return a.kind == IoAccess::Kind::kOut8 && a.port == 0x203 && a.value == 0x5A;
  }));
  EXPECT_EQ(unpaged->reg3, 0x4C);
  EXPECT_EQ(unpaged->cr, 0x21);
}

TEST_F(NicAddressTest, successful_probe_leaves_the_registers_it_used_as_found) {
  board::Ne2000* adapter = AddAdapter(0x300);
  const std::uint8_t crBefore = adapter->Command();
  // Give both scratch registers values of their own first.
  board_->Bus().Write8(0x300, 0x60);
  board_->Bus().Write8(0x303, 0x11);
  board_->Bus().Write8(0x300, 0x20);
  board_->Bus().Write8(0x303, 0x22);
  board_->Bus().Write8(0x300, crBefore);
  ASSERT_EQ(NicProbe(0x300), 1);
  EXPECT_EQ(adapter->Command(), crBefore);
  board_->Bus().Write8(0x300, 0x20);
  EXPECT_EQ(board_->Bus().Read8(0x303), 0x22);
  board_->Bus().Write8(0x300, 0x60);
  EXPECT_EQ(board_->Bus().Read8(0x303), 0x11);
}

struct PromCase {
  std::string name;
  bool signature;
  std::array<std::uint8_t, 6> mac;
};
void PrintTo(const PromCase& c, std::ostream* os) { *os << c.name; }

class StationAddressTest : public NicAddressTest, public testing::WithParamInterface<PromCase> {};

TEST_P(StationAddressTest, mac_is_prom_bytes_0_to_5_only_with_signature) {
  board::Ne2000* adapter = AddAdapter(0x320, GetParam().signature);
  NicPort nic{0x320, 1};
  std::uint8_t mac[6] = {1, 2, 3, 4, 5, 6};
  ReadStationAddress(&nic, mac);
  EXPECT_EQ(std::vector<std::uint8_t>(mac, mac + 6),
            std::vector<std::uint8_t>(GetParam().mac.begin(), GetParam().mac.end()));
  // The read leaves the chip started, byte-wide, masked, status cleared.
  EXPECT_EQ(nic.wordMode, 0u);
  EXPECT_EQ(adapter->Command(), 0x0A);
  EXPECT_EQ(adapter->DataConfig(), 0x00);
  EXPECT_EQ(adapter->InterruptMask(), 0x00);
}

INSTANTIATE_TEST_SUITE_P(Proms, StationAddressTest,
                         testing::Values(PromCase{"signature_WW", true, {0x00, 0xA0, 0xC9, 0x1B, 0x2D, 0xEF}},
                                         PromCase{"no_signature_gives_zeros", false, {0, 0, 0, 0, 0, 0}}),
                         testing::PrintToStringParamName());

}  // namespace
