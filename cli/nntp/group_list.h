// The groups a server offers: one per record of an area definition file, named after its
// tag in lower case (with a prefix, when given) or as a names file says.
#pragma once

#include <string>
#include <vector>

#include "cli/area_target.h"

namespace msgbase::cli::nntp {

struct Group {
    std::string name;  // the newsgroup name: a-z 0-9 . + - _
    std::string tag;   // as the area definition file holds it
    AreaChoice area;
    bool echo = false;
};

// The tag in lower case, every byte other than a-z 0-9 . + - _ made '_'.
std::string group_name_of_tag(const std::string& tag);

// Whether a name is one a group may have: not empty, of a-z 0-9 . + - _ alone, not begun or
// ended by a dot.
bool valid_group_name(const std::string& name);

struct GroupNaming {
    std::string prefix;      // put before every derived name ("fido.")
    std::string names_file;  // lines "TAG NAME"; '#' begins a comment; empty: none
};

// The groups of the area definition file, in its order. A tag the names file names takes
// that name; the others theirs by group_name_of_tag with the prefix. A record whose name
// another group has already is left out with a warning. False with the problem when a file
// cannot be read, a names file line is malformed or names an invalid group.
bool read_groups(const std::string& area_file, const GroupNaming& naming,
                 std::vector<Group>& groups, std::vector<std::string>& warnings,
                 std::string& problem);

}  // namespace msgbase::cli::nntp
