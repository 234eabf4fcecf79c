// Accuracy of tarsk::maths against MPFR as the exact reference.
//
// For each function: random inputs from several samplers (uniform in the
// bit pattern over the whole binary64 domain, uniform over binades, and
// uniform in the ranges the vehicle models use) plus a table of edge
// cases. Each result is compared with the exact value (MPFR at 160 bits)
// and the error is expressed in ulp of the exact value. Prints the largest
// error per function and exits 1 if any is above 1 ulp, or if a NaN,
// infinity or sign of zero is wrong.
//
//   maths_accuracy [--count N] [--seed S] [--function NAME] [--libc]
//
// --count: random inputs per function (default 2000; the published run
// uses 1000000); --libc measures the C library's functions on the same
// inputs instead, which is how the harness itself was validated.

#include <mpfr.h>

#include <cfloat>
#include <cinttypes>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include <tarsk/maths.hpp>

namespace {

using Rng = std::mt19937_64;
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr mpfr_prec_t kPrec = 160;

double from_bits(std::uint64_t b) {
  double x;
  std::memcpy(&x, &b, sizeof x);
  return x;
}

// ---------------------------------------------------------------- samplers

struct Args {
  double x;
  double y;  // unused by one-argument functions
};

using Draw = std::function<double(Rng&)>;

// Any finite double, every bit pattern equally likely (subnormals included).
Draw any_bits() {
  return [](Rng& rng) {
    for (;;) {
      const double x = from_bits(rng());
      if (std::isfinite(x)) return x;
    }
  };
}

// Random sign, exponent uniform in [lo, hi], mantissa uniform: the same
// number of inputs in every binade of that span.
Draw binades(int lo, int hi) {
  return [lo, hi](Rng& rng) {
    const std::uint64_t r = rng();
    const int e = lo + static_cast<int>(rng() % static_cast<std::uint64_t>(hi - lo + 1));
    const std::uint64_t bits = (r & 0x800fffffffffffffULL) |
                               (static_cast<std::uint64_t>(e + 1023) << 52);
    return from_bits(bits);
  };
}

Draw uniform(double lo, double hi) {
  return [lo, hi](Rng& rng) {
    return std::uniform_real_distribution<double>(lo, hi)(rng);
  };
}

struct Sampler {
  const char* name;
  std::function<Args(Rng&)> draw;
};

Sampler one(const char* name, Draw x) {
  return {name, [x](Rng& rng) { return Args{x(rng), 0.0}; }};
}

Sampler two(const char* name, Draw x, Draw y) {
  return {name, [x, y](Rng& rng) {
            const double a = x(rng);
            return Args{a, y(rng)};
          }};
}

// pow with a result spread over the whole finite range: a positive x of
// any size and y chosen so that x^y lands near 2^t, t uniform.
Sampler pow_finite_results() {
  return {"pow: x any > 0, x^y in [2^-1080, 2^1030]", [](Rng& rng) {
            const Draw x_draw = binades(-1022, 1023);
            for (;;) {
              const double x = std::fabs(x_draw(rng));
              const double lx = std::log2(x);
              if (lx == 0.0) continue;
              const double t = std::uniform_real_distribution<double>(-1080.0, 1030.0)(rng);
              return Args{x, t / lx};
            }
          }};
}

// ---------------------------------------------------------------- functions

using Mpfr1 = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_rnd_t);
using Mpfr2 = int (*)(mpfr_ptr, mpfr_srcptr, mpfr_srcptr, mpfr_rnd_t);

struct Function {
  const char* name;
  double (*portable1)(double);
  double (*portable2)(double, double);
  double (*libc1)(double);
  double (*libc2)(double, double);
  Mpfr1 ref1;
  Mpfr2 ref2;
  std::vector<Sampler> samplers;
  std::vector<Args> edges;
};

double libc_pow(double x, double y) { return std::pow(x, y); }
double libc_hypot(double x, double y) { return std::hypot(x, y); }
double libc_tanh(double x) { return std::tanh(x); }
double libc_log(double x) { return std::log(x); }
double libc_sin(double x) { return std::sin(x); }
double libc_cos(double x) { return std::cos(x); }
double libc_tan(double x) { return std::tan(x); }
double libc_atan(double x) { return std::atan(x); }
double libc_atan2(double y, double x) { return std::atan2(y, x); }

constexpr double kMin = DBL_MIN;                 // smallest normal
constexpr double kTrue_min = 4.9406564584124654e-324;  // smallest subnormal
constexpr double kMax = DBL_MAX;

std::vector<Args> unary_edges(std::initializer_list<double> xs) {
  std::vector<Args> v;
  for (double x : xs) {
    v.push_back({x, 0.0});
    v.push_back({-x, 0.0});
  }
  return v;
}

std::vector<Args> binary_grid(std::initializer_list<double> xs) {
  std::vector<Args> v;
  for (double x : xs) {
    for (double y : xs) {
      for (double sx : {1.0, -1.0}) {
        for (double sy : {1.0, -1.0}) v.push_back({sx * x, sy * y});
      }
    }
  }
  return v;
}

Draw positive(Draw d) {
  return [d](Rng& rng) { return std::fabs(d(rng)); };
}

// pow of a negative x needs an integer y for a real result.
Sampler pow_negative_integer() {
  return {"pow: x in [-10, 0), y integer in [-300, 300]", [](Rng& rng) {
            const double x = std::uniform_real_distribution<double>(-10.0, 0.0)(rng);
            const double y = static_cast<double>(static_cast<int>(rng() % 601) - 300);
            return Args{x, y};
          }};
}

// k pi/2 for |k| < 2^20, moved by up to 20 ulps: where the argument
// reduction cancels most.
Draw near_multiple_of_pio2() {
  return [](Rng& rng) {
    const double k = static_cast<double>(static_cast<std::int64_t>(rng() % (1U << 21)) - (1 << 20));
    double x = k * 1.5707963267948966;
    const int steps = static_cast<int>(rng() % 41) - 20;
    for (int i = 0; i < std::abs(steps); ++i) x = std::nextafter(x, steps > 0 ? kInf : -kInf);
    return x;
  };
}

// The ends of the trigonometric functions' branches: tiny arguments, pi/4,
// the limit of the fast reduction 2^20, the binary64 input closest to a
// multiple of pi/2 (6381956970095103 2^797) and the largest double.
std::vector<Args> trig_edges() {
  return unary_edges({0.0, kTrue_min, kMin, 0x1p-28, 0x1p-27, 0x1p-26, 0x1.921fb54442d17p-1,
                      0x1.921fb54442d18p-1, 0x1.921fb54442d19p-1, 1.0, 1.5707963267948966,
                      3.141592653589793, 0x1.fffffffffffffp+19, 0x1p20, 0x1.6ac5b262ca1ffp+849,
                      kMax, kInf, kNaN});
}

// Only the functions implemented so far are listed; each one that lands
// adds its row.
std::vector<Function> functions() {
  std::vector<Function> fs;
  fs.push_back({"pow", nullptr, tarsk::maths::pow, nullptr, libc_pow, nullptr, mpfr_pow,
                {pow_finite_results(), two("any bits", any_bits(), any_bits()),
                 two("model: loads [0, 100] N, exponent [0, 1.5]", uniform(0.0, 100.0),
                     uniform(0.0, 1.5)),
                 two("model: load ratio [0, 4], exponent [-1.5, 1.5]", uniform(0.0, 4.0),
                     uniform(-1.5, 1.5)),
                 two("x near 1, |y| up to 1e6", uniform(0.999, 1.001), uniform(-1e6, 1e6)),
                 two("x (0, 1e4], y [-3, 3]", uniform(0.0, 1e4), uniform(-3.0, 3.0)),
                 two("x [0.5, 2], |y| < 64: log to 2^-68 absolute", uniform(0.5, 2.0),
                     uniform(-64.0, 64.0)),
                 pow_negative_integer()},
                binary_grid({0.0, kTrue_min, kMin, 0.5, 1.0, 2.0, 3.0, 0.3333333333333333, 8.0,
                             1023.0, 1075.0, 0x1p53, 0x1p64, 1e300, kMax, kInf, kNaN})});
  fs.push_back({"hypot", nullptr, tarsk::maths::hypot, nullptr, libc_hypot, nullptr, mpfr_hypot,
                {two("any bits", any_bits(), any_bits()),
                 two("x, y in 2^[-20, 20]", binades(-20, 20), binades(-20, 20)),
                 two("model: [-50, 50]^2", uniform(-50.0, 50.0), uniform(-50.0, 50.0))},
                binary_grid({0.0, kTrue_min, kMin, 1e-300, 0x1p-540, 1.0, 3.0, 4.0, 0x1p27,
                             0x1p540, 1e300, kMax, kInf, kNaN})});
  fs.push_back({"tanh", tarsk::maths::tanh, nullptr, libc_tanh, nullptr, mpfr_tanh, nullptr,
                {one("any bits", any_bits()), one("|x| in 2^[-30, 5]", binades(-30, 5)),
                 one("model: vx / v_eps [-200, 200]", uniform(-200.0, 200.0)),
                 one("[-1, 1]", uniform(-1.0, 1.0)), one("[-20, 20]", uniform(-20.0, 20.0))},
                unary_edges({0.0, kTrue_min, kMin, 0x1p-28, 0.55, 0.5493061443340549, 1.0, 19.0,
                             22.0, 36.8, 710.0, kMax, kInf, kNaN})});
  fs.push_back({"log", tarsk::maths::log, nullptr, libc_log, nullptr, mpfr_log, nullptr,
                {one("x > 0, any bits", positive(any_bits())),
                 one("x in (0, 1): Box-Muller", uniform(0.0, 1.0)),
                 one("x in [0.5, 2]", uniform(0.5, 2.0)), one("x in (0, 1e6]", uniform(0.0, 1e6)),
                 one("x in 2^[-1022, 1023]", positive(binades(-1022, 1023)))},
                unary_edges({0.0, kTrue_min, kMin, 0.5, 1.0, std::nextafter(1.0, 0.0),
                             std::nextafter(1.0, 2.0), 2.0, 2.718281828459045, kMax, kInf,
                             kNaN})});
  struct Trig {
    const char* name;
    double (*portable)(double);
    double (*libc)(double);
    Mpfr1 ref;
  };
  for (const Trig& t : {Trig{"sin", tarsk::maths::sin, libc_sin, mpfr_sin},
                        Trig{"cos", tarsk::maths::cos, libc_cos, mpfr_cos},
                        Trig{"tan", tarsk::maths::tan, libc_tan, mpfr_tan}}) {
    fs.push_back({t.name, t.portable, nullptr, t.libc, nullptr, t.ref, nullptr,
                  {one("any bits", any_bits()), one("|x| in 2^[-30, 30]", binades(-30, 30)),
                   one("model: yaw [-20, 20]", uniform(-20.0, 20.0)),
                   one("model: steering [-0.6, 0.6]", uniform(-0.6, 0.6)),
                   one("next to k pi/2, |k| < 2^20", near_multiple_of_pio2())},
                  trig_edges()});
  }
  fs.push_back({"atan", tarsk::maths::atan, nullptr, libc_atan, nullptr, mpfr_atan, nullptr,
                {one("any bits", any_bits()), one("|x| in 2^[-30, 60]", binades(-30, 60)),
                 one("model: tyre formula [-20, 20]", uniform(-20.0, 20.0)),
                 one("[-1, 1]", uniform(-1.0, 1.0))},
                unary_edges({0.0, kTrue_min, kMin, 0x1p-27, 0x1p-5, 0.5, 1.0, 0x1.0000000000001p+0,
                             16.0, 0x1p56, kMax, kInf, kNaN})});
  fs.push_back({"atan2", nullptr, tarsk::maths::atan2, nullptr, libc_atan2, nullptr, mpfr_atan2,
                {two("any bits", any_bits(), any_bits()),
                 two("y, x in 2^[-40, 40]", binades(-40, 40), binades(-40, 40)),
                 two("model: vy [-5, 5], vx [-30, 30]", uniform(-5.0, 5.0), uniform(-30.0, 30.0))},
                binary_grid({0.0, kTrue_min, kMin, 1e-300, 1.0, 3.0, 0x1p60, 1e300, kMax, kInf,
                             kNaN})});
  return fs;
}

// ---------------------------------------------------------------- measure

struct Worst {
  double ulp = 0.0;
  Args at{};
  double got = 0.0;
  double exact = 0.0;  // correctly rounded
  std::uint64_t tried = 0;
  std::uint64_t wrong_special = 0;  // NaN / infinity / sign-of-zero mismatches
};

class Reference {
 public:
  Reference() {
    mpfr_inits2(kPrec, x_, y_, r_, d_, static_cast<mpfr_ptr>(nullptr));
  }
  ~Reference() { mpfr_clears(x_, y_, r_, d_, static_cast<mpfr_ptr>(nullptr)); }
  Reference(const Reference&) = delete;
  Reference& operator=(const Reference&) = delete;

  // Error of `got` in ulp of the exact value f(a); +inf when a NaN, an
  // infinity or the sign of a zero is wrong.
  double error(const Function& f, Args a, double got, double* rounded) {
    mpfr_set_d(x_, a.x, MPFR_RNDN);
    mpfr_set_d(y_, a.y, MPFR_RNDN);
    if (f.ref1) {
      f.ref1(r_, x_, MPFR_RNDN);
    } else {
      f.ref2(r_, x_, y_, MPFR_RNDN);
    }
    const double cr = mpfr_get_d(r_, MPFR_RNDN);
    *rounded = cr;
    if (std::isnan(cr) || std::isnan(got)) return (std::isnan(cr) && std::isnan(got)) ? 0.0 : kInf;
    if (got == cr && std::signbit(got) != std::signbit(cr)) return kInf;
    if (std::isinf(got) || std::isinf(cr)) return got == cr ? 0.0 : kInf;
    if (mpfr_zero_p(r_)) return got == 0.0 ? 0.0 : kInf;
    // ulp of the exact value: 2^(e-53) for |r| in [2^(e-1), 2^e), never
    // below the subnormal spacing 2^-1074, never above that of DBL_MAX.
    long e = mpfr_get_exp(r_);
    long ulp_exp = e - 53;
    if (ulp_exp < -1074) ulp_exp = -1074;
    if (ulp_exp > 1024 - 53) ulp_exp = 1024 - 53;
    mpfr_set_d(d_, got, MPFR_RNDN);
    mpfr_sub(d_, d_, r_, MPFR_RNDN);
    mpfr_abs(d_, d_, MPFR_RNDN);
    mpfr_mul_2si(d_, d_, -ulp_exp, MPFR_RNDN);
    return mpfr_get_d(d_, MPFR_RNDU);
  }

 private:
  mpfr_t x_, y_, r_, d_;
};

void measure(const Function& f, bool libc, Args a, Reference& ref, Worst& w) {
  double got;
  if (libc) {
    got = f.libc1 ? f.libc1(a.x) : f.libc2(a.x, a.y);
  } else {
    got = f.portable1 ? f.portable1(a.x) : f.portable2(a.x, a.y);
  }
  double cr = 0.0;
  const double err = ref.error(f, a, got, &cr);
  ++w.tried;
  if (std::isinf(err)) ++w.wrong_special;
  if (err > w.ulp) {
    w.ulp = err;
    w.at = a;
    w.got = got;
    w.exact = cr;
  }
}

struct Options {
  std::uint64_t count = 2000;
  std::uint64_t seed = 20261215;
  std::string only;
  bool libc = false;
};

[[noreturn]] void usage(const char* msg) {
  std::fprintf(stderr,
               "maths_accuracy: %s\nusage: maths_accuracy [--count N] [--seed S] "
               "[--function NAME] [--libc]\n",
               msg);
  std::exit(2);
}

std::uint64_t parse_count(const char* s, const char* what) {
  char* end = nullptr;
  const unsigned long long v = std::strtoull(s, &end, 10);
  if (*s == '\0' || *end != '\0' || *s == '-') usage((std::string("bad ") + what).c_str());
  return v;
}

Options parse(int argc, char** argv) {
  Options o;
  for (int k = 1; k < argc; ++k) {
    const std::string a = argv[k];
    const bool has_value = k + 1 < argc;
    if (a == "--count" && has_value) {
      o.count = parse_count(argv[++k], "--count");
    } else if (a == "--seed" && has_value) {
      o.seed = parse_count(argv[++k], "--seed");
    } else if (a == "--function" && has_value) {
      o.only = argv[++k];
    } else if (a == "--libc") {
      o.libc = true;
    } else {
      usage(("unknown or incomplete argument '" + a + "'").c_str());
    }
  }
  return o;
}

}  // namespace

int main(int argc, char** argv) {
  const Options opt = parse(argc, argv);
  const std::vector<Function> fs = functions();
  if (!opt.only.empty()) {
    bool known = false;
    for (const Function& f : fs) known = known || opt.only == f.name;
    if (!known) usage(("no function '" + opt.only + "' in the table").c_str());
  }
  Reference ref;
  int status = 0;
  std::printf("%s against MPFR (%d bits), %" PRIu64 " random inputs per function, seed %" PRIu64
              "\n",
              opt.libc ? "C library" : "tarsk::maths", static_cast<int>(kPrec), opt.count,
              opt.seed);
  std::printf("%-6s %9s %6s %10s %8s  %s\n", "func", "inputs", "edges", "max ulp", "wrong",
              "worst case: input -> got (correctly rounded)");
  for (const Function& f : fs) {
    if (!opt.only.empty() && opt.only != f.name) continue;
    Rng rng(opt.seed);
    Worst w;
    const std::uint64_t per = (opt.count + f.samplers.size() - 1) / f.samplers.size();
    for (const Sampler& s : f.samplers) {
      for (std::uint64_t n = 0; n < per; ++n) measure(f, opt.libc, s.draw(rng), ref, w);
    }
    const std::uint64_t random_tried = w.tried;
    for (const Args& a : f.edges) measure(f, opt.libc, a, ref, w);
    const bool two_args = f.ref2 != nullptr;
    char input[96];
    if (two_args) {
      std::snprintf(input, sizeof input, "(%a, %a)", w.at.x, w.at.y);
    } else {
      std::snprintf(input, sizeof input, "%a", w.at.x);
    }
    std::printf("%-6s %9" PRIu64 " %6" PRIu64 " %10.4f %8" PRIu64 "  %s -> %a (%a)\n", f.name,
                random_tried, w.tried - random_tried, w.ulp, w.wrong_special, input, w.got,
                w.exact);
    if (!(w.ulp <= 1.0)) status = 1;
  }
  std::printf(status == 0 ? "accuracy: every function within 1 ulp\n"
                          : "accuracy: FAILED, some function above 1 ulp\n");
  return status;
}
