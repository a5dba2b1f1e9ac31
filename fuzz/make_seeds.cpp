// Writes the seed inputs of every fuzz target into <folder>/<target>/, made with the
// library's own writers: date texts in each form, the address table, kludge blocks, format
// patterns.
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/control.h"
#include "support/dates.h"
#include "support/time_format.h"

namespace {

namespace fs = std::filesystem;
using namespace msgbase;

class SeedFolder {
  public:
    SeedFolder(const fs::path& root, const std::string& target) : folder_(root / target) {
        fs::create_directories(folder_);
    }

    void add(const std::string& bytes) {
        const fs::path name = folder_ / ("seed-" + std::to_string(++count_));
        std::ofstream(name, std::ios::binary).write(bytes.data(),
                                                    static_cast<std::streamsize>(bytes.size()));
    }

  private:
    fs::path folder_;
    int count_ = 0;
};

std::tm sample_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    time.tm_wday = (day + 2) % 7;
    time.tm_yday = (month - 1) * 30 + day - 1;
    return time;
}

const std::vector<std::tm>& sample_times() {
    static const std::vector<std::tm> times = {
        sample_time(1992, 1, 5, 13, 4, 6),   sample_time(1999, 12, 31, 23, 59, 59),
        sample_time(2000, 2, 29, 0, 0, 0),   sample_time(2026, 7, 14, 12, 30, 1),
        sample_time(2107, 11, 30, 6, 7, 8),  sample_time(1980, 1, 1, 0, 0, 0),
    };
    return times;
}

std::string formatted(const char* pattern, const std::tm& time) {
    char text[longest_formatted_time + 1];
    format_time(text, longest_formatted_time, pattern, time);
    return text;
}

void date_texts(SeedFolder seeds) {
    const char* const forms[] = {"%d %b %y %H:%M:%S", "%d %b %y %H:%M", "%a %d %b %y %H:%M",
                                 "%m/%d/%y %H:%M:%S", "%d %B %Y %H:%M:%S"};
    for (const auto& time : sample_times()) {
        char text[date_text_size];
        seeds.add(stamp_to_text(tm_to_stamp(time), text));
        for (const char* form : forms) {
            seeds.add(formatted(form, time));
        }
    }
    seeds.add("");
    seeds.add("5 jan 92 13:04");
    seeds.add("Tuesday");
    seeds.add("31 Dec 207 31:63:62");
}

void addresses(SeedFolder seeds) {
    const char* const texts[] = {"2:250/1.5", "2:250/1", "250/1",           "1",
                                 "1.5",       ".5",      "2:250",           "2:250/1.",
                                 "",          ":250/1",  "2:250/1 2:250/2", "///7",
                                 "-1:+65536/ 99999.x"};
    const char* const delimiters[] = {":", "/", ".", " :/"};
    std::int16_t n = 1;
    for (const char* text : texts) {
        for (const char* set : delimiters) {
            seeds.add(fuzz::write_address_input({n, 0x0F, set, text}));
            n = static_cast<std::int16_t>(n % 3 + 1);
        }
    }
    seeds.add(fuzz::write_address_input({0, 0x05, "/", "2:250/1.5"}));
}

void kludge_blocks(SeedFolder seeds) {
    const char* const controls[] = {
        ("\x01INTL 2:250/1 1:2/3\x01" "FMPT 5\x01TOPT 7"),
        ("\x01" "AREA:TEST\x01MSGID: 1:2/3 12345678\x01PID: x"),
        "\x01INTL 1:4/5 1:2/3",
        "\x01INTL 9:9/9 9:9/9\x01TOPT 1",
        ("\x01\x01" "FMPT"),
        "",
    };
    const char* const bodies[] = {"Hello\rWorld\r", "", ("\r\r\x8D\nbody\x01" "FMPT 3\r")};
    for (const char* control : controls) {
        const auto text = control_to_text(control);
        for (const char* body : bodies) {
            seeds.add(std::string(text.get()) + body);
        }
    }
    seeds.add("\r\r\x01" "A\n\n\x8D" "AREA:X\rB");
    seeds.add("area:lower\r");
}

void patterns(SeedFolder seeds) {
    const char* const texts[] = {
        "%d %b %y %H:%M:%S",
        "%a %A %b %B %c %d %H %I %j %m %M %p %S %U %w %W %x %X %y %Y %Z %% %q",
        "literal text without conversions",
        "%Z%Z%Z%",
    };
    const std::uint16_t limits[] = {19, 230, 500, 0, 7};
    std::size_t i = 0;
    for (const auto& time : sample_times()) {
        for (const char* text : texts) {
            fuzz::FormatTimeInput input;
            input.time = time;
            input.max = limits[i % std::size(limits)];
            input.tz_set = i % 3 != 0;
            input.tz = i % 3 == 1 ? "est5edt" : "";
            input.pattern = text;
            seeds.add(fuzz::write_format_time_input(input));
            ++i;
        }
    }
    fuzz::FormatTimeInput extreme;
    extreme.time.tm_year = 2147483647;
    extreme.time.tm_mon = -2147483647 - 1;
    extreme.time.tm_mday = 2147483647;
    extreme.time.tm_hour = -2147483647 - 1;
    extreme.time.tm_yday = 2147483647;
    extreme.time.tm_wday = -1;
    extreme.max = 230;
    extreme.pattern = texts[1];
    seeds.add(fuzz::write_format_time_input(extreme));
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <seed folder>\n", argv[0]);
        return 2;
    }
    const fs::path root = argv[1];
    date_texts({root, "text_to_stamp"});
    addresses({root, "address"});
    kludge_blocks({root, "control"});
    patterns({root, "format_time"});
    return 0;
}
