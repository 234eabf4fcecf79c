// AgentStepper: one step of the multi-car environment's live agents in one
// call, handing back what a PettingZoo parallel step returns (observations,
// rewards, terminations, truncations and infos, each a dict by agent name)
// and the agents still live, built here rather than in Python. The agent
// names are given once, at construction, and the info keys made once.

#include "car_info.hpp"
#include "casters.hpp"
#include "race_arrays.hpp"

#include <pybind11/numpy.h>
#include <pybind11/pybind11.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <tarsk/race/batch_env.hpp>

namespace py = pybind11;

namespace {

using tarsk::bindings::BatchActions;
using tarsk::bindings::car_info;
using tarsk::bindings::info_keys;
using tarsk::bindings::InfoKeys;
using tarsk::bindings::read_batch;
using tarsk::race::BatchEnv;

// Integers up to 2^53 are doubles exactly (as NumPy converts them).
constexpr long long kExactInt = 1LL << 53;

// One number of an action given as a list or tuple: an exact float, or an
// exact int a double holds exactly. False for anything else.
bool plain_number(PyObject* item, double* out) {
  if (PyFloat_CheckExact(item)) {
    *out = PyFloat_AS_DOUBLE(item);
    return true;
  }
  if (PyLong_CheckExact(item)) {
    int overflow = 0;
    const long long v = PyLong_AsLongLongAndOverflow(item, &overflow);
    if (overflow != 0 || v > kExactInt || v < -kExactInt) return false;
    *out = static_cast<double>(v);
    return true;
  }
  return false;
}

// An action that is a plain pair: a NumPy array (exactly ndarray) of two
// float32 or float64 in native byte order, contiguous, or a list or tuple
// of two plain numbers; both finite. False, writing nothing, for anything
// else (the caller's checked path then judges it).
bool plain_pair(PyObject* action, double* out) {
  double a0 = 0.0;
  double a1 = 0.0;
  if (Py_TYPE(action) == py::detail::npy_api::get().PyArray_Type_) {
    const auto arr = py::reinterpret_borrow<py::array>(action);
    if (arr.ndim() != 1 || arr.shape(0) != 2 || !(arr.flags() & py::array::c_style)) return false;
    const py::dtype dtype = arr.dtype();
    if (dtype.byteorder() == '>') return false;
    if (dtype.num() == py::detail::npy_api::NPY_FLOAT_) {
      const float* d = static_cast<const float*>(arr.data());
      a0 = d[0];
      a1 = d[1];
    } else if (dtype.num() == py::detail::npy_api::NPY_DOUBLE_) {
      const double* d = static_cast<const double*>(arr.data());
      a0 = d[0];
      a1 = d[1];
    } else {
      return false;
    }
  } else if (PyList_CheckExact(action) || PyTuple_CheckExact(action)) {
    if (PySequence_Fast_GET_SIZE(action) != 2) return false;
    PyObject** items = PySequence_Fast_ITEMS(action);
    if (!plain_number(items[0], &a0) || !plain_number(items[1], &a1)) return false;
  } else {
    return false;
  }
  if (!std::isfinite(a0) || !std::isfinite(a1)) return false;
  out[0] = a0;
  out[1] = a1;
  return true;
}

class AgentStepper {
 public:
  AgentStepper(BatchEnv& env, const py::sequence& names)
      : env_(env),
        actions_(2 * env.size()),
        active_(new bool[env.size()]),
        obs_(env.size() * env.obs_size()),
        rewards_(env.size()),
        terminated_(new bool[env.size()]),
        truncated_(new bool[env.size()]),
        live_(env.size()) {
    if (static_cast<std::size_t>(py::len(names)) != env.size()) {
      throw py::value_error("names must hold one name per car: " + std::to_string(env.size()) +
                            ", got " + std::to_string(py::len(names)));
    }
    for (const py::handle name : names) {
      if (!py::isinstance<py::str>(name)) {
        throw py::type_error("names must be strings, got " +
                             std::string(py::str(py::type::of(name))));
      }
      if (index_.contains(name)) {
        throw py::value_error("names must differ: " + std::string(py::repr(name)) + " twice");
      }
      index_[name] = py::int_(py::len(index_));
    }
  }

  // The step when actions is a dict holding a plain pair for every live
  // agent and nothing else; None, changing nothing, otherwise.
  py::object step(const py::handle& actions, const py::handle& live) {
    if (!PyDict_CheckExact(actions.ptr()) || !PyList_CheckExact(live.ptr())) return py::none();
    const std::size_t n = env_.size();
    const auto count = static_cast<std::size_t>(PyList_GET_SIZE(live.ptr()));
    if (static_cast<std::size_t>(PyDict_GET_SIZE(actions.ptr())) != count || count > n) {
      return py::none();
    }
    // The names as they are now: a comparison of keys may run Python code that changes live.
    const py::tuple names = snapshot(live);
    std::fill(actions_.begin(), actions_.end(), 0.0);
    std::fill(active_.get(), active_.get() + n, false);
    for (std::size_t j = 0; j < count; ++j) {
      PyObject* name = PyTuple_GET_ITEM(names.ptr(), j);
      const std::size_t k = index_of(name);
      if (k == n || active_[k]) return py::none();
      PyObject* action = PyDict_GetItemWithError(actions.ptr(), name);
      if (action == nullptr) {
        if (PyErr_Occurred()) throw py::error_already_set();
        return py::none();
      }
      if (!plain_pair(action, &actions_[2 * k])) return py::none();
      active_[k] = true;
      live_[j] = k;
    }
    return run(actions_.data(), count == n ? nullptr : active_.get(), names);
  }

  // The step of checked actions: as BatchEnv.step_all's (refused as it
  // refuses them), live the agents whose results are handed back.
  py::tuple step_batch(const py::handle& actions, const py::handle& active,
                       const py::list& live) {
    const std::size_t n = env_.size();
    const BatchActions batch = read_batch(actions, active, n);
    const py::tuple names = snapshot(live);
    if (names.size() > n) {
      throw py::value_error("live must name at most " + std::to_string(n) + " agents");
    }
    for (std::size_t j = 0; j < names.size(); ++j) {
      const py::handle name = PyTuple_GET_ITEM(names.ptr(), j);
      const std::size_t k = index_of(name.ptr());
      if (k == n) throw py::value_error("no agent named " + std::string(py::repr(name)));
      live_[j] = k;
    }
    return run(batch.actions.data(), batch.active, names);
  }

 private:
  static py::tuple snapshot(const py::handle& list) {
    PyObject* t = PyList_AsTuple(list.ptr());
    if (t == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(t);
  }

  // The car named name; size() when no car is.
  std::size_t index_of(PyObject* name) const {
    PyObject* k = PyDict_GetItemWithError(index_.ptr(), name);
    if (k == nullptr) {
      if (PyErr_Occurred()) throw py::error_already_set();
      return env_.size();
    }
    return PyLong_AsSize_t(k);
  }

  // Steps the cars (live_ holds the car of each name of live) and builds the
  // five dicts and the agents still live.
  py::tuple run(const double* actions, const bool* active, const py::tuple& live) {
    const std::size_t n = env_.size();
    const std::size_t size = env_.obs_size();
    std::fill(obs_.begin(), obs_.end(), 0.0f);
    std::fill(rewards_.begin(), rewards_.end(), 0.0);
    std::fill(terminated_.get(), terminated_.get() + n, false);
    std::fill(truncated_.get(), truncated_.get() + n, false);
    {
      // No Python object is touched while the cars step (on worker threads, too).
      const py::gil_scoped_release nogil;
      env_.step_all(actions, obs_.data(), rewards_.data(), terminated_.get(), truncated_.get(),
                    false, active);
    }
    const InfoKeys& keys = info_keys();
    py::dict obs;
    py::dict rewards;
    py::dict terminated;
    py::dict truncated;
    py::dict infos;
    py::list still;
    for (std::size_t j = 0; j < live.size(); ++j) {
      const py::handle name = PyTuple_GET_ITEM(live.ptr(), j);
      const std::size_t k = live_[j];
      const bool term = terminated_[k];
      const bool trunc = truncated_[k];
      py::array_t<float> row(static_cast<py::ssize_t>(size));
      std::memcpy(row.mutable_data(), obs_.data() + k * size, size * sizeof(float));
      obs[name] = std::move(row);
      rewards[name] = py::float_(rewards_[k]);
      terminated[name] = py::bool_(term);
      truncated[name] = py::bool_(trunc);
      py::dict info = car_info(env_, k);
      info[keys.contact] = py::bool_(term && env_.in_contact(k));
      infos[name] = std::move(info);
      if (!term && !trunc) still.append(name);
    }
    return py::make_tuple(std::move(obs), std::move(rewards), std::move(terminated),
                          std::move(truncated), std::move(infos), std::move(still));
  }

  BatchEnv& env_;
  py::dict index_;  // name -> car, the names given (the live lists hold the same objects)
  // Scratch of a step.
  std::vector<double> actions_;
  std::unique_ptr<bool[]> active_;
  std::vector<float> obs_;
  std::vector<double> rewards_;
  std::unique_ptr<bool[]> terminated_;
  std::unique_ptr<bool[]> truncated_;
  std::vector<std::size_t> live_;  // the car of each live agent, in order
};

}  // namespace

// A stepper made by __new__ alone is refused, as every bound class is (casters.hpp).
TARSK_INITIALISED_CASTER(AgentStepper);

void bind_agent_stepper(py::module_& m) {
  py::class_<AgentStepper>(
      m, "AgentStepper",
      "One step of a BatchEnv's live agents, by name, in one call: PettingZoo's five dicts "
      "(observations, rewards, terminations, truncations, infos) and the agents still live.")
      .def(py::init<BatchEnv&, const py::sequence&>(), py::arg("env"), py::arg("names"),
           py::keep_alive<1, 2>(), "names: one agent name per car of env, in car order.")
      .def("step", &AgentStepper::step, py::arg("actions"), py::arg("live"),
           "Steps the cars of the agents in live (a list of names), each by its action in the "
           "dict actions: (observations, rewards, terminations, truncations, infos, agents "
           "still live), each dict by name in live's order, an observation a new array. None, "
           "having changed nothing, unless actions holds exactly the agents in live, each "
           "action a plain pair of finite numbers (an ndarray of two float32 or float64, or a "
           "list or tuple of two floats or ints).")
      .def("step_batch", &AgentStepper::step_batch, py::arg("actions"), py::arg("active"),
           py::arg("live"),
           "As step, from actions of shape (size, 2) and active (None: every car) as "
           "BatchEnv.step_all takes them, refused as it refuses them.");
}
