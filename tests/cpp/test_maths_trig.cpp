// tarsk::maths sin, cos, tan, atan and atan2: every NaN result the same
// bits, the error against exact values at the ends of every branch
// (tiny arguments, pi/4, the Cody-Waite limit 2^20, huge arguments, the
// binary64 input closest to a multiple of pi/2), odd and even symmetry, and
// sincos giving the very bits of sin and cos. The full accuracy runs
// (millions of inputs against MPFR) are tests/maths; the reference values
// below were computed with mpmath by tools/maths/fit_trig.py --reference.

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstdint>
#include <limits>
#include <random>
#include <vector>

#include <tarsk/maths.hpp>

#include "../maths/ulp_error.hpp"

namespace {

// Used as the target of std::nextafter in sample_inputs, so that each step moves one ulp toward
// positive or negative infinity.
constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
// The IEEE 754 binary64 positive quiet NaN with an empty payload. Every NaN result below must
// match these bits exactly, so a NaN with its sign bit set or with a payload fails.
constexpr std::uint64_t kQuietNaNBits = 0x7ff8000000000000ULL;
// The binary64 value nearest pi/2. sample_inputs multiplies it by an integer to land on or next to
// a multiple of pi/2, where argument reduction loses the most bits.
constexpr double kPio2 = 0x1.921fb54442d18p+0;

// Chooses which function a Reference row or call() exercises. Only kAtan2 reads the second
// argument.
enum class Fn { kSin, kCos, kTan, kAtan, kAtan2 };

// Sends a row to its function. y reaches only atan2, as its second argument, so for an atan2 row
// r.x is the first argument and r.y the second.
double call(Fn f, double x, double y) {
  switch (f) {
    case Fn::kSin: return tarsk::maths::sin(x);
    case Fn::kCos: return tarsk::maths::cos(x);
    case Fn::kTan: return tarsk::maths::tan(x);
    case Fn::kAtan: return tarsk::maths::atan(x);
    case Fn::kAtan2: return tarsk::maths::atan2(x, y);
  }
  // Reached only for an Fn value outside the five enumerators. It gives every path through the
  // function a return value.
  return 0.0;
}

// Gives the function's name, used only in failure messages so that a failing row can be
// identified.
const char* name(Fn f) {
  switch (f) {
    case Fn::kSin: return "sin";
    case Fn::kCos: return "cos";
    case Fn::kTan: return "tan";
    case Fn::kAtan: return "atan";
    case Fn::kAtan2: return "atan2";
  }
  return "?";
}

// Comparing bit patterns rather than doubles makes -0.0 differ from 0.0 and lets a NaN equal
// itself. A double comparison would call 0.0 == -0.0 true and NaN == NaN false.
std::uint64_t bits(double x) { return std::bit_cast<std::uint64_t>(x); }

using maths_test::ulp_error;

// One reference case: the function, its arguments and its exact result split across two doubles.
struct Reference {
  Fn f;
  double x;
  double y;   // atan2's x; unused otherwise
  double hi;  // the exact value is hi + lo
  // Keeping lo as a second double carries precision that a single double for the exact value would
  // round away. For arguments near a multiple of pi/2, such as cos(0x1.921fb54442d18p+0), hi alone
  // is far from exact in its low bits.
  double lo;
};

// Rows are grouped by function. Most arguments appear once for sin and again for cos, so both
// results at each branch end are checked. The arguments just below, at and just above a boundary,
// such as 0x1.fffffffffffffp+19, 0x1p+20 and -0x1.0000000000001p+20, sit on both sides of the
// switch between reductions.
constexpr Reference kReferences[] = {
    {Fn::kSin, 0x1p-1074, 0.0, 0x0.0000000000001p-1022, -0x0.0p+0},
    {Fn::kCos, 0x1p-1074, 0.0, 0x1.0000000000000p+0, -0x0.0p+0},
    {Fn::kSin, 0x1p-1022, 0.0, 0x1.0000000000000p-1022, -0x0.0p+0},
    {Fn::kCos, 0x1p-1022, 0.0, 0x1.0000000000000p+0, -0x0.0p+0},
    {Fn::kSin, 0x1.fffffffffffffp-27, 0.0, 0x1.fffffffffffffp-27, -0x1.5555555555553p-81},
    {Fn::kCos, 0x1.fffffffffffffp-27, 0.0, 0x1.fffffffffffffp-1, 0x1.1555555555555p-105},
    {Fn::kSin, 0x1p-26, 0.0, 0x1.0000000000000p-26, -0x1.5555555555555p-81},
    {Fn::kCos, 0x1p-26, 0.0, 0x1.fffffffffffffp-1, 0x1.5555555555555p-109},
    {Fn::kSin, 0x1p-20, 0.0, 0x1.ffffffffffaabp-21, -0x1.5555555444444p-75},
    {Fn::kCos, 0x1p-20, 0.0, 0x1.ffffffffff000p-1, 0x1.555555555549fp-85},
    {Fn::kSin, 0x1.921fb54442d17p-1, 0.0, 0x1.6a09e667f3bccp-1, -0x1.599413fb2a35bp-55},
    {Fn::kCos, 0x1.921fb54442d17p-1, 0.0, 0x1.6a09e667f3bcdp-1, 0x1.dded9184ddaadp-55},
    {Fn::kSin, 0x1.921fb54442d18p-1, 0.0, 0x1.6a09e667f3bccp-1, 0x1.7a7fb8d4bd43fp-55},
    {Fn::kCos, 0x1.921fb54442d18p-1, 0.0, 0x1.6a09e667f3bcdp-1, -0x1.ec4c7696139d5p-56},
    {Fn::kSin, 0x1.921fb54442d19p-1, 0.0, 0x1.6a09e667f3bcdp-1, 0x1.3a4e169292f60p-57},
    {Fn::kCos, 0x1.921fb54442d19p-1, 0.0, 0x1.6a09e667f3bccp-1, 0x1.ae2fbf2875bdep-58},
    {Fn::kSin, 0x1p+0, 0.0, 0x1.aed548f090ceep-1, 0x1.06374f484e288p-59},
    {Fn::kCos, 0x1p+0, 0.0, 0x1.14a280fb5068cp-1, -0x1.b71edcc9344bcp-55},
    {Fn::kSin, -0x1.4p+1, 0.0, -0x1.326af0dcfcab1p-1, 0x1.fd42734161659p-55},
    {Fn::kCos, -0x1.4p+1, 0.0, -0x1.9a2f7ef858b7dp-1, -0x1.587cfaa17e973p-56},
    {Fn::kSin, 0x1.8p+1, 0.0, 0x1.210386db6d55bp-3, 0x1.3c7205d08d063p-57},
    {Fn::kCos, 0x1.8p+1, 0.0, -0x1.fae04be85e5d2p-1, -0x1.83effc17efb54p-55},
    {Fn::kSin, 0x1.4p+3, 0.0, -0x1.1689ef5f34f52p-1, -0x1.673fd915f0127p-55},
    {Fn::kCos, 0x1.4p+3, 0.0, -0x1.ad9ac890c6b1fp-1, -0x1.04f7e2a0b9995p-56},
    {Fn::kSin, -0x1.9p+6, 0.0, 0x1.03425b78c4db8p-1, 0x1.c23d8557420fbp-59},
    {Fn::kCos, -0x1.9p+6, 0.0, 0x1.b981dbf665fdfp-1, 0x1.8fd0cdcd985e8p-55},
    {Fn::kSin, 0x1.921fb54442d18p+0, 0.0, 0x1.0000000000000p+0, -0x1.377ce858a5d48p-109},
    {Fn::kCos, 0x1.921fb54442d18p+0, 0.0, 0x1.1a62633145c07p-54, -0x1.f1976b7ed8fbcp-110},
    {Fn::kSin, 0x1.921fb54442d18p+1, 0.0, 0x1.1a62633145c07p-53, -0x1.f1976b7ed8fbdp-109},
    {Fn::kCos, 0x1.921fb54442d18p+1, 0.0, -0x1.0000000000000p+0, 0x1.377ce858a5d48p-107},
    {Fn::kSin, -0x1.2d97c7f3321d2p+2, 0.0, 0x1.0000000000000p+0, -0x1.5e6c8563ba8f1p-106},
    {Fn::kCos, -0x1.2d97c7f3321d2p+2, 0.0, -0x1.a79394c9e8a0ap-53, -0x1.456737b06ea19p-107},
    {Fn::kSin, 0x1.921fb54442d18p+13, 0.0, -0x1.1a62633145c07p-41, 0x1.f1976b8d29f45p-97},
    {Fn::kCos, 0x1.921fb54442d18p+13, 0.0, 0x1.0000000000000p+0, -0x1.377ce858a5d48p-83},
    {Fn::kSin, 0x1.3bd3cc9be45dep+16, 0.0, -0x1.d175d2ddf0c4bp-3, 0x1.a1d6f92880993p-57},
    {Fn::kCos, 0x1.3bd3cc9be45dep+16, 0.0, 0x1.f299e945aa6ecp-1, -0x1.550ad9fb9d5bdp-55},
    {Fn::kSin, 0x1.fffffffffffffp+19, 0.0, 0x1.526ccb2de52a8p-2, 0x1.504f1937c75e9p-59},
    {Fn::kCos, 0x1.fffffffffffffp+19, 0.0, 0x1.e33ada9352c61p-1, 0x1.89a9b70444bdep-57},
    {Fn::kSin, 0x1p+20, 0.0, 0x1.526ccb2fc8656p-2, -0x1.312bfebafe1dfp-56},
    {Fn::kCos, 0x1p+20, 0.0, 0x1.e33ada92fe2aep-1, -0x1.420bfaf737b2dp-57},
    {Fn::kSin, -0x1.0000000000001p+20, 0.0, -0x1.526ccb338edb1p-2, -0x1.828c91afababfp-60},
    {Fn::kCos, -0x1.0000000000001p+20, 0.0, 0x1.e33ada9254f48p-1, -0x1.b6b872c487af7p-55},
    {Fn::kSin, 0x1.0f0cf064dd592p+73, 0.0, -0x1.b453ab76bf397p-1, -0x1.f453790772648p-58},
    {Fn::kCos, 0x1.0f0cf064dd592p+73, 0.0, 0x1.0be2cef01c8f4p-1, -0x1.b2d1bc8018c4fp-55},
    {Fn::kSin, 0x1.6ac5b262ca1ffp+849, 0.0, 0x1.0000000000000p+0, -0x1.2b089ea1e692bp-123},
    {Fn::kCos, 0x1.6ac5b262ca1ffp+849, 0.0, -0x1.14ae72e6ba22fp-61, 0x1.73eef1477d90ep-118},
    {Fn::kSin, -0x1.6ac5b262ca1ffp+849, 0.0, -0x1.0000000000000p+0, 0x1.2b089ea1e692bp-123},
    {Fn::kCos, -0x1.6ac5b262ca1ffp+849, 0.0, -0x1.14ae72e6ba22fp-61, 0x1.73eef1477d90ep-118},
    {Fn::kSin, 0x1p+1023, 0.0, 0x1.205248cbdb760p-1, -0x1.a5a336baf7435p-57},
    {Fn::kCos, 0x1p+1023, 0.0, -0x1.a719f26c232bfp-1, 0x1.7a77829eb1138p-55},
    {Fn::kSin, 0x1.fffffffffffffp+1023, 0.0, 0x1.452fc98b34e97p-8, -0x1.27bb193d960dfp-62},
    {Fn::kCos, 0x1.fffffffffffffp+1023, 0.0, -0x1.fffe62ecfab75p-1, -0x1.e038d934070f1p-56},
    {Fn::kTan, 0x1p-1074, 0.0, 0x0.0000000000001p-1022, 0x0.0p+0},
    {Fn::kTan, 0x1p-1022, 0.0, 0x1.0000000000000p-1022, 0x0.0p+0},
    {Fn::kTan, 0x1.fffffffffffffp-27, 0.0, 0x1.0000000000000p-26, -0x1.5555555555558p-81},
    {Fn::kTan, 0x1p-26, 0.0, 0x1.0000000000000p-26, 0x1.5555555555556p-80},
    {Fn::kTan, 0x1p-20, 0.0, 0x1.0000000000555p-20, 0x1.5555555dddddep-74},
    {Fn::kTan, 0x1.921fb54442d17p-1, 0.0, 0x1.ffffffffffffdp-1, 0x1.cb3b399d747f9p-55},
    {Fn::kTan, 0x1.921fb54442d18p-1, 0.0, 0x1.fffffffffffffp-1, 0x1.cb3b399d747f3p-55},
    {Fn::kTan, 0x1.921fb54442d19p-1, 0.0, 0x1.0000000000001p+0, -0x1.1a62633145c06p-54},
    {Fn::kTan, 0x1p+0, 0.0, 0x1.8eb245cbee3a6p+0, -0x1.1d4ce0afb373bp-54},
    {Fn::kTan, -0x1.4p+1, 0.0, 0x1.7e79b4e00bb15p-1, -0x1.4d92ddff31690p-55},
    {Fn::kTan, 0x1.8p+1, 0.0, -0x1.23ef71254b86fp-3, -0x1.996164fbff0a8p-60},
    {Fn::kTan, 0x1.4p+3, 0.0, 0x1.4bf5f34be3782p-1, 0x1.77f56897d2448p-55},
    {Fn::kTan, -0x1.9p+6, 0.0, 0x1.2ca74d62b5d38p-1, -0x1.41bccbb510deep-55},
    {Fn::kTan, 0x1.921fb54442d18p+0, 0.0, 0x1.d02967c31cdb5p+53, -0x1.f3c72fe49aa2ap-3},
    {Fn::kTan, 0x1.921fb54442d18p+1, 0.0, -0x1.1a62633145c07p-53, 0x1.f1976b7ed8fbap-109},
    {Fn::kTan, -0x1.2d97c7f3321d2p+2, 0.0, -0x1.3570efd768923p+52, -0x1.0209780490e4dp-2},
    {Fn::kTan, 0x1.921fb54442d18p+13, 0.0, -0x1.1a62633145c07p-41, 0x1.f1976b62370a8p-97},
    {Fn::kTan, 0x1.3bd3cc9be45dep+16, 0.0, -0x1.ddf7ebf754c74p-3, 0x1.0e091c3ecd182p-57},
    {Fn::kTan, 0x1.fffffffffffffp+19, 0.0, 0x1.6692e575533f1p-2, 0x1.896171bc23d06p-58},
    {Fn::kTan, 0x1p+20, 0.0, 0x1.6692e5779206fp-2, 0x1.d2e6e7ad9a795p-56},
    {Fn::kTan, -0x1.0000000000001p+20, 0.0, -0x1.6692e57c0f96cp-2, -0x1.6935e4582d7a1p-57},
    {Fn::kTan, 0x1.0f0cf064dd592p+73, 0.0, -0x1.a0f79c1b6b257p+0, -0x1.d27810f5737ddp-54},
    {Fn::kTan, 0x1.6ac5b262ca1ffp+849, 0.0, -0x1.d9ba9a7975636p+60, 0x1.714cf36c65449p+6},
    {Fn::kTan, -0x1.6ac5b262ca1ffp+849, 0.0, 0x1.d9ba9a7975636p+60, -0x1.714cf36c65449p+6},
    {Fn::kTan, 0x1p+1023, 0.0, -0x1.5ce6b4c0d02a3p-1, -0x1.4efc20fe21559p-55},
    {Fn::kTan, 0x1.fffffffffffffp+1023, 0.0, -0x1.4530cfe729484p-8, 0x1.1c97823bf87a5p-62},
    {Fn::kAtan, 0x1p-1074, 0.0, 0x0.0000000000001p-1022, -0x0.0p+0},
    {Fn::kAtan, 0x1p-1022, 0.0, 0x1.0000000000000p-1022, -0x0.0p+0},
    {Fn::kAtan, 0x1.fffffffffffffp-28, 0.0, 0x1.fffffffffffffp-28, -0x1.5555555555553p-83},
    {Fn::kAtan, 0x1p-27, 0.0, 0x1.0000000000000p-27, -0x1.5555555555555p-83},
    {Fn::kAtan, 0x1p-5, 0.0, 0x1.ffd55bba97625p-6, -0x1.5ec431444912cp-60},
    {Fn::kAtan, 0x1.0000000000001p-5, 0.0, 0x1.ffd55bba97627p-6, -0x1.60c3b1644114cp-60},
    {Fn::kAtan, 0x1.7ffffffffffffp-4, 0.0, 0x1.7ee182602f10ep-4, -0x1.c6ca679663330p-58},
    {Fn::kAtan, 0x1.8p-4, 0.0, 0x1.7ee182602f10fp-4, -0x1.cfb654c0c3d98p-58},
    {Fn::kAtan, 0x1.e000000000001p-1, 0.0, 0x1.819d0b7158a4dp-1, 0x1.4144667184474p-55},
    {Fn::kAtan, 0x1p-1, 0.0, 0x1.dac670561bb4fp-2, 0x1.a2b7f222f65e2p-56},
    {Fn::kAtan, 0x1.fffffffffffffp-1, 0.0, 0x1.921fb54442d18p-1, -0x1.cb3b399d747f3p-56},
    {Fn::kAtan, 0x1p+0, 0.0, 0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
    {Fn::kAtan, -0x1.0000000000001p+0, 0.0, -0x1.921fb54442d19p-1, -0x1.1a62633145c05p-55},
    {Fn::kAtan, 0x1.8p+0, 0.0, 0x1.f730bd281f69bp-1, 0x1.007887af0cbbdp-56},
    {Fn::kAtan, -0x1.4p+3, 0.0, -0x1.789bd2c160054p+0, 0x1.f45503ccad255p-54},
    {Fn::kAtan, 0x1.fffffffffffffp+55, 0.0, 0x1.921fb54442d18p+0, 0x1.b4c4c6628b80ep-55},
    {Fn::kAtan, 0x1p+56, 0.0, 0x1.921fb54442d18p+0, 0x1.b4c4c6628b80ep-55},
    {Fn::kAtan, 0x1p+1000, 0.0, 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
    {Fn::kAtan, 0x1.fffffffffffffp+1023, 0.0, 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
    {Fn::kAtan2, 0x1p+0, 0x1p+0, 0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
    {Fn::kAtan2, 0x1.8p+1, -0x1p+2, 0x1.3fc176b7a8560p+1, -0x1.441a3bd3f1083p-58},
    {Fn::kAtan2, -0x1.8p+1, -0x1p+2, -0x1.3fc176b7a8560p+1, 0x1.441a3bd3f1083p-58},
    {Fn::kAtan2, -0x1.8p+1, 0x1p+2, -0x1.4978fa3269ee1p-1, -0x1.2419a87f2a458p-56},
    {Fn::kAtan2, 0x1p+2, -0x1.8p+1, 0x1.1b6e192ebbe44p+1, 0x1.b1b466a88828ep-53},
    {Fn::kAtan2, 0x1p-1074, 0x1p-1074, 0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
    {Fn::kAtan2, 0x1p-1074, -0x1p+1, 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
    {Fn::kAtan2, 0x1p-1000, 0x1p+1000, 0x0.0p+0, 0x0.0p+0},
    {Fn::kAtan2, 0x1p+1000, 0x1p-1000, 0x1.921fb54442d18p+0, 0x1.1a62633145c07p-54},
    {Fn::kAtan2, 0x1.fffffffffffffp+1023, 0x1.fffffffffffffp+1023, 0x1.921fb54442d18p-1, 0x1.1a62633145c07p-55},
    {Fn::kAtan2, 0x1.fffffffffffffp+1023, -0x1p+1023, 0x1.0468a8ace4df6p+1, 0x1.4fdd2c86d024cp-54},
    {Fn::kAtan2, 0x1p-1022, 0x1.8p+60, 0x0.0p+0, 0x0.0p+0},
    {Fn::kAtan2, 0x1p-1022, -0x1.8p+60, 0x1.921fb54442d18p+1, 0x1.1a62633145c07p-53},
    {Fn::kAtan2, -0x1.0000000000001p-1000, 0x1p-1000, -0x1.921fb54442d19p-1, -0x1.1a62633145c05p-55},
    {Fn::kAtan2, 0x1.5p-3, 0x1.fffffffffffffp-1, 0x1.4d087a9da4f18p-3, -0x1.49ab88af56d2cp-59},
    {Fn::kAtan2, 0x1.000000000003p+60, -0x1p+0, 0x1.921fb54442d18p+0, 0x1.1e62633145c06p-54},
};

// The contract is 1 ulp; the implementation reaches about 0.52 against
// MPFR over millions of inputs, so more than 0.6 here is a fault.
constexpr double kMaxUlp = 0.6;

// Uses EXPECT rather than ASSERT, so one run reports every row over kMaxUlp instead of stopping at
// the first. std::hexfloat prints got, hi and lo with all their bits, which the default decimal
// output would round off.
TEST(MathsTrig, CloseToExactValuesAtTheEndsOfEveryBranch) {
  for (const Reference& r : kReferences) {
    const double got = call(r.f, r.x, r.y);
    EXPECT_LT(ulp_error(got, r.hi, r.lo), kMaxUlp)
        << name(r.f) << "(" << std::hexfloat << r.x << ", " << r.y << ") = " << got
        << ", exact " << r.hi << " + " << r.lo;
  }
}

// The special values of Annex F are tests/maths/test_special_values.cpp.
// Here: a NaN result is the one quiet NaN, whatever the input and the
// machine (an infinity minus itself would give the processor's own NaN).
TEST(MathsTrig, EveryNaNResultIsTheOneQuietNaN) {
  // Negating the quiet NaN sets its sign bit. A function that passes its NaN input straight
  // through would then return a negative NaN and fail the bit check.
  const double negative_nan = -kNaN;
  // Infinite inputs have no sine, cosine or tangent, so each gives NaN, as NaN inputs do. sincos
  // is called twice per input so that each half is compared on its own.
  for (double x : {kInf, -kInf, kNaN, negative_nan}) {
    EXPECT_EQ(bits(tarsk::maths::sin(x)), kQuietNaNBits) << x;
    EXPECT_EQ(bits(tarsk::maths::cos(x)), kQuietNaNBits) << x;
    EXPECT_EQ(bits(tarsk::maths::tan(x)), kQuietNaNBits) << x;
    EXPECT_EQ(bits(tarsk::maths::sincos(x).sin), kQuietNaNBits) << x;
    EXPECT_EQ(bits(tarsk::maths::sincos(x).cos), kQuietNaNBits) << x;
  }
  // Only NaN inputs here: atan and atan2 have finite limits at infinities, so an infinite argument
  // alone does not give NaN.
  for (double x : {kNaN, negative_nan}) {
    EXPECT_EQ(bits(tarsk::maths::atan(x)), kQuietNaNBits) << x;
    EXPECT_EQ(bits(tarsk::maths::atan2(x, 1.0)), kQuietNaNBits) << x;
    // Puts the NaN in the second argument, behind an infinite first one, so a NaN in either
    // position must yield the same bits.
    EXPECT_EQ(bits(tarsk::maths::atan2(-kInf, x)), kQuietNaNBits) << x;
  }
}

// Inputs from every branch: uniform bit patterns (mostly huge), the range
// the vehicle models use, and points next to multiples of pi/2.
std::vector<double> sample_inputs(std::size_t per_kind) {
  // A fixed seed makes each run draw the same inputs, so a failing value printed in hexfloat can
  // be reproduced.
  std::mt19937_64 rng(20261215);
  std::vector<double> xs;
  std::uniform_real_distribution<double> models(-10.0, 10.0);
  // The integer range times pi/2 reaches about 700000 × 1.5708 ≈ 1.1e6, past 2^20 = 1048576. The
  // points near multiples of pi/2 therefore fall on both sides of that boundary.
  std::uniform_int_distribution<int> multiple(-700000, 700000);
  // The offset in ulps from the rounded multiple. Zero leaves the product itself.
  std::uniform_int_distribution<int> step(-8, 8);
  for (std::size_t i = 0; i < per_kind; ++i) {
    // Reinterprets 64 random bits as a double. The exponent field is uniform, so most values have
    // very large or very small magnitudes. An all-ones exponent, one draw in 2048, gives an
    // infinity or NaN and is dropped, so an iteration adds two or three values.
    double b = std::bit_cast<double>(rng());
    if (std::isfinite(b)) xs.push_back(b);
    xs.push_back(models(rng));
    // Converting the int to double is exact. Only the product with kPio2 rounds.
    double m = multiple(rng) * kPio2;
    // Steps |k| ulps away from the product, toward +inf for positive k and toward -inf for
    // negative k, moving k one toward zero each time. For example, k = 3 takes three steps up (k =
    // 3, 2, 1), and k = -2 takes two steps down.
    for (int k = step(rng); k != 0; k += (k > 0 ? -1 : 1)) m = std::nextafter(m, k > 0 ? kInf : -kInf);
    xs.push_back(m);
  }
  return xs;
}

// Up to 150000 inputs. ASSERT stops at the first mismatch rather than printing thousands of lines.
TEST(MathsTrig, SincosGivesTheBitsOfSinAndCos) {
  for (double x : sample_inputs(50000)) {
    const tarsk::maths::SinCos sc = tarsk::maths::sincos(x);
    ASSERT_EQ(bits(sc.sin), bits(tarsk::maths::sin(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(sc.cos), bits(tarsk::maths::cos(x))) << std::hexfloat << x;
  }
  // Hand-picked edges that the random draws are unlikely to hit: both signed zeros, infinities,
  // NaN, the smallest subnormal and the largest finite value. Infinities and NaN pass through the
  // same bit comparison as any other input.
  for (double x : {0.0, -0.0, kInf, -kInf, kNaN, 0x1p-1074, 0x1.fffffffffffffp+1023}) {
    const tarsk::maths::SinCos sc = tarsk::maths::sincos(x);
    EXPECT_EQ(bits(sc.sin), bits(tarsk::maths::sin(x))) << std::hexfloat << x;
    EXPECT_EQ(bits(sc.cos), bits(tarsk::maths::cos(x))) << std::hexfloat << x;
  }
}

// Bit equality also fixes the sign of zero, so sin(-0.0) must be -0.0 and cos(-x) must keep its
// exact bits. sample_inputs returns only finite values, so no NaN sign reaches these asserts.
TEST(MathsTrig, OddAndEven) {
  for (double x : sample_inputs(20000)) {
    ASSERT_EQ(bits(tarsk::maths::sin(-x)), bits(-tarsk::maths::sin(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(tarsk::maths::cos(-x)), bits(tarsk::maths::cos(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(tarsk::maths::tan(-x)), bits(-tarsk::maths::tan(x))) << std::hexfloat << x;
    ASSERT_EQ(bits(tarsk::maths::atan(-x)), bits(-tarsk::maths::atan(x))) << std::hexfloat << x;
  }
}

}  // namespace
