#pragma once
// sincos is public, declared with the other functions in tarsk/maths.hpp.
#include <tarsk/maths.hpp>
