#pragma once

namespace tarsk {

inline constexpr const char* kVersion = "0.2.0";

}  // namespace tarsk
