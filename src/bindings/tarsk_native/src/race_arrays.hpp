#pragma once
// What the race bindings share to take NumPy arrays in and hand new ones out.

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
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

}  // namespace tarsk::bindings
