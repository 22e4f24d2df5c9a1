// The calculation trigger's arithmetic: the rewrite of what the user typed
// ("20% of 50", "3x4") into an expression, its evaluation, and the form in
// which the result is typed.
//
// The evaluator accepts standard infix arithmetic on doubles: decimal
// numbers, + - * / and ^ (power, right-associative), unary minus,
// parentheses, the constants pi and e, the functions sqrt exp ln abs sin cos
// tan asin acos atan sinh cosh tanh asinh acosh atanh floor ceil round
// signum (one argument), atan2 (two) and max min (one or more). Anything
// else (unknown names, other operators, unbalanced parentheses, a comma used
// as a decimal mark, an empty text) is a failure with a short description,
// and so is a value that is not finite (1/0, sqrt(-1), ln(0), 10^400).
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "base/result.h"

namespace twk::actions {

// "% of " becomes " * 0.01 * ", then every other "%" " * 0.01", then every
// x and X "*".
std::string rewrite_calculation(std::string_view typed);

// Whole numbers below 1e15 in size as a plain integer (no "-0"); anything
// else in fixed notation with ten decimals, trailing zeros and then a
// trailing point removed.
std::string format_calculation(double value);

// One parser, built once and reused for every evaluation; safe to share
// between threads (evaluations take turns).
class Calculator {
 public:
  Calculator();
  ~Calculator();
  Calculator(const Calculator&) = delete;
  Calculator& operator=(const Calculator&) = delete;

  // The value of the (already rewritten) expression, or the failure's
  // description (never the expression itself).
  Result<double> evaluate(std::string_view expression) const;

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The process's calculator.
const Calculator& shared_calculator();

}  // namespace twk::actions
