#pragma once
// tarsk::libm: the elementary functions the core and the orchestration layer
// call, taken from where the build says. TARSK_MATHS_PORTABLE (a public
// compile definition of tarsk_core, set by the CMake option TARSK_MATHS)
// is 0 for the C library's functions, today's bits on this machine, or 1
// for the project's own tarsk::maths, the same bits on every machine.
// Every transcendental call in the libraries goes through here; sqrt,
// fabs and copysign are exact everywhere and stay std::. sincos gives the
// bits of sin and cos, from one argument reduction in portable mode.

#include <cmath>

#include <tarsk/maths.hpp>

#ifndef TARSK_MATHS_PORTABLE
#error "TARSK_MATHS_PORTABLE is not defined: link tarsk_core, which sets it to 0 or 1"
#endif

namespace tarsk::libm {

#if TARSK_MATHS_PORTABLE
inline constexpr bool kPortable = true;
inline double sin(double x) { return tarsk::maths::sin(x); }
inline double cos(double x) { return tarsk::maths::cos(x); }
inline double tan(double x) { return tarsk::maths::tan(x); }
inline double atan(double x) { return tarsk::maths::atan(x); }
inline double atan2(double y, double x) { return tarsk::maths::atan2(y, x); }
inline double pow(double x, double y) { return tarsk::maths::pow(x, y); }
inline double hypot(double x, double y) { return tarsk::maths::hypot(x, y); }
inline double tanh(double x) { return tarsk::maths::tanh(x); }
inline double log(double x) { return tarsk::maths::log(x); }
inline maths::SinCos sincos(double x) { return tarsk::maths::sincos(x); }
#else
inline constexpr bool kPortable = false;
inline double sin(double x) { return std::sin(x); }
inline double cos(double x) { return std::cos(x); }
inline double tan(double x) { return std::tan(x); }
inline double atan(double x) { return std::atan(x); }
inline double atan2(double y, double x) { return std::atan2(y, x); }
inline double pow(double x, double y) { return std::pow(x, y); }
inline double hypot(double x, double y) { return std::hypot(x, y); }
inline double tanh(double x) { return std::tanh(x); }
inline double log(double x) { return std::log(x); }
// The same two calls as before there was a sincos: the same bits.
inline maths::SinCos sincos(double x) { return {std::sin(x), std::cos(x)}; }
#endif

}  // namespace tarsk::libm
