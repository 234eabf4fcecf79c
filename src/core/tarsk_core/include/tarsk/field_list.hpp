#pragma once
// One field list per plain record: FieldList<Record>::visit(v) calls
//   v(name, member_pointer, doc)
// once per field, in the record's canonical order (for a hashed record, the
// order its bytes are hashed in). name is the field's name in C++ and in
// Python; doc is the Python docstring, or null where the field has none.
// Digests, resets and bindings are generated from these lists, so a field
// is named in one place. Each list sits next to a static_assert on its
// record's size: a field added to the struct but not to the list fails the
// build.

#include <cstddef>

namespace tarsk {

template <class Record>
struct FieldList;  // specialised in params_fields.hpp, state_fields.hpp, diagnostics_fields.hpp

// The value type of a member pointer: member_value_t<double R::*> is double.
template <class MemberPointer>
struct member_value;
template <class Record, class Value>
struct member_value<Value Record::*> {
  using type = Value;
};
template <class MemberPointer>
using member_value_t = typename member_value<MemberPointer>::type;

// True for a record that has a field list.
template <class T>
concept HasFieldList = requires { FieldList<T>::kCount; };

// Sum of the sizes of the listed fields; the record's size less its padding.
template <class Record>
constexpr std::size_t listed_field_bytes() {
  std::size_t bytes = 0;
  FieldList<Record>::visit([&bytes](const char*, auto member, const char*) {
    bytes += sizeof(member_value_t<decltype(member)>);
  });
  return bytes;
}

// Number of listed fields.
template <class Record>
constexpr std::size_t listed_field_count() {
  std::size_t n = 0;
  FieldList<Record>::visit([&n](const char*, auto, const char*) { ++n; });
  return n;
}

}  // namespace tarsk
