// The bytes of one fuzzing input as the stream the readers take.
#pragma once

#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

inline std::istringstream fuzzStream(const uint8_t* data, size_t size) {
  return std::istringstream(std::string(reinterpret_cast<const char*>(data), size), std::ios::binary);
}
