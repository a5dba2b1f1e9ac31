/*
 * Settles which area a command means and opens it for reading. choose_area turns either a path
 * with its storage option or a tag looked up in the area file into an AreaChoice, which
 * ReadArea::open then takes. ReadArea holds the interface and the handle and gives both back in
 * close, the handle first. Failures come back as text in problem.
 */
#include "cli/area_target.h"

#include <cerrno>
#include <cstring>

#include "cli/escape.h"
#include "cli/file_kind.h"
#include "msgbase/area_file.h"

namespace msgbase::cli {

std::optional<AreaChoice> choose_area(const std::string& area, const ParsedOptions& options,
                                      std::string& problem) {
    const bool squish = options.has("--squish");
    const bool msg = options.has("--msg");
    const auto area_file = options.value("--area-file");
    if (squish && msg) {
        problem = "--squish and --msg exclude each other";
        return std::nullopt;
    }
    if ((squish || msg) && area_file) {
        problem = "--area-file looks up a tag; --squish and --msg take a path";
        return std::nullopt;
    }
    if (squish || msg) {
        if (area.empty()) {
            problem = "the area path is empty";
            return std::nullopt;
        }
        // No bit set stands for *.MSG storage, as storage_name reads it too.
        return AreaChoice{area, squish ? type_squish : std::uint16_t{0}};
    }
    const std::string file = area_file.value_or(default_area_file);
    AreaLookup found;
    if (find_area(file, area, found) != LookupResult::searched) {
        problem = "cannot open the area file " + terminal_line(file) + not_a_file(file);
        return std::nullopt;
    }
    // A search that does not find the tag also counts as searched; the empty path is what tells
    // it.
    if (found.area_path.empty()) {
        problem = terminal_line(area) + " is not an area of " + terminal_line(file);
        return std::nullopt;
    }
    return AreaChoice{found.area_path, found.storage_type};
}

std::optional<AreaChoice> choose_the_area(const ParsedOptions& options, std::string& problem) {
    if (options.positionals.size() != 1) {
        problem = "needs one AREA";
        return std::nullopt;
    }
    return choose_area(options.positionals.front(), options, problem);
}

namespace {

const char* storage_name(std::uint16_t storage_type) {
    return (storage_type & type_squish) != 0 ? "Squish base" : "*.MSG area";
}

// Why open_area failed: a *.MSG area path that names something other than a directory is
// told as such, not as missing.
std::string describe_failure(const AreaChoice& choice) {
    const std::uint16_t error = last_error();
    if ((choice.storage_type & type_squish) == 0 && error == error_no_entry) {
        const std::string kind = not_a_directory(choice.path);
        if (!kind.empty()) {
            return kind;
        }
    }
    // The system's reason, where it says more than the library's word for it.
    const int reason = last_os_error();
    // ENOENT and lack of memory are left to the library's own words. EINVAL gets a text of its
    // own, since strerror would speak only of an invalid argument.
    if (reason != 0 && reason != ENOENT && error != error_no_memory) {
        return std::string(": ") +
               (reason == EINVAL ? "it is not a regular file" : std::strerror(reason));
    }
    return std::string(": ") + error_text(error);
}

}  // namespace

// A failure to close is dropped here; call close() first to learn of it.
ReadArea::~ReadArea() {
    std::string ignored;
    close(ignored);
}

bool ReadArea::open(const AreaChoice& choice, std::string& problem) {
    InterfaceSettings settings{};
    settings.default_zone = area_default_zone;
    open_interface(settings);
    // Set before the area is tried, so that close or the destructor still shuts the interface when
    // open_area fails.
    interface_open_ = true;
    // Read permission is enough, and nothing is locked or written.
    area_ = open_area(choice.path.c_str(), area_read_only, choice.storage_type);
    if (area_ == nullptr) {
        problem = std::string("cannot open the ") + storage_name(choice.storage_type) + " " +
                  terminal_line(choice.path) + describe_failure(choice);
        return false;
    }
    return true;
}

bool ReadArea::close(std::string& problem) {
    bool closed = true;
    if (area_ != nullptr) {
        closed = area_->ops->close_area(area_) == 0;
        if (!closed) {
            problem = std::string("cannot close the area: ") + error_text(last_error());
        }
        // Cleared even when close_area failed: the handle is not tried again, and a second close,
        // such as the destructor's, finds nothing left and returns true.
        area_ = nullptr;
    }
    if (interface_open_) {
        close_interface();
        interface_open_ = false;
    }
    return closed;
}

}  // namespace msgbase::cli
