#pragma once
// A race car's info dict, as the race environments hand it out: lap_count,
// last_lap_time, progress and episode_time, the keys made once.

#include <pybind11/pybind11.h>

#include <cstddef>

#include <tarsk/race/batch_env.hpp>
#include <tarsk/race/lap_timer.hpp>

namespace tarsk::bindings {

struct InfoKeys {
  pybind11::str lap_count{"lap_count"};
  pybind11::str last_lap_time{"last_lap_time"};
  pybind11::str progress{"progress"};
  pybind11::str episode_time{"episode_time"};
  pybind11::str contact{"contact"};  // added by the multi-car step
};

inline const InfoKeys& info_keys() {
  // Never destroyed: the interpreter may be gone by the time statics are.
  static const InfoKeys* keys = new InfoKeys();
  return *keys;
}

inline pybind11::dict car_info(const race::BatchEnv& env, std::size_t i) {
  const race::LapTimer& lap = env.laps(i);
  const InfoKeys& k = info_keys();
  pybind11::dict info;
  info[k.lap_count] = pybind11::int_(lap.lap_count());
  info[k.last_lap_time] = pybind11::float_(lap.lap_count() ? lap.lap_times().back() : 0.0);
  info[k.progress] = pybind11::float_(env.projection(i).s);
  info[k.episode_time] = pybind11::float_(env.episode_time(i));
  return info;
}

}  // namespace tarsk::bindings
