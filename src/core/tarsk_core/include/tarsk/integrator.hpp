#pragma once
// The two fixed-step schemes every tier shares. Each tier orders its state
// vector velocities first, positions after, so semi-implicit Euler can
// advance the positions with the updated velocities.

#include <array>
#include <cstddef>
#include <cstdint>

namespace tarsk {

enum class Integrator : std::int32_t {
  kRK4 = 0,                // classical fourth-order Runge-Kutta; the default
  kSemiImplicitEuler = 1,  // symplectic Euler: velocities first, then positions
};

constexpr const char* to_string(Integrator i) {
  switch (i) {
    case Integrator::kRK4: return "rk4";
    case Integrator::kSemiImplicitEuler: return "semi_implicit_euler";
  }
  return "unknown";
}

template <std::size_t N>
using StateVec = std::array<double, N>;

template <std::size_t N, class F>
void integrate_rk4(StateVec<N>& y, double dt, F&& f) {
  const double h = 0.5 * dt;
  StateVec<N> tmp;
  const StateVec<N> k1 = f(static_cast<const StateVec<N>&>(y));
  for (std::size_t i = 0; i < N; ++i) tmp[i] = y[i] + h * k1[i];
  const StateVec<N> k2 = f(static_cast<const StateVec<N>&>(tmp));
  for (std::size_t i = 0; i < N; ++i) tmp[i] = y[i] + h * k2[i];
  const StateVec<N> k3 = f(static_cast<const StateVec<N>&>(tmp));
  for (std::size_t i = 0; i < N; ++i) tmp[i] = y[i] + dt * k3[i];
  const StateVec<N> k4 = f(static_cast<const StateVec<N>&>(tmp));
  const double w = dt / 6.0;
  for (std::size_t i = 0; i < N; ++i) {
    y[i] = y[i] + w * (((k1[i] + 2.0 * k2[i]) + 2.0 * k3[i]) + k4[i]);
  }
}

template <std::size_t N, class F>
void integrate_semi_implicit(StateVec<N>& y, double dt, std::size_t n_vel, F&& f) {
  const StateVec<N> k = f(static_cast<const StateVec<N>&>(y));
  for (std::size_t i = 0; i < n_vel; ++i) y[i] = y[i] + dt * k[i];
  // Positions move with the derivative at the new velocities.
  const StateVec<N> k2 = f(static_cast<const StateVec<N>&>(y));
  for (std::size_t i = n_vel; i < N; ++i) y[i] = y[i] + dt * k2[i];
}

template <std::size_t N, class F>
void integrate(Integrator scheme, StateVec<N>& y, double dt, std::size_t n_vel, F&& f) {
  if (scheme == Integrator::kSemiImplicitEuler) {
    integrate_semi_implicit(y, dt, n_vel, f);
  } else {
    integrate_rk4(y, dt, f);
  }
}

}  // namespace tarsk
