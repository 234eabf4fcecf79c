// Development checker for tarsk::maths log, pow, hypot and tanh against MPFR:
// random inputs per sampler (uniform in the bit pattern, and uniform over the
// ranges the vehicle models use), largest error in ulp of the exact value.
// Not part of the suite (the suite's accuracy run is tests/maths' harness);
// build and run by hand:
//
//   g++ -std=c++20 -O2 -ffp-contract=off -Isrc/core/tarsk_core/include
//       tests/maths/check_pow_log.cpp build/src/core/tarsk_core/libtarsk_core.a
//       -lmpfr -lgmp -o /tmp/check_pow_log && /tmp/check_pow_log 1000000
//
// Arguments: [count per sampler] [seed] [libc]; "libc" measures the C
// library on the same inputs instead.

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <random>
#include <string>

#include <tarsk/maths.hpp>

namespace {

using Rng = std::mt19937_64;
bool g_libc = false;

// Gets the error in four steps: NaN agreement scores 0 and any other NaN mismatch scores 1e9, a
// flag larger than any real error; infinities are compared after rounding the exact value to
// binary64; otherwise the 256-bit difference got − exact is scaled by the ulp of the exact value.
// For example, an exact value of 3 has MPFR exponent 2 because 3 lies in [2, 4), so the ulp is
// 2^-51 and a difference of 2^-52 scores 0.5.
double err_ulp(double got, const mpfr_t exact) {
  if (std::isnan(got) || mpfr_nan_p(exact)) return (std::isnan(got) && mpfr_nan_p(exact)) ? 0.0 : 1e9;
  // Beyond the binary64 range the rounded exact value is an infinity.
  const double rounded = mpfr_get_d(exact, MPFR_RNDN);
  if (std::isinf(rounded) || std::isinf(got)) return got == rounded ? 0.0 : 1e9;
  mpfr_t d, u;
  mpfr_inits2(256, d, u, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(d, got, MPFR_RNDN);
  mpfr_sub(d, d, exact, MPFR_RNDN);
  // ulp of the exact value: 2^(e-53) for |exact| in [2^(e-1), 2^e), at least 2^-1074.
  long e = mpfr_zero_p(exact) ? -2000 : mpfr_get_exp(exact);
  // An exact zero enters with e = -2000 and leaves with e = -1021, so its error is measured in the
  // subnormal spacing 2^-1074, like any tiny result.
  if (e - 53 < -1074) e = -1074 + 53;
  if (e > 1024) e = 1024;  // beyond DBL_MAX: measure against the top binade's ulp
  mpfr_set_ui_2exp(u, 1, e - 53, MPFR_RNDN);
  // u is a power of two, so this division only shifts the exponent and loses nothing.
  mpfr_div(d, d, u, MPFR_RNDN);
  const double r = std::fabs(mpfr_get_d(d, MPFR_RNDN));
  mpfr_clears(d, u, static_cast<mpfr_ptr>(nullptr));
  return r;
}

// Holds the largest error seen in one run and the arguments that gave it; y stays 0 for
// one-argument functions.
struct Worst {
  double err = 0;
  double x = 0, y = 0;
};

void report(const char* fn, const char* sampler, long n, const Worst& w) {
  std::printf("%-6s %-28s n=%-9ld max %.4f ulp at x=%a y=%a\n", fn, sampler, n, w.err, w.x, w.y);
}

double uniform(Rng& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
// Rejects bit patterns with the all-ones exponent (infinities and NaNs), about 1 in 2048, so the
// loop nearly always ends on the first draw.
double any_finite(Rng& g) {
  for (;;) {
    const double x = std::bit_cast<double>(g());
    if (std::isfinite(x)) return x;
  }
}

// The reference is evaluated at 200 bits and rounded to nearest. Because the comparison is a
// strict >, an input that only ties the worst error keeps the first one found.
void run1(const char* fn, const char* sampler, long n, Rng& g, const std::function<double(Rng&)>& draw,
          double (*ours)(double), double (*libc)(double), int (*ref)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  mpfr_t a, r;
  mpfr_inits2(200, a, r, static_cast<mpfr_ptr>(nullptr));
  Worst w;
  for (long i = 0; i < n; ++i) {
    const double x = draw(g);
    const double got = g_libc ? libc(x) : ours(x);
    mpfr_set_d(a, x, MPFR_RNDN);
    ref(r, a, MPFR_RNDN);
    const double e = err_ulp(got, r);
    if (e > w.err) w = {e, x, 0};
  }
  mpfr_clears(a, r, static_cast<mpfr_ptr>(nullptr));
  report(fn, sampler, n, w);
}

// Same as run1 for two-argument functions; the draw writes x and y through references.
void run2(const char* fn, const char* sampler, long n, Rng& g, const std::function<void(Rng&, double&, double&)>& draw,
          double (*ours)(double, double), double (*libc)(double, double),
          int (*ref)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)) {
  mpfr_t a, b, r;
  mpfr_inits2(200, a, b, r, static_cast<mpfr_ptr>(nullptr));
  Worst w;
  for (long i = 0; i < n; ++i) {
    double x, y;
    draw(g, x, y);
    const double got = g_libc ? libc(x, y) : ours(x, y);
    mpfr_set_d(a, x, MPFR_RNDN);
    mpfr_set_d(b, y, MPFR_RNDN);
    ref(r, a, b, MPFR_RNDN);
    const double e = err_ulp(got, r);
    if (e > w.err) w = {e, x, y};
  }
  mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr));
  report(fn, sampler, n, w);
}

double c_log(double x) { return std::log(x); }
double c_tanh(double x) { return std::tanh(x); }
double c_pow(double x, double y) { return std::pow(x, y); }
double c_hypot(double x, double y) { return std::hypot(x, y); }

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  g_libc = argc > 3 && std::string(argv[3]) == "libc";
  // Widens MPFR's exponent range so that results far beyond binary64, such as huge pow values,
  // stay finite in MPFR. err_ulp's own rounding then decides overflow and underflow.
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  // One generator feeds every run in order, so the inputs of each sampler depend on the seed and
  // on n and on every earlier draw.
  Rng g(seed);
  using tarsk::maths::hypot;
  using tarsk::maths::log;
  using tarsk::maths::pow;
  using tarsk::maths::tanh;

  run1("log", "bits, x > 0", n, g, [](Rng& r) { return std::fabs(any_finite(r)); }, log, c_log, mpfr_log);
  run1("log", "(0, 1e6]", n, g, [](Rng& r) { return uniform(r, 0x1p-60, 1e6); }, log, c_log, mpfr_log);
  run1("log", "1 +- 2^-6", n, g, [](Rng& r) { return 1.0 + uniform(r, -0x1p-6, 0x1p-6); }, log, c_log, mpfr_log);

  run2("hypot", "bits", n, g, [](Rng& r, double& x, double& y) { x = any_finite(r); y = any_finite(r); },
       hypot, c_hypot, mpfr_hypot);
  run2("hypot", "exponents within 60", n, g,
       [](Rng& r, double& x, double& y) {
         x = any_finite(r);
         // The exponent of y is ilogb(x) plus an offset in [-60, 60]. For x = 8 (ilogb 3) and
         // offset -60, y lies in [2^-58, 2^-57).
         y = std::ldexp(uniform(r, 0.5, 1.0), std::ilogb(x) + static_cast<int>(r() % 121) - 60);
         if (r() & 1) y = -y;
       },
       hypot, c_hypot, mpfr_hypot);
  run2("hypot", "[-100, 100]^2", n, g, [](Rng& r, double& x, double& y) { x = uniform(r, -100, 100); y = uniform(r, -100, 100); },
       hypot, c_hypot, mpfr_hypot);

  run2("pow", "x (0,1e4], y [-3,3]", n, g, [](Rng& r, double& x, double& y) { x = uniform(r, 0x1p-40, 1e4); y = uniform(r, -3, 3); },
       pow, c_pow, mpfr_pow);
  run2("pow", "x bits, |y log2 x| < 1100", n, g,
       [](Rng& r, double& x, double& y) {
         x = std::fabs(any_finite(r));
         const double l = std::fabs(std::log2(x));
         // Keeps |y log2 x| below 1100, so x^y lands between about 2^-1100 and 2^1100. For x =
         // 2^10 and a draw of 500, y = 50 and x^y = 2^500. When |log2 x| ≤ 2^-40 the divisor
         // becomes 1, so y does not explode.
         y = uniform(r, -1100, 1100) / (l > 0x1p-40 ? l : 1.0);
       },
       pow, c_pow, mpfr_pow);
  run2("pow", "x near 1, |y log x| < 745", n, g,
       [](Rng& r, double& x, double& y) {
         // The distance from 1 is u·2^-(3..52) with u in [-1, 1): from ±1/8 down to about one ulp
         // of 1.
         x = 1.0 + std::ldexp(uniform(r, -1, 1), -static_cast<int>(r() % 50) - 3);
         const double l = std::fabs(std::log(x));
         // Keeps |y ln x| below 745, about where e^y·ln x leaves the binary64 range. If x rounded
         // to exactly 1, l is 0 and the divisor becomes 1.
         y = uniform(r, -745, 745) / (l > 0 ? l : 1.0);
       },
       pow, c_pow, mpfr_pow);
  run2("pow", "x [0.5, 2], y (-64, 64)", n, g,
       [](Rng& r, double& x, double& y) { x = uniform(r, 0.5, 2.0); y = uniform(r, -64, 64); }, pow, c_pow, mpfr_pow);
  run2("pow", "x < 0, integer y", n, g,
       [](Rng& r, double& x, double& y) {
         x = -uniform(r, 0.01, 100);
         // Rounding makes y an integer, so a negative x still has a real result.
         y = std::round(uniform(r, -150, 150));
       },
       pow, c_pow, mpfr_pow);

  run1("tanh", "[-20, 20]", n, g, [](Rng& r) { return uniform(r, -20, 20); }, tanh, c_tanh, mpfr_tanh);
  // Accepts about half of the finite patterns, those with |x| < 20, so the retries stay few.
  run1("tanh", "bits, |x| < 20", n, g,
       [](Rng& r) {
         for (;;) {
           const double x = any_finite(r);
           if (std::fabs(x) < 20) return x;
         }
       },
       tanh, c_tanh, mpfr_tanh);
  run1("tanh", "[-1, 1]", n, g, [](Rng& r) { return uniform(r, -1, 1); }, tanh, c_tanh, mpfr_tanh);
  // The exit status is always 0; the verdict is read from the printed maxima.
  return 0;
}
