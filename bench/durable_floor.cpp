// msgbase_bench_durable_floor squish|msg AREA QUESTIONNAIRE: the least durable post a process
// can make, with plain POSIX calls, timed as a whole process beside anspost.
//
// Squish (AREA is the base path without extension): reads the base header, appends one frame
// (frame header, message header, control information, text) to the data file, rewrites the
// frame header of the last message to link it, appends one index entry, writes the header
// back, then commits the data file and the index file. *.MSG (AREA is the directory): finds
// the highest message number in the directory, creates the next file exclusively, writes the
// stored header, the INTL line and the text, then commits the file and the directory.
// Either way it writes as many bytes as anspost does; the base it leaves need not be right.
#include <dirent.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "bench/posix_floor.h"

namespace msgbase::bench {

namespace {

// What anspost reads of a questionnaire.
constexpr std::size_t longest_text = 2048;

constexpr std::size_t base_header_bytes = 256;
constexpr std::size_t frame_header_bytes = 28;
constexpr std::size_t message_header_bytes = 238;
constexpr std::size_t index_entry_bytes = 12;
constexpr std::size_t stored_msg_header_bytes = 190;
// anspost's control information: the lone byte 0x01.
constexpr std::uint32_t control_length = 1;
// The INTL line anspost writes, its zones (0) differing from the default zone.
constexpr std::string_view intl_line = "\x01INTL 0:0/0 0:0/0\r";

// Base header fields and frame header fields used here, by their byte offsets.
constexpr std::size_t message_count_at = 4;
constexpr std::size_t highest_number_at = 8;
constexpr std::size_t next_uid_at = 20;
constexpr std::size_t message_tail_at = 108;
constexpr std::size_t end_offset_at = 120;
constexpr std::size_t frame_next_at = 4;
constexpr std::size_t frame_prev_at = 8;
constexpr std::size_t frame_capacity_at = 12;
constexpr std::size_t frame_used_at = 16;
constexpr std::size_t frame_control_at = 20;
constexpr std::uint32_t frame_signature = 0xAFAE4453;

std::uint32_t get32(const std::uint8_t* bytes) {
    return std::uint32_t{bytes[0]} | std::uint32_t{bytes[1]} << 8 | std::uint32_t{bytes[2]} << 16 |
           std::uint32_t{bytes[3]} << 24;
}

void put32(std::uint8_t* bytes, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<std::uint8_t>(value >> (8 * i));
    }
}

// The first longest_text bytes of the file, read until full or at its end.
std::vector<std::uint8_t> read_questionnaire(const std::string& path) {
    std::vector<std::uint8_t> text(longest_text);
    const Fd file(path, O_RDONLY);
    std::size_t got = 0;
    while (got < text.size()) {
        const ssize_t part = ::read(file.get(), text.data() + got, text.size() - got);
        if (part < 0) {
            fail("read " + path);
        }
        if (part == 0) {
            break;
        }
        got += static_cast<std::size_t>(part);
    }
    text.resize(got);
    return text;
}

void post_squish(const std::string& base, const std::vector<std::uint8_t>& text) {
    const Fd data(base + ".sqd", O_RDWR);
    const Fd index(base + ".sqi", O_RDWR);
    std::uint8_t header[base_header_bytes];
    if (read_at(data.get(), header, sizeof header, 0) != sizeof header) {
        errno = EIO;
        fail("short base header in " + base + ".sqd");
    }
    const std::uint32_t count = get32(header + message_count_at);
    const std::uint32_t tail = get32(header + message_tail_at);
    const std::uint32_t end = get32(header + end_offset_at);
    const auto used =
        static_cast<std::uint32_t>(message_header_bytes + control_length + text.size());

    std::vector<std::uint8_t> frame(frame_header_bytes + used);
    put32(frame.data(), frame_signature);
    put32(frame.data() + frame_prev_at, tail);
    put32(frame.data() + frame_capacity_at, used);
    put32(frame.data() + frame_used_at, used);
    put32(frame.data() + frame_control_at, control_length);
    frame[frame_header_bytes + message_header_bytes] = 0x01;
    std::memcpy(frame.data() + frame_header_bytes + message_header_bytes + control_length,
                text.data(), text.size());
    write_at(data.get(), frame.data(), frame.size(), end);

    // The last message's frame header, written whole as anspost does, now naming the new one.
    std::uint8_t link[frame_header_bytes] = {};
    put32(link, frame_signature);
    put32(link + frame_next_at, end);
    write_at(data.get(), link, sizeof link, tail);

    std::uint8_t entry[index_entry_bytes] = {};
    put32(entry, end);
    put32(entry + 4, get32(header + next_uid_at));
    write_at(index.get(), entry, sizeof entry, std::uint64_t{count} * index_entry_bytes);

    put32(header + message_count_at, count + 1);
    put32(header + highest_number_at, count + 1);
    put32(header + next_uid_at, get32(header + next_uid_at) + 1);
    put32(header + message_tail_at, end);
    put32(header + end_offset_at, end + static_cast<std::uint32_t>(frame.size()));
    write_at(data.get(), header, sizeof header, 0);

    commit(data.get());
    commit(index.get());
}

// N of a name "N.msg" (the extension in any case), or 0.
std::uint64_t message_number(std::string_view name) {
    const std::size_t dot = name.find('.');
    if (dot == 0 || dot == std::string_view::npos || name.size() - dot != 4 ||
        ::strncasecmp(name.data() + dot, ".msg", 4) != 0) {
        return 0;
    }
    std::uint64_t number = 0;
    for (const char c : name.substr(0, dot)) {
        if (c < '0' || c > '9') {
            return 0;
        }
        number = number * 10 + static_cast<std::uint64_t>(c - '0');
    }
    return number;
}

std::uint64_t highest_message_number(int directory) {
    // fdopendir takes over a descriptor of its own, so the caller's stays open for the commit.
    const int scan = ::dup(directory);
    if (scan < 0) {
        fail("dup");
    }
    DIR* entries = ::fdopendir(scan);
    if (entries == nullptr) {
        ::close(scan);
        fail("fdopendir");
    }
    std::uint64_t highest = 0;
    while (const dirent* entry = ::readdir(entries)) {
        const std::uint64_t number = message_number(entry->d_name);
        highest = number > highest ? number : highest;
    }
    ::closedir(entries);
    return highest;
}

void post_msg(const std::string& directory, const std::vector<std::uint8_t>& text) {
    const Fd directory_fd(directory, O_RDONLY | O_DIRECTORY);
    const std::uint64_t number = highest_message_number(directory_fd.get()) + 1;
    std::vector<std::uint8_t> message(stored_msg_header_bytes);
    message.insert(message.end(), intl_line.begin(), intl_line.end());
    message.insert(message.end(), text.begin(), text.end());
    {
        const Fd file(directory + "/" + std::to_string(number) + ".msg",
                      O_WRONLY | O_CREAT | O_EXCL);
        write_all(file.get(), message.data(), message.size());
        commit(file.get());
    }
    commit(directory_fd.get());
}

}  // namespace

}  // namespace msgbase::bench

int main(int argc, char** argv) {
    const std::string_view kind = argc == 4 ? argv[1] : "";
    if (kind != "squish" && kind != "msg") {
        std::cerr << "usage: msgbase_bench_durable_floor squish|msg AREA QUESTIONNAIRE\n";
        return 2;
    }
    try {
        const std::vector<std::uint8_t> text = msgbase::bench::read_questionnaire(argv[3]);
        if (kind == "squish") {
            msgbase::bench::post_squish(argv[2], text);
        } else {
            msgbase::bench::post_msg(argv[2], text);
        }
    } catch (const std::system_error& error) {
        std::cerr << "msgbase_bench_durable_floor: " << error.what() << '\n';
        return 1;
    }
    return 0;
}
