// Development checker for tarsk::maths sin, cos, tan, atan and atan2 against
// MPFR: random inputs per sampler (uniform in the bit pattern, uniform over
// the ranges the vehicle models use, next to multiples of pi/2, both sides
// of the Cody-Waite limit 2^20), largest error in ulp of the exact value.
// Not part of the suite (the suite's accuracy run is tests/maths' harness);
// build and run by hand:
//
//   g++ -std=c++20 -O2 -ffp-contract=off -Isrc/core/tarsk_core/include
//       tests/maths/check_trig.cpp build/src/core/tarsk_core/libtarsk_core.a
//       -lmpfr -lgmp -o /tmp/check_trig && /tmp/check_trig 1000000
//
// Arguments: [count per sampler] [seed] [libc]; "libc" measures the C
// library on the same inputs instead.

#include <mpfr.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>

#include <tarsk/maths.hpp>

namespace {

using Rng = std::mt19937_64;
bool g_libc = false;

double err_ulp(double got, const mpfr_t exact) {
  if (std::isnan(got) || mpfr_nan_p(exact)) return (std::isnan(got) && mpfr_nan_p(exact)) ? 0.0 : 1e9;
  mpfr_t d, u;
  mpfr_inits2(256, d, u, static_cast<mpfr_ptr>(nullptr));
  mpfr_set_d(d, got, MPFR_RNDN);
  mpfr_sub(d, d, exact, MPFR_RNDN);
  // ulp of the exact value: 2^(e-53) for |exact| in [2^(e-1), 2^e), at least 2^-1074.
  long e = mpfr_zero_p(exact) ? -2000 : mpfr_get_exp(exact);
  if (e - 53 < -1074) e = -1074 + 53;
  mpfr_set_ui_2exp(u, 1, e - 53, MPFR_RNDN);
  mpfr_div(d, d, u, MPFR_RNDN);
  const double r = std::fabs(mpfr_get_d(d, MPFR_RNDN));
  mpfr_clears(d, u, static_cast<mpfr_ptr>(nullptr));
  return r;
}

struct Worst {
  double err = 0;
  double x = 0, y = 0;  // the arguments, in call order
};

void report(const char* fn, const char* sampler, long n, const Worst& w) {
  std::printf("%-6s %-28s n=%-9ld max %.4f ulp at (%a, %a)\n", fn, sampler, n, w.err, w.x, w.y);
}

double uniform(Rng& g, double lo, double hi) { return std::uniform_real_distribution<double>(lo, hi)(g); }
double any_finite(Rng& g) {
  for (;;) {
    const double x = std::bit_cast<double>(g());
    if (std::isfinite(x)) return x;
  }
}
// k pi/2 for |k| < 2^20, moved by up to 20 ulps.
double near_multiple(Rng& g) {
  double x = static_cast<double>(static_cast<std::int64_t>(g() % (1U << 21)) - (1 << 20)) * 0x1.921fb54442d18p+0;
  const int steps = static_cast<int>(g() % 41) - 20;
  for (int i = 0; i < std::abs(steps); ++i) x = std::nextafter(x, steps > 0 ? INFINITY : -INFINITY);
  return x;
}
// |x| in [2^18, 2^22): both sides of the limit of the fast reduction.
double around_limit(Rng& g) {
  const double x = std::ldexp(uniform(g, 1, 2), 18 + static_cast<int>(g() % 4));
  return (g() & 1) ? x : -x;
}

void run1(const char* fn, const char* sampler, long n, Rng& g, const std::function<double(Rng&)>& draw,
          double (*ours)(double), double (*libc)(double), int (*ref)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t)) {
  mpfr_t a, r;
  // 2200 bits: the reduction of arguments up to 2^1024 needs pi to ~1100 bits.
  mpfr_inits2(2200, a, r, static_cast<mpfr_ptr>(nullptr));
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

void run2(const char* fn, const char* sampler, long n, Rng& g, const std::function<void(Rng&, double&, double&)>& draw,
          double (*ours)(double, double), double (*libc)(double, double),
          int (*ref)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t)) {
  mpfr_t a, b, r;
  mpfr_inits2(200, a, b, r, static_cast<mpfr_ptr>(nullptr));
  Worst w;
  for (long i = 0; i < n; ++i) {
    double y, x;
    draw(g, y, x);
    const double got = g_libc ? libc(y, x) : ours(y, x);
    mpfr_set_d(a, y, MPFR_RNDN);
    mpfr_set_d(b, x, MPFR_RNDN);
    ref(r, a, b, MPFR_RNDN);
    const double e = err_ulp(got, r);
    if (e > w.err) w = {e, y, x};
  }
  mpfr_clears(a, b, r, static_cast<mpfr_ptr>(nullptr));
  report(fn, sampler, n, w);
}

double c_sin(double x) { return std::sin(x); }
double c_cos(double x) { return std::cos(x); }
double c_tan(double x) { return std::tan(x); }
double c_atan(double x) { return std::atan(x); }
double c_atan2(double y, double x) { return std::atan2(y, x); }

}  // namespace

int main(int argc, char** argv) {
  const long n = argc > 1 ? std::atol(argv[1]) : 100000;
  const unsigned long seed = argc > 2 ? std::strtoul(argv[2], nullptr, 10) : 1;
  g_libc = argc > 3 && std::string(argv[3]) == "libc";
  mpfr_set_emin(mpfr_get_emin_min());
  mpfr_set_emax(mpfr_get_emax_max());
  Rng g(seed);

  struct Trig {
    const char* name;
    double (*ours)(double);
    double (*libc)(double);
    int (*ref)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
  };
  const Trig trig[] = {{"sin", tarsk::maths::sin, c_sin, mpfr_sin},
                       {"cos", tarsk::maths::cos, c_cos, mpfr_cos},
                       {"tan", tarsk::maths::tan, c_tan, mpfr_tan}};
  for (const Trig& t : trig) {
    run1(t.name, "bits", n, g, any_finite, t.ours, t.libc, t.ref);
    run1(t.name, "[-10, 10]", n, g, [](Rng& r) { return uniform(r, -10, 10); }, t.ours, t.libc, t.ref);
    run1(t.name, "[-pi/4, pi/4]", n, g, [](Rng& r) { return uniform(r, -0.7853981633974483, 0.7853981633974483); },
         t.ours, t.libc, t.ref);
    run1(t.name, "next to k pi/2, |k| < 2^20", n, g, near_multiple, t.ours, t.libc, t.ref);
    run1(t.name, "|x| in [2^18, 2^22)", n, g, around_limit, t.ours, t.libc, t.ref);
  }
  using tarsk::maths::atan;
  using tarsk::maths::atan2;
  run1("atan", "bits", n, g, any_finite, atan, c_atan, mpfr_atan);
  run1("atan", "[-10, 10]", n, g, [](Rng& r) { return uniform(r, -10, 10); }, atan, c_atan, mpfr_atan);
  run1("atan", "[-1, 1]", n, g, [](Rng& r) { return uniform(r, -1, 1); }, atan, c_atan, mpfr_atan);
  run2("atan2", "bits", n, g, [](Rng& r, double& y, double& x) { y = any_finite(r); x = any_finite(r); },
       atan2, c_atan2, mpfr_atan2);
  run2("atan2", "exponents within 70", n, g,
       [](Rng& r, double& y, double& x) {
         y = any_finite(r);
         x = std::ldexp(uniform(r, 0.5, 1.0), std::ilogb(y) + static_cast<int>(r() % 141) - 70);
         if (r() & 1) x = -x;
       },
       atan2, c_atan2, mpfr_atan2);
  run2("atan2", "[-3, 3] x [-25, 25]", n, g,
       [](Rng& r, double& y, double& x) { y = uniform(r, -3, 3); x = uniform(r, -25, 25); }, atan2, c_atan2, mpfr_atan2);
  return 0;
}
