// The list of message numbers: the scan of the directory and keeping the list in order.
#include <algorithm>
#include <bitset>
#include <cctype>
#include <charconv>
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
    return state.directory + message_name(number).text;
}

MessageName message_name(std::uint32_t number) {
    MessageName name{};
    char* end = std::to_chars(name.text, name.text + 5, number & highest_message_number).ptr;
    std::memcpy(end, ".msg", 5);
    return name;
}

namespace {

// Names of 8.3 at most that begin with a number above 0 and end in ".msg" in either case.
bool is_numbered_message_name(const char* name) {
    constexpr std::string_view suffix = ".msg";
    const std::string_view entry = name;
    return entry.size() <= 12 && entry.size() >= suffix.size() && entry.front() != '.' &&
           std::equal(
               suffix.begin(), suffix.end(), entry.end() - suffix.size(),
               [](char a, char b) { return std::tolower(static_cast<unsigned char>(b)) == a; }) &&
           read_decimal(name) != 0;
}

// What the scan gathers from the listing.
struct Gathered {
    std::vector<std::uint16_t> numbers;
    // One number may be named twice in either case (1.msg, 1.MSG) or with zeros (01.msg):
    // the first regular file of a message's size in the listing counts.
    std::bitset<highest_message_number + 1> listed;
    bool out_of_memory = false;
};

void gather(void* context, const char* name, const FileInfo* info) {
    auto& gathered = *static_cast<Gathered*>(context);
    const std::uint16_t number = read_decimal(name);
    if (info == nullptr || info->kind != FileKind::regular || info->size < stored_header_size ||
        gathered.listed[number]) {
        return;
    }
    try {
        if (gathered.numbers.size() == gathered.numbers.capacity()) {
            gathered.numbers.reserve(gathered.numbers.capacity() + numbers_step);
        }
        gathered.numbers.push_back(number);
        gathered.listed[number] = true;
    } catch (const std::bad_alloc&) {
        gathered.out_of_memory = true;
    }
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
    auto gathered = std::make_unique<Gathered>();
    if (os.list_entries(listing.get(), is_numbered_message_name, gather, gathered.get()) != 0 ||
        gathered->out_of_memory) {
        set_last_error(error_no_memory);
        return -1;
    }
    std::vector<std::uint16_t>& numbers = gathered->numbers;
    sort_numbers(numbers.data(), static_cast<std::uint16_t>(numbers.size()));
    if (!numbers.empty()) {
        area.highest_number = std::max<std::uint32_t>(area.highest_number, numbers.back());
    }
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
