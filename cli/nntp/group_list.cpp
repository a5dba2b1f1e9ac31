/*
 * Turns the records of an area definition file into a list of newsgroups. read_groups loads the
 * optional names file into a map keyed by upper-case tag, then walks the records in file order and
 * names each from the map or through group_name_of_tag. An unreadable file or a malformed names
 * line ends the work with a problem, while a record that cannot be used is merely left out.
 */
#include "cli/nntp/group_list.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <sstream>

#include "cli/escape.h"
#include "cli/header_text.h"
#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"

namespace msgbase::cli::nntp {

namespace {

bool name_byte(char c) {
    return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '+' || c == '-' ||
           c == '_';
}

// The tag (in upper case, as anspost compares) of each line "TAG NAME" of a names file.
bool read_names_file(const std::string& path, std::map<std::string, std::string>& names,
                     std::string& problem) {
    std::ifstream file(path);
    if (!file) {
        problem = "cannot open the group names file " + terminal_line(path);
        return false;
    }
    std::string line;
    // Blank and comment lines are counted too, so the problem gives the line's true place in the
    // file.
    for (int number = 1; std::getline(file, line); ++number) {
        // Without a '#' find gives npos and the whole line stays; a '#' cuts even in the middle of
        // a word.
        line = line.substr(0, line.find('#'));
        std::istringstream words(line);
        std::string tag;
        std::string name;
        std::string extra;
        if (!(words >> tag)) {
            continue;
        }
        // A third word is refused rather than ignored. A carriage return at the line's end is
        // white space to the stream and does no harm.
        if (!(words >> name) || (words >> extra) || !valid_group_name(name)) {
            problem = terminal_line(path) + " line " + std::to_string(number) +
                      ": not \"TAG NAME\" with a group name of a-z 0-9 . + - _";
            return false;
        }
        std::transform(tag.begin(), tag.end(), tag.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        // A tag listed twice keeps its last name.
        names[tag] = name;
    }
    return true;
}

}  // namespace

std::string group_name_of_tag(const std::string& tag) {
    std::string name;
    for (const char c : tag) {
        const char lower = c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
        // Different tags can fall together here: "A#B" and "A_B" both give "a_b". read_groups
        // keeps the first of them.
        name += name_byte(lower) ? lower : '_';
    }
    return name;
}

bool valid_group_name(const std::string& name) {
    return !name.empty() && name.front() != '.' && name.back() != '.' &&
           std::all_of(name.begin(), name.end(), name_byte);
}

bool read_groups(const std::string& area_file, const GroupNaming& naming,
                 std::vector<Group>& groups, std::vector<std::string>& warnings,
                 std::string& problem) {
    std::map<std::string, std::string> names;
    if (!naming.names_file.empty() && !read_names_file(naming.names_file, names, problem)) {
        return false;
    }
    std::vector<AreaRecord> records;
    if (read_area_records(area_file, records) != LookupResult::searched) {
        problem = "cannot open the area file " + terminal_line(area_file);
        return false;
    }
    // Cleared only once both files are read, so a failure leaves the caller's list as it was.
    // Warnings are added to those already there.
    groups.clear();
    for (const AreaRecord& record : records) {
        const std::string tag(field_text(record.area_tag));
        const std::string path(field_text(record.area_path));
        if (tag.empty() || path.empty()) {
            continue;
        }
        // The upper-case copy serves the look-up alone; the group keeps the tag as the record has
        // it.
        std::string upper = tag;
        std::transform(upper.begin(), upper.end(), upper.begin(),
                       [](char c) { return c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c; });
        const auto named = names.find(upper);
        // The prefix goes before derived names only: with "fido." the tag "NET.C" gives
        // "fido.net.c", while a name from the names file stands as written.
        const std::string name =
            named != names.end() ? named->second : naming.prefix + group_name_of_tag(tag);
        // A derived name can still fail, as ".test" from the tag ".TEST" does when there is no
        // prefix.
        if (!valid_group_name(name)) {
            warnings.push_back("the area " + terminal_line(tag) + " gives no valid group name " +
                               terminal_line(name) + "; left out");
            continue;
        }
        const bool taken = std::any_of(groups.begin(), groups.end(),
                                       [&](const Group& group) { return group.name == name; });
        if (taken) {
            warnings.push_back("the area " + terminal_line(tag) + " would be the group " + name +
                               " a second time; left out");
            continue;
        }
        groups.push_back({name, tag, AreaChoice{path, record.storage_type},
                          (record.storage_type & type_echo) != 0});
    }
    return true;
}

}  // namespace msgbase::cli::nntp
