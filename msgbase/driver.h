// What the storage drivers share with the interface: the openers open_area hands over to, and
// the making and releasing of an area handle with its own copy of the driver's table.
#pragma once

#include <cstdint>

#include "msgbase/msgbase.h"

namespace msgbase {

// Makes a cleared AreaHandle with its id, is_echo from the type bits and its own copy of
// the table. On failure releases what was taken, sets error_no_memory and gives null.
AreaHandle* allocate_area(std::uint16_t type, const AreaOps& table);

// Clears the id and releases the handle and its table copy (not driver_data).
void release_area(AreaHandle* area);

// *.MSG storage.
AreaHandle* open_msg_area(const char* path, std::uint16_t mode, std::uint16_t type);
int validate_msg_area(const char* path);

// Squish storage.
AreaHandle* open_squish_area(const char* path, std::uint16_t mode, std::uint16_t type);
int validate_squish_area(const char* path);

}  // namespace msgbase
