// Address text conversions. The table covers: the plain form, too few numbers,
// an empty fourth or first number, text after the fourth number, blanks
// before numbers (skipped) and between a number and its point (malformed),
// a tab (not a blank), numbers above 255 (refused) including ones that would
// wrap 32-bit arithmetic, and an empty text.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "app/dotted_quad.h"

namespace {

struct ParseCase {
  std::string name;
  std::string text;
  std::string shown;  // FormatDottedQuad of the result
};

void PrintTo(const ParseCase& c, std::ostream* os) { *os << c.name; }

class ParseDottedQuadTest : public testing::TestWithParam<ParseCase> {};

TEST_P(ParseDottedQuadTest, yields_address_shown_as) {
  const ParseCase& c = GetParam();
  EXPECT_STREQ(FormatDottedQuad(ParseDottedQuad(c.text.c_str())), c.shown.c_str()) << '"' << c.text << '"';
}

INSTANTIATE_TEST_SUITE_P(
    Texts, ParseDottedQuadTest,
    testing::Values(ParseCase{"plain", "192.168.1.10", "192.168.1.10"},
                    ParseCase{"three_numbers", "10.0.0", "0.0.0.0"},
                    ParseCase{"point_after_third_empty_fourth", "10.0.0.", "10.0.0.0"},
                    ParseCase{"empty_first_number", ".1.2.3", "0.1.2.3"},
                    ParseCase{"letters_after_fourth", "10.0.0.1xyz", "10.0.0.1"},
                    ParseCase{"five_numbers", "1.2.3.4.5", "1.2.3.4"},
                    ParseCase{"blanks_before_each_number", " 10. 0.  0. 1", "10.0.0.1"},
                    ParseCase{"tab_before_text", "\t10.0.0.1", "0.0.0.0"},
                    ParseCase{"blank_before_point", "10 .0.0.1", "0.0.0.0"},
                    ParseCase{"empty_text", "", "0.0.0.0"},
                    ParseCase{"carriage_return_only", "\r", "0.0.0.0"},
                    ParseCase{"first_above_255", "300.1.1.1", "0.0.0.0"},
                    ParseCase{"fourth_above_255", "1.1.1.256", "0.0.0.0"},
                    ParseCase{"wraps_32_bits_to_in_range", "4294967297.1.1.1", "0.0.0.0"},
                    ParseCase{"all_255", "255.255.255.255", "255.255.255.255"}),
    testing::PrintToStringParamName());

TEST(ParseDottedQuad, first_number_lands_in_least_significant_byte) {
  EXPECT_EQ(ParseDottedQuad("192.168.1.10"), 0x0A01A8C0u);
}

TEST(FormatDottedQuad, four_results_stay_valid_together_fifth_reuses_first_slot) {
  const char* a = FormatDottedQuad(0x0100000A);
  const char* b = FormatDottedQuad(0x00FFFFFF);
  const char* c = FormatDottedQuad(0x0101A8C0);
  const char* d = FormatDottedQuad(0x08080808);
  EXPECT_STREQ(a, "10.0.0.1");
  EXPECT_STREQ(b, "255.255.255.0");
  EXPECT_STREQ(c, "192.168.1.1");
  EXPECT_STREQ(d, "8.8.8.8");
  const char* e = FormatDottedQuad(0);
  EXPECT_EQ(e, a);
}

}  // namespace
