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
constexpr double kTrueMin = 0x1p-1074;

enum class Fn { pow, hypot, tanh, log };

const char* name(Fn f) {
  switch (f) {
    case Fn::pow: return "pow";
    case Fn::hypot: return "hypot";
    case Fn::tanh: return "tanh";
    case Fn::log: return "log";
  }
  return "?";
}

bool binary(Fn f) { return f == Fn::pow || f == Fn::hypot; }

double eval(bool libc, Fn f, double x, double y) {
  switch (f) {
    case Fn::pow: return libc ? std::pow(x, y) : tarsk::maths::pow(x, y);
    case Fn::hypot: return libc ? std::hypot(x, y) : tarsk::maths::hypot(x, y);
    case Fn::tanh: return libc ? std::tanh(x) : tarsk::maths::tanh(x);
    case Fn::log: return libc ? std::log(x) : tarsk::maths::log(x);
  }
  return kNaN;
}

struct Case {
  Fn fn;
  double x;
  double y;  // second argument of a two-argument function
  double expected;
  bool libc;  // which implementation the row runs against
};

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

std::uint64_t bits(double v) {
  std::uint64_t b;
  std::memcpy(&b, &v, sizeof b);
  return b;
}

class SpecialValue : public ::testing::TestWithParam<Case> {};

TEST_P(SpecialValue, IsWhatAnnexFGives) {
  const Case& c = GetParam();
  const double got = eval(c.libc, c.fn, c.x, c.y);
  if (std::isnan(c.expected)) {
    EXPECT_TRUE(std::isnan(got)) << "got " << got;
  } else {
    // Bit equality: a zero of the wrong sign is a wrong answer.
    char msg[96];
    std::snprintf(msg, sizeof msg, "got %a, expected %a", got, c.expected);
    EXPECT_EQ(bits(got), bits(c.expected)) << msg;
  }
}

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
};

std::vector<Case> cases() {
  std::vector<Case> out;
  for (bool libc : {false, true}) {
    for (const Row& r : kRows) out.push_back({r.fn, r.x, r.y, r.expected, libc});
  }
  return out;
}

INSTANTIATE_TEST_SUITE_P(AnnexF, SpecialValue, ::testing::ValuesIn(cases()),
                         [](const auto& info) {
                           return std::string(info.param.libc ? "libc_" : "maths_") +
                                  name(info.param.fn) + "_" + std::to_string(info.index);
                         });

}  // namespace
