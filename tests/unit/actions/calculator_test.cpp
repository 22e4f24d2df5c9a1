// The calculation trigger's arithmetic: rewrite, evaluation and the typed
// form, as one table from what the user typed to what is typed back.
#include "actions/calculator.h"

#include <gtest/gtest.h>

#include <cmath>
#include <optional>
#include <thread>
#include <vector>

namespace twk::actions {
namespace {

// What the calculation trigger types for `typed`; nullopt when it fails.
std::optional<std::string> typed_result(std::string_view typed) {
  auto value = shared_calculator().evaluate(rewrite_calculation(typed));
  if (!value) return std::nullopt;
  return format_calculation(*value);
}

TEST(Calculator, TypedTextGivesItsFormattedValue) {
  struct Case {
    const char* typed;
    const char* result;
  };
  const std::vector<Case> cases = {
      {"20% of 50", "10"},
      {"15%", "0.15"},
      {"2x3", "6"},
      {"3X4", "12"},
      {"10/4", "2.5"},
      {"2^0.5", "1.4142135624"},
      {"0.1 + 0.2", "0.3"},
      {"1/3", "0.3333333333"},
      {"-2^2", "-4"},
      {"2^3^2", "512"},
      {"-(3 - 5) * 2", "4"},
      {"pi", "3.1415926536"},
      {"e", "2.7182818285"},
      {"sqrt(16) + abs(-2)", "6"},
      {"ln(e) + ln(1)", "1"},
      {"floor(2.7) + ceil(2.1) + round(2.5)", "8"},
      {"round(-2.5)", "-3"},
      {"signum(-7) + signum(0) + signum(3)", "0"},
      {"atan2(1, 1) * 4", "3.1415926536"},
      {"min(5)", "5"},
      {"sin(0) + cos(0) + tan(0)", "1"},
      {"asin(1) * 2", "3.1415926536"},
      {"acos(1) + atan(0)", "0"},
      {"sinh(0) + cosh(0) + tanh(0)", "1"},
      {"asinh(0) + acosh(1) + atanh(0)", "0"},
      {"1e15", "1000000000000000"},
      {"1e15 + 0.5", "1000000000000000.5"},
      {"2^60", "1152921504606846976"},
      {"-1e-11", "-0"},
      {"1e-11", "0"},
      {"-0", "0"},
      {"123456789 * 1000", "123456789000"},
      {"  7  ", "7"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(typed_result(c.typed), std::optional<std::string>(c.result)) << c.typed;
  }
}

// Non-finite values, unknown names, other operators, a comma as decimal
// mark and broken input all fail; none of the descriptions quotes the text.
TEST(Calculator, FailuresCarryAShortDescriptionWithoutTheText) {
  const std::vector<std::string> failing = {
      "1/0",     "sqrt(-1)", "ln(0)",    "10^400",     "max(2,3)", "1,5",    "",         "(1 + 2", "1 + 2)",
      "foo(3)",  "sum(1,2)", "log(10)",  "_pi",        "2 3",      "1 < 2",  "1 == 1",   "a = 3",  "1 ? 2 : 3",
      "\"abc\"", "2 ! 3",    "atan2(1)", "sqrt(1, 2)", "3 $ 4",    "1 && 1", "secret99",
  };
  for (const auto& text : failing) {
    auto value = shared_calculator().evaluate(rewrite_calculation(text));
    ASSERT_FALSE(value) << text << " gave " << *value;
    EXPECT_FALSE(value.error().empty()) << text;
    if (text.size() > 3) {
      EXPECT_EQ(value.error().find(text), std::string::npos) << value.error();
    }
  }
}

TEST(Calculator, LongAndDeepExpressionsEndInAValueOrAFailure) {
  std::string sum = "1";
  while (sum.size() < 10000) sum += "+1";
  EXPECT_EQ(typed_result(sum), std::to_string(1 + (sum.size() - 1) / 2));

  std::string deep = std::string(3000, '(') + "2" + std::string(3000, ')');
  EXPECT_EQ(typed_result(deep), "2");

  std::string huge(30000, '9');
  EXPECT_FALSE(shared_calculator().evaluate(huge));  // beyond the parser's length: a failure
}

// Names with an x cannot be typed through the trigger (the x becomes a
// multiplication sign), but the evaluator itself knows them.
TEST(Calculator, EvaluatorKnowsTheNamesWithAnX) {
  EXPECT_EQ(shared_calculator().evaluate("exp(0) + max(1, 7, 3) - min(4, 2, 9)").value_or(-1), 6.0);
  EXPECT_EQ(shared_calculator().evaluate("max(-1)").value_or(0), -1.0);
  EXPECT_FALSE(shared_calculator().evaluate("max()"));
}

TEST(Calculator, RewriteOrder) {
  EXPECT_EQ(rewrite_calculation("20% of 50"), "20 * 0.01 * 50");
  EXPECT_EQ(rewrite_calculation("15%"), "15 * 0.01");
  EXPECT_EQ(rewrite_calculation("3x4X5"), "3*4*5");
  // "% of" needs its trailing space: the rest is rewritten as a plain "%".
  EXPECT_EQ(rewrite_calculation("5%of 2"), "5 * 0.01of 2");
  EXPECT_EQ(rewrite_calculation("max(2,3)"), "ma*(2,3)");
}

TEST(Calculator, SharedParserServesConcurrentEvaluations) {
  std::vector<std::thread> threads;
  std::atomic<int> wrong{0};
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t, &wrong] {
      for (int i = 0; i < 200; ++i) {
        const std::string expr = std::to_string(t) + "*1000+" + std::to_string(i);
        auto v = shared_calculator().evaluate(expr);
        if (!v || *v != t * 1000 + i) ++wrong;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(wrong.load(), 0);
}

}  // namespace
}  // namespace twk::actions
