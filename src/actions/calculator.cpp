#include "actions/calculator.h"

#include <muParser.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <mutex>

namespace twk::actions {
namespace {

double calc_floor(double v) { return std::floor(v); }
double calc_ceil(double v) { return std::ceil(v); }
double calc_round(double v) { return std::round(v); }
double calc_signum(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }
double calc_atan2(double y, double x) { return std::atan2(y, x); }
double calc_sqrt(double v) { return std::sqrt(v); }
double calc_exp(double v) { return std::exp(v); }
double calc_ln(double v) { return std::log(v); }
double calc_abs(double v) { return std::fabs(v); }
double calc_sin(double v) { return std::sin(v); }
double calc_cos(double v) { return std::cos(v); }
double calc_tan(double v) { return std::tan(v); }
double calc_asin(double v) { return std::asin(v); }
double calc_acos(double v) { return std::acos(v); }
double calc_atan(double v) { return std::atan(v); }
double calc_sinh(double v) { return std::sinh(v); }
double calc_cosh(double v) { return std::cosh(v); }
double calc_tanh(double v) { return std::tanh(v); }
double calc_asinh(double v) { return std::asinh(v); }
double calc_acosh(double v) { return std::acosh(v); }
double calc_atanh(double v) { return std::atanh(v); }

double calc_max(const double* args, int count) {
  double m = args[0];
  for (int i = 1; i < count; ++i) m = std::fmax(m, args[i]);
  return m;
}
double calc_min(const double* args, int count) {
  double m = args[0];
  for (int i = 1; i < count; ++i) m = std::fmin(m, args[i]);
  return m;
}

// The parser also knows comparisons, logic, the conditional and
// assignment; none of their characters may reach it.
bool allowed_calc_char(char c) {
  if (c >= '0' && c <= '9') return true;
  if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_') return true;
  switch (c) {
    case '.':
    case '+':
    case '-':
    case '*':
    case '/':
    case '^':
    case '(':
    case ')':
    case ',':
    case ' ':
    case '\t':
      return true;
    default:
      return false;
  }
}

std::string describe_parse_error(mu::EErrorCodes code) {
  switch (code) {
    case mu::ecUNASSIGNABLE_TOKEN:
    case mu::ecUNEXPECTED_FUN:
    case mu::ecUNEXPECTED_VAR:
      return "unknown name";
    case mu::ecMISSING_PARENS:
    case mu::ecUNEXPECTED_PARENS:
      return "unbalanced parentheses";
    case mu::ecEMPTY_EXPRESSION:
      return "empty expression";
    case mu::ecUNEXPECTED_EOF:
      return "unexpected end of expression";
    case mu::ecTOO_MANY_PARAMS:
    case mu::ecTOO_FEW_PARAMS:
    case mu::ecUNEXPECTED_ARG:
    case mu::ecUNEXPECTED_ARG_SEP:
      return "wrong number of arguments";
    case mu::ecEXPRESSION_TOO_LONG:
      return "expression too long";
    default:
      return "not an expression (error " + std::to_string(static_cast<int>(code)) + ")";
  }
}

}  // namespace

std::string rewrite_calculation(std::string_view typed) {
  std::string out;
  out.reserve(typed.size() + 16);
  constexpr std::string_view kPercentOf = "% of ";
  for (std::size_t i = 0; i < typed.size();) {
    if (typed.substr(i, kPercentOf.size()) == kPercentOf) {
      out += " * 0.01 * ";
      i += kPercentOf.size();
    } else if (typed[i] == '%') {
      out += " * 0.01";
      ++i;
    } else {
      out += (typed[i] == 'x' || typed[i] == 'X') ? '*' : typed[i];
      ++i;
    }
  }
  return out;
}

std::string format_calculation(double value) {
  if (std::fabs(value) < 1e15 && value == std::trunc(value)) {
    return std::to_string(static_cast<std::int64_t>(value));
  }
  // Fixed notation of any double fits: at most 309 integer digits.
  char buf[400];
  const int n = std::snprintf(buf, sizeof buf, "%.10f", value);
  std::string s(buf, n > 0 ? static_cast<std::size_t>(n) : 0);
  while (!s.empty() && s.back() == '0') s.pop_back();
  while (!s.empty() && s.back() == '.') s.pop_back();
  return s;
}

struct Calculator::Impl {
  std::mutex m;
  mu::Parser parser;
};

Calculator::Calculator() : impl_(std::make_unique<Impl>()) {
  mu::Parser& p = impl_->parser;
  p.ClearConst();
  p.ClearFun();
  p.ClearPostfixOprt();
  p.DefineConst("pi", M_PI);
  p.DefineConst("e", M_E);
  p.DefineFun("sqrt", calc_sqrt);
  p.DefineFun("exp", calc_exp);
  p.DefineFun("ln", calc_ln);
  p.DefineFun("abs", calc_abs);
  p.DefineFun("sin", calc_sin);
  p.DefineFun("cos", calc_cos);
  p.DefineFun("tan", calc_tan);
  p.DefineFun("asin", calc_asin);
  p.DefineFun("acos", calc_acos);
  p.DefineFun("atan", calc_atan);
  p.DefineFun("sinh", calc_sinh);
  p.DefineFun("cosh", calc_cosh);
  p.DefineFun("tanh", calc_tanh);
  p.DefineFun("asinh", calc_asinh);
  p.DefineFun("acosh", calc_acosh);
  p.DefineFun("atanh", calc_atanh);
  p.DefineFun("floor", calc_floor);
  p.DefineFun("ceil", calc_ceil);
  p.DefineFun("round", calc_round);
  p.DefineFun("signum", calc_signum);
  p.DefineFun("atan2", calc_atan2);
  p.DefineFun("max", calc_max);
  p.DefineFun("min", calc_min);
}

Calculator::~Calculator() = default;

Result<double> Calculator::evaluate(std::string_view expression) const {
  for (char c : expression) {
    if (!allowed_calc_char(c)) return fail("unsupported character");
  }
  std::lock_guard lock(impl_->m);
  mu::Parser& p = impl_->parser;
  try {
    p.SetExpr(std::string(expression));
    const double value = p.Eval();
    // "1,5" reads as two expressions: a comma as decimal mark.
    if (p.GetNumResults() != 1) return fail("more than one value (a comma outside a function)");
    if (!std::isfinite(value)) return fail("the value is not a finite number");
    return value;
  } catch (const mu::Parser::exception_type& e) {
    // The parser's own message may quote the expression; only its kind is kept.
    return fail(describe_parse_error(e.GetCode()));
  }
}

const Calculator& shared_calculator() {
  static const Calculator calculator;
  return calculator;
}

}  // namespace twk::actions
