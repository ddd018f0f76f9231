//
// Writing a whole buffer to a descriptor, across short writes and signals.
//
#pragma once

#include <cstdint>
#include <span>

// False when a write fails or writes nothing.
bool WriteAll(int fd, std::span<const uint8_t> data);
