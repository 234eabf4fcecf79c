#pragma once
// A front door's list of observers (Fleet's car observers, Simulation's
// step observers): attaching one twice is attaching it once, null is
// refused, detaching one not attached does nothing.

#include <algorithm>
#include <stdexcept>
#include <vector>

namespace tarsk::sim {

// Appends observer unless listed. May allocate; throws
// std::invalid_argument for null.
template <class Observer>
void attach_once(std::vector<Observer*>& observers, Observer* observer) {
  if (observer == nullptr) throw std::invalid_argument("tarsk_sim: observer must not be null");
  if (std::find(observers.begin(), observers.end(), observer) == observers.end()) {
    observers.push_back(observer);
  }
}

// Removes observer, if listed.
template <class Observer>
void detach(std::vector<Observer*>& observers, Observer* observer) {
  observers.erase(std::remove(observers.begin(), observers.end(), observer), observers.end());
}

}  // namespace tarsk::sim
