#pragma once
// Record attributes generated from the records' field lists
// (tarsk/field_list.hpp): each listed field becomes the attribute of the
// same name, with the list's docstring, in the list's order. So a field is
// named, documented and bound in one place.
//
// A field whose type has a field list of its own (a Vec3, a
// TyreCoefficients) reads as a live view that keeps its parent alive
// (def_view); an array reads as a new list; any other field as a copy.

#include "bindings.hpp"

#include <pybind11/stl.h>

#include <array>
#include <stdexcept>
#include <string_view>

#include <tarsk/field_list.hpp>

namespace tarsk::bindings {

enum class Access { kReadWrite, kReadOnly };

// Binds one listed field: a view, a read-write or a read-only attribute.
template <class Record, class Member>
void def_field(py::class_<Record>& cls, Access access, const char* name, Member member,
               const char* doc) {
  using Value = member_value_t<Member>;
  // A null doc leaves the attribute without one, as pybind11 takes it.
  if constexpr (HasFieldList<Value>) {
    // A view is assignable, as assigning copies the value into the parent.
    def_view(cls, name, member, doc);
  } else if (access == Access::kReadWrite) {
    cls.def_readwrite(name, member, doc);
  } else {
    cls.def_readonly(name, member, doc);
  }
}

// Binds every listed field of Record but the one named `bound_by_caller`
// (if any), which the caller binds itself in its place.
template <class Record>
void def_fields(py::class_<Record>& cls, Access access, std::string_view bound_by_caller = {}) {
  FieldList<Record>::visit([&](const char* name, auto member, const char* doc) {
    if (name != bound_by_caller) def_field(cls, access, name, member, doc);
  });
}

// Binds every listed field of Record in the order `order` names them, for a
// class whose attributes are registered in an order other than its list's.
// Throws std::logic_error (at import) unless `order` names each listed
// field exactly once.
template <class Record, std::size_t N>
void def_fields_in_order(py::class_<Record>& cls, Access access,
                         const std::array<std::string_view, N>& order) {
  static_assert(N == FieldList<Record>::kCount, "order must name every listed field");
  for (std::size_t i = 0; i < N; ++i) {
    bool bound = false;
    for (std::size_t j = 0; j < i; ++j) {
      if (order[j] == order[i]) throw std::logic_error("a field is named twice in a binding order");
    }
    FieldList<Record>::visit([&](const char* name, auto member, const char* doc) {
      if (name != order[i]) return;
      def_field(cls, access, name, member, doc);
      bound = true;
    });
    if (!bound) throw std::logic_error("a binding order names a field the list does not have");
  }
}

// The docstring the field list gives the field `name` of Record, or null.
template <class Record>
const char* listed_doc(std::string_view name) {
  const char* found = nullptr;
  FieldList<Record>::visit([&](const char* field, auto, const char* doc) {
    if (field == name) found = doc;
  });
  return found;
}

}  // namespace tarsk::bindings
