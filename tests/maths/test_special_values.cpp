// Special values of the elementary functions as C99 Annex F gives them:
// NaN in, NaN out; infinities; signed zeros; domain errors; overflow and
// underflow; exact cases. Each row is checked against tarsk::maths and,
// as a check of the table itself, against the C library.

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <ostream>
#include <string>
#include <vector>

#include <tarsk/maths.hpp>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// 2^-1074, the smallest positive subnormal double; the rows use it as the tiniest nonzero argument
// and result, where rounding and sign handling are most exposed.
constexpr double kTrueMin = 0x1p-1074;
// pi, pi/2, pi/4 and 3 pi/4 rounded to binary64
constexpr double kPi = 0x1.921fb54442d18p+1;
constexpr double kPio2 = 0x1.921fb54442d18p+0;
constexpr double kPio4 = 0x1.921fb54442d18p-1;
constexpr double k3Pio4 = 0x1.2d97c7f3321d2p+1;

// The functions the table can cover; name and eval each switch over every enumerator, so adding
// one needs a case in both, and binary must list it if it takes two arguments.
enum class Fn { pow, hypot, tanh, log, sin, cos, tan, atan, atan2 };

// Lower-case function name used in failure messages and in the generated test names; the trailing
// "?" is reached only for a value outside the enumerators.
const char* name(Fn f) {
  switch (f) {
    case Fn::pow: return "pow";
    case Fn::hypot: return "hypot";
    case Fn::tanh: return "tanh";
    case Fn::log: return "log";
    case Fn::sin: return "sin";
    case Fn::cos: return "cos";
    case Fn::tan: return "tan";
    case Fn::atan: return "atan";
    case Fn::atan2: return "atan2";
  }
  return "?";
}

// Decides whether PrintTo shows y; rows of one-argument functions carry 0 there, which eval
// ignores.
bool binary(Fn f) { return f == Fn::pow || f == Fn::hypot || f == Fn::atan2; }

// Calls either the C library (libc true) or tarsk::maths with identical arguments, so one row
// checks both. For atan2, x is passed first, so a row's x is the y of atan2(y, x). An enumerator
// with no case yields NaN.
double eval(bool libc, Fn f, double x, double y) {
  switch (f) {
    case Fn::pow: return libc ? std::pow(x, y) : tarsk::maths::pow(x, y);
    case Fn::hypot: return libc ? std::hypot(x, y) : tarsk::maths::hypot(x, y);
    case Fn::tanh: return libc ? std::tanh(x) : tarsk::maths::tanh(x);
    case Fn::log: return libc ? std::log(x) : tarsk::maths::log(x);
    case Fn::sin: return libc ? std::sin(x) : tarsk::maths::sin(x);
    case Fn::cos: return libc ? std::cos(x) : tarsk::maths::cos(x);
    case Fn::tan: return libc ? std::tan(x) : tarsk::maths::tan(x);
    case Fn::atan: return libc ? std::atan(x) : tarsk::maths::atan(x);
    case Fn::atan2: return libc ? std::atan2(x, y) : tarsk::maths::atan2(x, y);
  }
  return kNaN;
}

// One parameterised run: a Row plus the implementation it runs against; cases() builds two of
// these per row.
struct Case {
  Fn fn;
  double x;
  double y;  // second argument of a two-argument function
  double expected;
  bool libc;  // which implementation the row runs against
};

// Printer that gtest uses for the parameter. %a prints exact hex bits, so a failing row reads like
// "sin(-0x0p+0) [tarsk::maths]" and a signed zero or a last-bit difference stays visible; snprintf
// truncates anything longer than the buffer.
void PrintTo(const Case& c, std::ostream* os) {
  char buf[160];
  if (binary(c.fn)) {
    std::snprintf(buf, sizeof buf, "%s(%a, %a) [%s]", name(c.fn), c.x, c.y,
                  c.libc ? "libc" : "tarsk::maths");
  } else {
    std::snprintf(buf, sizeof buf, "%s(%a) [%s]", name(c.fn), c.x, c.libc ? "libc" : "tarsk::maths");
  }
  *os << buf;
}

// Raw bit pattern via memcpy, so results compare by representation: 0.0 == -0.0 holds, but
// bits(0.0) != bits(-0.0).
std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

class SpecialValue : public ::testing::TestWithParam<Case> {};

// A NaN expectation accepts any NaN, since neither the sign nor the payload of a NaN is pinned;
// every other row must match bit for bit.
TEST_P(SpecialValue, IsWhatAnnexFGives) {
  const Case& c = GetParam();
  const double got = eval(c.libc, c.fn, c.x, c.y);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << "got " << got;
  } else {
    // Bit equality: a zero of the wrong sign is a wrong answer.
    char msg[96];
    // 96 bytes holds the text plus two %a values of at most about 24 characters each.
    std::snprintf(msg, sizeof msg, "got %a, expected %a", got, c.expected);
    EXPECT_EQ(bits(got), bits(c.expected)) << msg;
  }
}

// One table entry, independent of implementation; y is 0 for one-argument functions.
struct Row {
  Fn fn;
  double x;
  double y;
  double expected;
};

// Only functions implemented in tarsk::maths have rows; each one that
// lands adds its own.
const std::vector<Row> kRows = {
    // pow(x, y)
    {Fn::pow, -8.0, 1.0 / 3.0, kNaN}, {Fn::pow, -1.0, 0.5, kNaN}, {Fn::pow, -kTrueMin, 0.5, kNaN},
    {Fn::pow, 0.0, -3.0, kInf}, {Fn::pow, -0.0, -3.0, -kInf},
    {Fn::pow, 0.0, -2.0, kInf}, {Fn::pow, -0.0, -2.0, kInf}, {Fn::pow, -0.0, -0.5, kInf},
    {Fn::pow, 0.0, -kInf, kInf}, {Fn::pow, -0.0, -kInf, kInf},
    {Fn::pow, 0.0, 3.0, 0.0}, {Fn::pow, -0.0, 3.0, -0.0},
    {Fn::pow, -0.0, 2.0, 0.0}, {Fn::pow, -0.0, 0.5, 0.0}, {Fn::pow, -0.0, kInf, 0.0},
    {Fn::pow, -1.0, kInf, 1.0}, {Fn::pow, -1.0, -kInf, 1.0},
    {Fn::pow, 1.0, kNaN, 1.0}, {Fn::pow, 1.0, kInf, 1.0}, {Fn::pow, 1.0, -1e300, 1.0},
    {Fn::pow, kNaN, 0.0, 1.0}, {Fn::pow, kNaN, -0.0, 1.0}, {Fn::pow, kInf, 0.0, 1.0},
    {Fn::pow, kNaN, 1.0, kNaN}, {Fn::pow, 2.0, kNaN, kNaN},
    {Fn::pow, 0.5, -kInf, kInf}, {Fn::pow, -0.5, -kInf, kInf},
    {Fn::pow, 2.0, -kInf, 0.0}, {Fn::pow, -2.0, -kInf, 0.0},
    {Fn::pow, 0.5, kInf, 0.0}, {Fn::pow, -0.5, kInf, 0.0},
    {Fn::pow, 2.0, kInf, kInf}, {Fn::pow, -2.0, kInf, kInf},
    {Fn::pow, -kInf, -3.0, -0.0}, {Fn::pow, -kInf, -2.0, 0.0}, {Fn::pow, -kInf, -0.5, 0.0},
    {Fn::pow, -kInf, 3.0, -kInf}, {Fn::pow, -kInf, 2.0, kInf}, {Fn::pow, -kInf, 0.5, kInf},
    {Fn::pow, kInf, -0.5, 0.0}, {Fn::pow, kInf, 0.5, kInf},
    {Fn::pow, 10.0, 400.0, kInf}, {Fn::pow, -10.0, 401.0, -kInf},
    {Fn::pow, 10.0, -400.0, 0.0}, {Fn::pow, -10.0, -401.0, -0.0},
    {Fn::pow, 2.0, -1074.0, kTrueMin}, {Fn::pow, 2.0, 1023.0, 0x1p1023},
    {Fn::pow, 2.0, 1024.0, kInf}, {Fn::pow, -2.0, 3.0, -8.0}, {Fn::pow, 3.0, 2.0, 9.0},
    {Fn::pow, 2.0, 0.5, 0x1.6a09e667f3bcdp+0}, {Fn::pow, 4.0, 0.5, 2.0},
    {Fn::pow, -1.0, 0x1p53, 1.0}, {Fn::pow, -1.0, 0x1p52 + 1.0, -1.0},
    // hypot: an infinity wins over a NaN.
    {Fn::hypot, kInf, kNaN, kInf}, {Fn::hypot, kNaN, -kInf, kInf}, {Fn::hypot, -kInf, 1.0, kInf},
    {Fn::hypot, kNaN, 1.0, kNaN}, {Fn::hypot, 1.0, kNaN, kNaN},
    {Fn::hypot, -3.0, 0.0, 3.0}, {Fn::hypot, -0.0, -0.0, 0.0}, {Fn::hypot, 0.0, -5.0, 5.0},
    {Fn::hypot, 3.0, 4.0, 5.0}, {Fn::hypot, -3.0, -4.0, 5.0},
    {Fn::hypot, 3 * kTrueMin, 4 * kTrueMin, 5 * kTrueMin},
    {Fn::hypot, 0x1.8p1001, 0x1p1002, 0x1.4p1002},
    {Fn::hypot, DBL_MAX, DBL_MAX, kInf}, {Fn::hypot, DBL_MAX, 1.0, DBL_MAX},
    // tanh
    {Fn::tanh, 0.0, 0, 0.0}, {Fn::tanh, -0.0, 0, -0.0},
    {Fn::tanh, kInf, 0, 1.0}, {Fn::tanh, -kInf, 0, -1.0}, {Fn::tanh, kNaN, 0, kNaN},
    {Fn::tanh, 40.0, 0, 1.0}, {Fn::tanh, -DBL_MAX, 0, -1.0}, {Fn::tanh, kTrueMin, 0, kTrueMin},
    // log
    {Fn::log, 0.0, 0, -kInf}, {Fn::log, -0.0, 0, -kInf}, {Fn::log, 1.0, 0, 0.0},
    {Fn::log, -1.0, 0, kNaN}, {Fn::log, -kTrueMin, 0, kNaN}, {Fn::log, -kInf, 0, kNaN},
    {Fn::log, kInf, 0, kInf}, {Fn::log, kNaN, 0, kNaN},
    {Fn::log, kTrueMin, 0, -0x1.74385446d71c3p+9}, {Fn::log, DBL_MAX, 0, 0x1.62e42fefa39efp+9},
    // sin, cos, tan: NaN for infinities; odd functions keep the sign of a
    // zero; below 2^-26 (cos: 2^-27, tan: 2^-28) the result rounds to x (1).
    {Fn::sin, 0.0, 0, 0.0}, {Fn::sin, -0.0, 0, -0.0}, {Fn::sin, kInf, 0, kNaN},
    {Fn::sin, -kInf, 0, kNaN}, {Fn::sin, kNaN, 0, kNaN}, {Fn::sin, -kTrueMin, 0, -kTrueMin},
    {Fn::sin, 0x1.fffffffffffffp-27, 0, 0x1.fffffffffffffp-27},
    {Fn::cos, 0.0, 0, 1.0}, {Fn::cos, -0.0, 0, 1.0}, {Fn::cos, kInf, 0, kNaN},
    {Fn::cos, -kInf, 0, kNaN}, {Fn::cos, kNaN, 0, kNaN}, {Fn::cos, -kTrueMin, 0, 1.0},
    {Fn::cos, 0x1.fffffffffffffp-28, 0, 1.0},
    {Fn::tan, 0.0, 0, 0.0}, {Fn::tan, -0.0, 0, -0.0}, {Fn::tan, kInf, 0, kNaN},
    {Fn::tan, -kInf, 0, kNaN}, {Fn::tan, kNaN, 0, kNaN}, {Fn::tan, -kTrueMin, 0, -kTrueMin},
    {Fn::tan, 0x1.fffffffffffffp-29, 0, 0x1.fffffffffffffp-29},
    // atan: +-pi/2 at the infinities and from 2^56 on.
    {Fn::atan, 0.0, 0, 0.0}, {Fn::atan, -0.0, 0, -0.0}, {Fn::atan, kInf, 0, kPio2},
    {Fn::atan, -kInf, 0, -kPio2}, {Fn::atan, 0x1p56, 0, kPio2}, {Fn::atan, -DBL_MAX, 0, -kPio2},
    {Fn::atan, kNaN, 0, kNaN}, {Fn::atan, -kTrueMin, 0, -kTrueMin},
    {Fn::atan, 0x1.fffffffffffffp-28, 0, 0x1.fffffffffffffp-28},
    // atan2(y, x)
    {Fn::atan2, 0.0, 0.0, 0.0}, {Fn::atan2, -0.0, 0.0, -0.0},
    {Fn::atan2, 0.0, -0.0, kPi}, {Fn::atan2, -0.0, -0.0, -kPi},
    {Fn::atan2, 0.0, -1.0, kPi}, {Fn::atan2, -0.0, -1.0, -kPi},
    {Fn::atan2, 0.0, 1.0, 0.0}, {Fn::atan2, -0.0, 1.0, -0.0},
    {Fn::atan2, 0.0, -kInf, kPi}, {Fn::atan2, -0.0, kInf, -0.0},
    {Fn::atan2, 1.0, 0.0, kPio2}, {Fn::atan2, 1.0, -0.0, kPio2}, {Fn::atan2, -kTrueMin, 0.0, -kPio2},
    {Fn::atan2, 2.0, -kInf, kPi}, {Fn::atan2, -2.0, -kInf, -kPi},
    {Fn::atan2, 2.0, kInf, 0.0}, {Fn::atan2, -2.0, kInf, -0.0},
    {Fn::atan2, kInf, 5.0, kPio2}, {Fn::atan2, -kInf, -5.0, -kPio2},
    {Fn::atan2, kInf, kInf, kPio4}, {Fn::atan2, -kInf, kInf, -kPio4},
    {Fn::atan2, kInf, -kInf, k3Pio4}, {Fn::atan2, -kInf, -kInf, -k3Pio4},
    {Fn::atan2, kNaN, 1.0, kNaN}, {Fn::atan2, 1.0, kNaN, kNaN}, {Fn::atan2, kNaN, kInf, kNaN},
    {Fn::atan2, 0.0, kNaN, kNaN},
    {Fn::atan2, kTrueMin, 0x1p1023, 0.0}, {Fn::atan2, kTrueMin, 0x1p-4, 0x1p-1070},
    {Fn::atan2, -kTrueMin, -0x1p1023, -kPi}, {Fn::atan2, 1.0, 1.0, kPio4},
    {Fn::atan2, -1.0, -1.0, -k3Pio4},
};

// Expands every row twice, tarsk::maths first and then libc. With n rows, index i < n is the maths
// run and i + n is its libc twin, which keeps the indices distinct.
std::vector<Case> cases() {
  std::vector<Case> out;
  for (bool libc : {false, true}) {
    for (const Row& r : kRows) out.push_back({r.fn, r.x, r.y, r.expected, libc});
  }
  return out;
}

// Names each case by implementation, function and index, e.g. with n rows the first pow row
// becomes maths_pow_0 and libc_pow_n. The index makes every name unique even where the prefix
// repeats.
INSTANTIATE_TEST_SUITE_P(AnnexF, SpecialValue, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           return std::string(info.param.libc ? "libc_" : "maths_") +
                                  name(info.param.fn) + "_" + std::to_string(info.index);
                         });

}  // namespace
