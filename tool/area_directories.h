// The directories an area's first posting needs: an area named in the area definition file
// is made on its first posting, missing directories above it included.
#pragma once

#include <string>

namespace msgbase {

// Makes every missing directory above the area's own place: for a *.MSG area the parents of
// its directory (the driver makes the directory itself), for a Squish base the directory
// that holds its files and the ones above it. Each new directory is committed in its parent
// before anything goes into it. A directory that another process made meanwhile counts as
// made. False when one could not be made; open_area then reports the area.
bool make_missing_parents(const std::string& area_path);

}  // namespace msgbase
