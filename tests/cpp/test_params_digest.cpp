// The params digest covers every field of a parameter set: it is generated
// from the field list, and here each listed value (every double of the
// record and of its two tyres, every enumeration) is nudged in turn by the
// smallest step it has. Each nudge must change both the params digest and
// the configuration digest, and no two nudges may give the same digest (a
// field listed twice would). The static_assert beside the list catches a
// field the list leaves out.

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <map>
#include <string>
#include <type_traits>

#include <tarsk/params_fields.hpp>
#include <tarsk/sim/params_digest.hpp>
#include <tarsk/sim/simulation.hpp>

namespace {

using tarsk::FieldList;
using tarsk::HasFieldList;
using tarsk::VehicleParams;

// Calls f(label, value&) for every leaf value of r, depth first in list order.
template <class Record, class F>
void for_each_leaf(Record& r, const std::string& prefix, F& f) {
  FieldList<Record>::visit([&](const char* name, auto member, const char*) {
    auto& value = r.*member;
    using M = std::remove_cvref_t<decltype(value)>;
    const std::string label = prefix + name;
    if constexpr (HasFieldList<M>) {
      for_each_leaf(value, label + ".", f);
    } else {
      f(label, value);
    }
  });
}

// The next representable value above a double; an enumeration plus one.
void nudge(double& v) { v = std::nextafter(v, std::numeric_limits<double>::infinity()); }
template <class E>
  requires std::is_enum_v<E>
void nudge(E& e) {
  e = static_cast<E>(static_cast<std::int32_t>(e) + 1);
}

std::string configuration_digest_of(const VehicleParams& p) {
  tarsk::sim::Simulation sim(tarsk::sim::SimulationConfig{});
  tarsk::sim::AgentSpec spec;
  spec.tier = tarsk::Tier::L0_Kinematic;
  spec.params = p;
  sim.add_agent(spec);
  return sim.manifest().configuration_digest();
}

TEST(ParamsDigest, EveryListedValueReachesTheDigest) {
  const VehicleParams base;
  const std::string base_digest = tarsk::sim::params_digest(base);
  const std::string base_configuration = configuration_digest_of(base);

  std::size_t leaves = 0;
  {
    VehicleParams probe;
    auto count = [&leaves](const std::string&, auto&) { ++leaves; };
    for_each_leaf(probe, "", count);
  }
  ASSERT_GT(leaves, FieldList<VehicleParams>::kCount) << "the tyre records were not entered";

  std::map<std::string, std::string> label_of_digest;
  for (std::size_t k = 0; k < leaves; ++k) {
    VehicleParams changed = base;
    std::size_t index = 0;
    std::string label;
    auto nudge_kth = [&](const std::string& name, auto& value) {
      if (index++ == k) {
        nudge(value);
        label = name;
      }
    };
    for_each_leaf(changed, "", nudge_kth);
    SCOPED_TRACE(label);
    ASSERT_EQ(tarsk::validate(changed), nullptr) << "the nudge must keep the set valid";

    const std::string digest = tarsk::sim::params_digest(changed);
    EXPECT_NE(digest, base_digest);
    EXPECT_NE(configuration_digest_of(changed), base_configuration);
    const auto [it, inserted] = label_of_digest.emplace(digest, label);
    EXPECT_TRUE(inserted) << "same digest as " << it->second;
  }
}

}  // namespace
