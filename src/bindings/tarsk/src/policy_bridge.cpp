// The policy bridge.
//
// The pybind11 invariant this file relies on. A native policy handed to
// Python (step_steer, AgentSpec.policy) is a pybind11 cpp_function whose
// functor is a NativePolicyCall. When such a callable is assigned back to an
// AgentSpec, the native policy is recovered from it rather than wrapped in a
// call into Python, so a native policy costs no interpreter round trip per
// step. Recovering it reads pybind11's internal function record
// (pybind11::detail::function_record), which is not public API:
// - a cpp_function is a PyCFunction whose `self` is a capsule holding its
//   function_record (detail::function_record_ptr_from_PyObject);
// - a functor no larger than function_record::data is stored in place in
//   that array (checked below by static_assert);
// - every cpp_function made from the same functor type shares one
//   dispatcher, function_record::impl, and a callable with no overloads has
//   function_record::next == nullptr.
// None of this is promised across pybind11 releases, which is why the
// build pins one release (pybind11==3.1.0 in pyproject.toml). A different
// release must be checked against these three points before the pin moves;
// the policy-bridge tests (a wrapped native policy assigned to an agent
// holds no reference to the Python callable) catch a break.

#include "policy_bridge.hpp"

#include <memory>
#include <new>
#include <optional>
#include <utility>

namespace tarsk::bindings {

namespace {

using sim::Policy;
using sim::Rng;

// Writes the policy's (possibly advanced) copy of the stream back to the
// agent. Runs on every exit, a raising policy included, so the draws made
// before a raise persist exactly as they do for a native policy.
class StreamWriteBack {
 public:
  StreamWriteBack(Rng& agent_stream, const Rng& policy_stream)
      : agent_(agent_stream), policy_(policy_stream) {}
  StreamWriteBack(const StreamWriteBack&) = delete;
  StreamWriteBack& operator=(const StreamWriteBack&) = delete;
  ~StreamWriteBack() { agent_ = policy_; }

 private:
  Rng& agent_;
  const Rng& policy_;
};

// A Python callable serving as an agent's policy. Copies and destruction
// touch the callable's reference count, so they take the interpreter lock.
class PythonPolicy {
 public:
  explicit PythonPolicy(py::function fn) : fn_(std::move(fn)) {}
  PythonPolicy(const PythonPolicy& other) {
    py::gil_scoped_acquire gil;
    fn_ = other.fn_;
  }
  PythonPolicy(PythonPolicy&& other) noexcept = default;
  PythonPolicy& operator=(const PythonPolicy&) = delete;
  PythonPolicy& operator=(PythonPolicy&&) = delete;
  ~PythonPolicy() {
    if (!fn_) return;
    py::gil_scoped_acquire gil;
    py::object release = std::move(fn_);
  }

  DriveInput operator()(const VehicleState& state, double time, Rng& rng) const {
    // Already held (no binding releases it); taken so a native caller on
    // another thread would be safe as well.
    py::gil_scoped_acquire gil;
    // The policy gets a stream object of its own, a copy of the agent's.
    // Handing out the agent's stream itself would let a policy that keeps
    // the object reach the agent record after the simulation is gone.
    py::object stream = py::cast(Rng(rng), py::return_value_policy::move);
    const StreamWriteBack write_back(rng, stream.cast<const Rng&>());
    const py::object snapshot = py::cast(state, py::return_value_policy::copy);
    const py::float_ t(time);
    PyObject* args[] = {snapshot.ptr(), t.ptr(), stream.ptr()};
    auto result = py::reinterpret_steal<py::object>(
        PyObject_Vectorcall(fn_.ptr(), args, 3, nullptr));
    if (!result) throw py::error_already_set();
    try {
      // Anything but a DriveInput (or a subclass) fails here with
      // pybind11's "Unable to cast Python instance" error.
      return result.cast<DriveInput>();
    } catch (const py::reference_cast_error&) {
      // What None gives. Leaving a bound call, this particular error means
      // "try the next overload" to pybind11 and would surface as a TypeError
      // about the arguments of advance; it is a conversion failure of the
      // policy's result, so it goes on as one, with the same empty message.
      throw py::cast_error("");
    }
  }

 private:
  py::object fn_;
};

// A native policy wrapped as a Python callable. Small enough that pybind11
// keeps it inside the function record, which is what lets an assignment to
// AgentSpec.policy recognise it and store the native policy directly.
struct NativePolicyCall {
  std::shared_ptr<const Policy> policy;

  DriveInput operator()(const VehicleState& state, double time, Rng& rng) const {
    return (*policy)(state, time, rng);
  }
};

// unwrap_native_policy reads the functor where pybind11 stores small ones.
static_assert(sizeof(NativePolicyCall) <= sizeof(py::detail::function_record::data));

// The dispatcher pybind11 generated for NativePolicyCall; one per process,
// as the module refuses sub-interpreters.
py::handle (*native_policy_impl)(py::detail::function_call&) = nullptr;

const py::detail::function_record* function_record_of(const py::handle& fn) {
  const py::handle cfunc = py::detail::get_function(fn);
  if (!cfunc || !PyCFunction_Check(cfunc.ptr())) return nullptr;
  PyObject* self = PyCFunction_GET_SELF(cfunc.ptr());
  if (self == nullptr) return nullptr;
  return py::detail::function_record_ptr_from_PyObject(self);
}

// The native policy inside a callable made by wrap_policy, or nothing.
std::optional<Policy> unwrap_native_policy(const py::handle& fn) {
  const py::detail::function_record* rec = function_record_of(fn);
  if (rec == nullptr || rec->impl != native_policy_impl || rec->next != nullptr) {
    return std::nullopt;
  }
  const auto* call = std::launder(reinterpret_cast<const NativePolicyCall*>(&rec->data));
  return *call->policy;
}

}  // namespace

void init_policy_bridge() {
  // Learn the dispatcher of a wrapped native policy once, so assignments
  // to AgentSpec.policy can tell those callables from Python ones.
  const PolicyCallable probe = wrap_policy(Policy{});
  native_policy_impl = function_record_of(probe)->impl;
}

PolicyCallable wrap_policy(Policy policy) {
  py::cpp_function fn(NativePolicyCall{std::make_shared<const Policy>(std::move(policy))},
                      py::name("policy"), py::arg("state"), py::arg("time"), py::arg("rng"));
  return PolicyCallable(std::move(fn));
}

Policy policy_from_python(py::function fn) {
  if (std::optional<Policy> native = unwrap_native_policy(fn)) return std::move(*native);
  return PythonPolicy(std::move(fn));
}

}  // namespace tarsk::bindings
