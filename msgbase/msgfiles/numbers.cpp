// The list of message numbers: the scan of the directory and keeping the list in order.
#include <algorithm>
#include <array>
#include <bitset>
#include <cctype>
#include <cstring>
#include <memory>
#include <new>
#include <string_view>

#include "msgbase/msgfiles/state.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

std::string message_path(const MsgAreaState& state, std::uint32_t number) {
    return state.directory + message_name(number);
}

std::string message_name(std::uint32_t number) {
    return std::to_string(number & highest_message_number) + ".msg";
}

namespace {

// Names of 8.3 at most that end in ".msg" in either case.
bool is_message_name(std::string_view name) {
    constexpr std::string_view suffix = ".msg";
    return name.size() <= 12 && name.size() >= suffix.size() &&
           std::equal(suffix.begin(), suffix.end(), name.end() - suffix.size(), [](char a, char b) {
               return std::tolower(static_cast<unsigned char>(b)) == a;
           });
}

struct CloseListing {
    void operator()(void* listing) const { platform().close_directory(listing); }
};

}  // namespace

int scan_numbers(AreaHandle& area) try {
    MsgAreaState& state = state_of(&area);
    const Platform& os = platform();
    std::string path = state.directory.empty() ? "." : state.directory;
    if (path.size() > 1) {
        path.pop_back();
    }
    // A listing that fails is tried once more; an area that looked empty because of a
    // failed listing would hide its mail.
    std::unique_ptr<void, CloseListing> listing(os.open_directory(path.c_str()));
    if (listing == nullptr) {
        listing.reset(os.open_directory(path.c_str()));
    }
    if (listing == nullptr) {
        set_last_error(error_file);
        return -1;
    }
    // The numbered names first, then their sizes and kinds all at once: the system may look
    // many names up in parallel.
    struct Candidate {
        std::uint16_t number;
        std::array<char, 13> name;
    };
    std::vector<Candidate> candidates;
    while (const char* name = os.next_entry(listing.get())) {
        const std::string_view entry = name;
        const std::uint16_t number = read_decimal(name);
        if (number == 0 || entry.front() == '.' || !is_message_name(entry)) {
            continue;
        }
        Candidate& candidate = candidates.emplace_back();
        candidate.number = number;
        std::memcpy(candidate.name.data(), name, entry.size() + 1);
    }
    std::vector<const char*> names(candidates.size());
    std::transform(candidates.begin(), candidates.end(), names.begin(),
                   [](const Candidate& candidate) { return candidate.name.data(); });
    std::vector<FileInfo> infos(candidates.size());
    std::vector<int> results(candidates.size());
    os.stat_entries(listing.get(), candidates.size(), names.data(), infos.data(), results.data());

    std::vector<std::uint16_t> numbers;
    numbers.reserve((candidates.size() / numbers_step + 1) * numbers_step);
    // One number may be named twice in either case (1.msg, 1.MSG) or with zeros (01.msg):
    // the first regular file of a message's size in the listing counts.
    std::bitset<highest_message_number + 1> listed;
    for (std::size_t i = 0; i < candidates.size(); ++i) {
        const std::uint16_t number = candidates[i].number;
        if (results[i] != 0 || infos[i].kind != FileKind::regular ||
            infos[i].size < stored_header_size || listed[number]) {
            continue;
        }
        listed[number] = true;
        numbers.push_back(number);
        area.highest_number = std::max<std::uint32_t>(area.highest_number, number);
    }
    sort_numbers(numbers.data(), static_cast<std::uint16_t>(numbers.size()));
    state.numbers = std::move(numbers);
    area.message_count = static_cast<std::uint32_t>(state.numbers.size());
    // Kept for opening the messages by name (open_entry).
    if (state.listing != nullptr) {
        os.close_directory(state.listing);
    }
    state.listing = listing.release();
    return 0;
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return -1;
}

bool is_listed(const MsgAreaState& state, std::uint32_t number) {
    return std::binary_search(state.numbers.begin(), state.numbers.end(), number,
                              [](std::uint32_t a, std::uint32_t b) { return a < b; });
}

bool reserve_number(MsgAreaState& state) try {
    if (state.numbers.size() + 1 >= state.numbers.capacity()) {
        state.numbers.reserve(state.numbers.capacity() + numbers_step);
    }
    return true;
} catch (const std::bad_alloc&) {
    return false;
}

void enter_number(AreaHandle& area, std::uint16_t number) {
    std::vector<std::uint16_t>& numbers = state_of(&area).numbers;
    const auto place = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (place == numbers.end() || *place != number) {
        numbers.insert(place, number);
        area.message_count = static_cast<std::uint32_t>(numbers.size());
    }
}

void remove_number(AreaHandle& area, std::uint16_t number) {
    std::vector<std::uint16_t>& numbers = state_of(&area).numbers;
    const auto place = std::lower_bound(numbers.begin(), numbers.end(), number);
    if (place == numbers.end() || *place != number) {
        return;
    }
    numbers.erase(place);
    area.message_count = static_cast<std::uint32_t>(numbers.size());
    if (number == area.highest_number) {
        area.highest_number = numbers.empty() ? 0 : numbers.back();
    }
}

}  // namespace msgbase::msgfiles
