#pragma once
// What the race bindings share to take NumPy arrays in and hand new ones out.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <locale>
#include <sstream>
#include <string>
#include <vector>

namespace tarsk::bindings {

using DoubleArray =
    pybind11::array_t<double, pybind11::array::c_style | pybind11::array::forcecast>;

// A one-dimensional sequence of numbers as a vector; name is the argument's
// name in the error.
inline std::vector<double> column(const pybind11::handle& values, const char* name) {
  DoubleArray a = DoubleArray::ensure(values);
  if (!a) throw pybind11::type_error(std::string(name) + " must be a sequence of numbers");
  if (a.ndim() != 1) throw pybind11::value_error(std::string(name) + " must be one-dimensional");
  return std::vector<double>(a.data(), a.data() + a.size());
}

// A new array holding a copy of v.
template <class T>
pybind11::array_t<T> new_array(const std::vector<T>& v) {
  pybind11::array_t<T> out(static_cast<pybind11::ssize_t>(v.size()));
  std::copy(v.begin(), v.end(), out.mutable_data());
  return out;
}

// An array's shape as Python writes a tuple: "(2,)", "(3, 2)".
inline std::string shape_text(const pybind11::array& a) {
  std::ostringstream shape;
  shape << "(";
  for (pybind11::ssize_t k = 0; k < a.ndim(); ++k) shape << (k ? ", " : "") << a.shape(k);
  shape << (a.ndim() == 1 ? ",)" : ")");
  return shape.str();
}

inline std::string format_pair(double a, double b) {
  std::ostringstream os;
  os.imbue(std::locale::classic());
  os << "[" << a << ", " << b << "]";
  return os.str();
}

using BoolArray = pybind11::array_t<bool, pybind11::array::c_style | pybind11::array::forcecast>;

// The actions of a step of every car and the cars that step, checked:
// actions of shape (cars, 2), every number finite; active None (every car)
// or a boolean array of shape (cars,).
struct BatchActions {
  DoubleArray actions;
  BoolArray active_array;
  const bool* active = nullptr;  // null: every car
};

inline BatchActions read_batch(const pybind11::handle& actions, const pybind11::handle& active,
                               std::size_t cars) {
  BatchActions out;
  out.actions = DoubleArray::ensure(actions);
  if (!out.actions) {
    PyErr_Clear();
    throw pybind11::type_error("actions must be an array of shape (" + std::to_string(cars) +
                               ", 2)");
  }
  const DoubleArray& a = out.actions;
  if (a.ndim() != 2 || static_cast<std::size_t>(a.shape(0)) != cars || a.shape(1) != 2) {
    throw pybind11::value_error("actions must have shape (" + std::to_string(cars) +
                                ", 2), got shape " + shape_text(a));
  }
  const double* ad = a.data();
  for (std::size_t i = 0; i < 2 * cars; ++i) {
    if (!std::isfinite(ad[i])) {
      throw pybind11::value_error("actions[" + std::to_string(i / 2) + "] must be finite, got " +
                                  format_pair(ad[2 * (i / 2)], ad[2 * (i / 2) + 1]));
    }
  }
  if (!active.is_none()) {
    out.active_array = BoolArray::ensure(active);
    if (!out.active_array || out.active_array.ndim() != 1 ||
        static_cast<std::size_t>(out.active_array.shape(0)) != cars) {
      PyErr_Clear();
      throw pybind11::value_error("active must be a boolean array of shape (" +
                                  std::to_string(cars) + ",)");
    }
    out.active = out.active_array.data();
  }
  return out;
}

}  // namespace tarsk::bindings
