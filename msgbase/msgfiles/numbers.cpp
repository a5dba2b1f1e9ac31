// The list of message numbers: the scan of the directory and keeping the list in order.
#include <algorithm>
#include <bitset>
#include <memory>
#include <new>

#include "msgbase/msgfiles/state.h"
#include "support/files.h"
#include "support/numbers.h"

namespace msgbase::msgfiles {

namespace {

struct CloseSearch {
    void operator()(DirSearch* search) const { find_close(search); }
};

}  // namespace

std::string message_path(const MsgAreaState& state, std::uint32_t number) {
    return state.directory + std::to_string(number & highest_message_number) + ".msg";
}

int scan_numbers(AreaHandle& area) try {
    MsgAreaState& state = state_of(&area);
    std::vector<std::uint16_t> numbers;
    numbers.reserve(numbers_step);
    // One name may list a number twice in either case (1.msg, 1.MSG) or with zeros (01.msg).
    std::bitset<highest_message_number + 1> listed;
    const std::string pattern = state.directory + "*.msg";
    // Names and sizes are what the list needs; the dates of the files are not asked.
    std::unique_ptr<DirSearch, CloseSearch> search(
        find_first(pattern.c_str(), 0, EntryDate::not_needed));
    if (search == nullptr) {
        // Nothing found, or the directory could not be listed: an area that looked empty
        // because of a failed listing would hide its mail. A second search follows a
        // listing that works again.
        if (!directory_listable(state.directory)) {
            set_last_error(error_file);
            return -1;
        }
        search.reset(find_first(pattern.c_str(), 0, EntryDate::not_needed));
    }
    for (bool found = search != nullptr; found; found = find_next(search.get()) == 0) {
        if (search->entry_size < stored_header_size) {
            continue;
        }
        const std::uint16_t number = read_decimal(search->entry_name);
        if (number == 0 || listed[number]) {
            continue;
        }
        if (numbers.size() == numbers.capacity()) {
            numbers.reserve(numbers.capacity() + numbers_step);
        }
        listed[number] = true;
        numbers.push_back(number);
        area.highest_number = std::max<std::uint32_t>(area.highest_number, number);
    }
    sort_numbers(numbers.data(), static_cast<std::uint16_t>(numbers.size()));
    state.numbers = std::move(numbers);
    area.message_count = static_cast<std::uint32_t>(state.numbers.size());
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
