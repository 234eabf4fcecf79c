#include <tarsk/bindings/initialised.hpp>

#include <string>

namespace tarsk::bindings {

namespace py = pybind11;

void refuse_uninitialised(py::handle src, const py::detail::type_info* type) {
  if (type == nullptr || !src || !PyObject_TypeCheck(src.ptr(), type->type)) return;
  auto* inst = reinterpret_cast<py::detail::instance*>(src.ptr());
  const py::detail::value_and_holder v_h =
      inst->get_value_and_holder(type, /*throw_if_missing=*/false);
  if (v_h.vh != nullptr && v_h.value_ptr() != nullptr) return;
  // tp_name is the dotted name; the class name alone reads better.
  const std::string dotted = type->type->tp_name;
  const std::string name = dotted.substr(dotted.rfind('.') + 1);
  throw py::type_error("tarsk: this " + name +
                       " holds no value: it was made by __new__ alone, without a constructor");
}

}  // namespace tarsk::bindings
