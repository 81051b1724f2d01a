// FpsText: two decimals unless the rate is whole to the hundredth, whole
// thousands as "k".
#include <gtest/gtest.h>

#include "engine/probe/fps_text.h"

namespace kst {
namespace {

TEST(FpsTextTest, RatesAsTheReportWritesThem) {
  const struct {
    double Rate;
    const char* Suffix;
    const char* Text;
  } cases[] = {
      {30000.0 / 1001, "tbr", ", 29.97 tbr"},
      {24000.0 / 1001, "tbr", ", 23.98 tbr"},
      {25, "tbr", ", 25 tbr"},
      {50, "tbr", ", 50 tbr"},
      {12.5, "tbr", ", 12.50 tbr"},
      {0.5, "tbr", ", 0.50 tbr"},
      {24.999, "tbr", ", 25 tbr"},  // whole once rounded to the hundredth
      {1000, "tbn", ", 1k tbn"},
      {12800, "tbn", ", 12800 tbn"},
      {90000, "tbn", ", 90k tbn"},
      {1200000, "tbn", ", 1200k tbn"},
      {90000.5, "tbn", ", 90000.50 tbn"},
      {1.0 / (1.0 / 90000), "tbc", ", 90k tbc"},
  };
  for (const auto& c : cases) EXPECT_EQ(FpsText(c.Rate, c.Suffix), c.Text) << c.Rate;
}

}  // namespace
}  // namespace kst
