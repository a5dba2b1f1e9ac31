// Writes the seed inputs of every fuzz target into <folder>/<target>/, made with the
// library's own writers: date texts in each form, the address table, kludge blocks, format
// patterns, area definition files.
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fuzz/fuzz_input.h"
#include "msgbase/control.h"
#include "msgbase/msgbase.h"
#include "msgbase/dates.h"
#include "msgbase/time_format.h"
#include "msgbase/area_file.h"

namespace {

namespace fs = std::filesystem;
using namespace msgbase;

// Numbers the seeds of one target from seed-1 up. The functions below take it by value, so each
// works on its own count; two folders for the same target would overwrite each other's files.
class SeedFolder {
  public:
    // Creates the root as well when it is missing, so main need not.
    SeedFolder(const fs::path& root, const std::string& target) : folder_(root / target) {
        fs::create_directories(folder_);
    }

    void add(const std::string& bytes) {
        const fs::path name = folder_ / ("seed-" + std::to_string(++count_));
        // The temporary stream closes at the end of the statement, so the file is complete before
        // the next seed. Binary mode keeps the bytes from being translated.
        std::ofstream(name, std::ios::binary)
            .write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

  private:
    fs::path folder_;
    int count_ = 0;
};

// Takes the calendar year and a month from 1, and stores them as tm does: 1992 and 1 become 92 and
// 0.
std::tm sample_time(int year, int month, int day, int hour, int minute, int second) {
    std::tm time{};
    time.tm_year = year - 1900;
    time.tm_mon = month - 1;
    time.tm_mday = day;
    time.tm_hour = hour;
    time.tm_min = minute;
    time.tm_sec = second;
    // Weekday and day of the year are only plausible values within range, not worked out from the
    // calendar. For 29 February 2000 they come to 31 % 7 = 3 and 30 + 28 = 58.
    time.tm_wday = (day + 2) % 7;
    time.tm_yday = (month - 1) * 30 + day - 1;
    return time;
}

// Built once, on the first call. sample_header picks entries 0 and 3 by position, so a new time
// belongs at the end.
const std::vector<std::tm>& sample_times() {
    static const std::vector<std::tm> times = {
        sample_time(1992, 1, 5, 13, 4, 6),  sample_time(1999, 12, 31, 23, 59, 59),
        sample_time(2000, 2, 29, 0, 0, 0),  sample_time(2026, 7, 14, 12, 30, 1),
        sample_time(2107, 11, 30, 6, 7, 8), sample_time(1980, 1, 1, 0, 0, 0),
    };
    return times;
}

std::string formatted(const char* pattern, const std::tm& time) {
    // The limit given to format_time does not count the NUL, hence the extra byte.
    char text[longest_formatted_time + 1];
    format_time(text, longest_formatted_time, pattern, time);
    return text;
}

// These seeds are bare texts without any field layout. Six times in six forms each, the library's
// own and the five patterns, give 36 seeds, and the four fixed texts below make 40.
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
    // Texts that the patterns cannot give: nothing at all, a lower-case month without a leading
    // zero on the day, a weekday alone, and a three-digit year with hour, minute and second out of
    // range.
    seeds.add("");
    seeds.add("5 jan 92 13:04");
    seeds.add("Tuesday");
    seeds.add("31 Dec 207 31:63:62");
}

// Pairs 13 texts with 4 delimiter sets for 52 seeds, and adds one with field number 0.
void addresses(SeedFolder seeds) {
    const char* const texts[] = {"2:250/1.5",
                                 "2:250/1",
                                 "250/1",
                                 "1",
                                 "1.5",
                                 ".5",
                                 "2:250",
                                 "2:250/1.",
                                 "",
                                 ":250/1",
                                 "2:250/1 2:250/2",
                                 "///7",
                                 "-1:+65536/ 99999.x"};
    const char* const delimiters[] = {":", "/", ".", " :/"};
    std::int16_t n = 1;
    for (const char* text : texts) {
        for (const char* set : delimiters) {
            seeds.add(fuzz::write_address_input({n, 0x0F, set, text}));
            // Runs 1, 2, 3 and starts over. With four sets to a text the number shifts by one from
            // text to text, so each set meets all three numbers within three texts.
            n = static_cast<std::int16_t>(n % 3 + 1);
        }
    }
    // Field number 0 is one for which the target expects no field. Places 0x05 sets bits 0 and 2,
    // so only zone and node are given to parse_address, and net and point are left out.
    seeds.add(fuzz::write_address_input({0, 0x05, "/", "2:250/1.5"}));
}

void kludge_blocks(SeedFolder seeds) {
    // Some literals are split after \x01 because a hex escape takes in every hex digit that
    // follows: in "\x01FMPT" the F would become part of the number. INTL, MSGID, PID and TOPT
    // begin with no hex digit and need no split.
    const char* const controls[] = {
        ("\x01INTL 2:250/1 1:2/3\x01"
         "FMPT 5\x01TOPT 7"),
        ("\x01"
         "AREA:TEST\x01MSGID: 1:2/3 12345678\x01PID: x"),
        "\x01INTL 1:4/5 1:2/3",
        "\x01INTL 9:9/9 9:9/9\x01TOPT 1",
        ("\x01\x01"
         "FMPT"),
        "",
    };
    const char* const bodies[] = {"Hello\rWorld\r", "",
                                  ("\r\r\x8D\nbody\x01"
                                   "FMPT 3\r")};
    for (const char* control : controls) {
        // The control target takes message text, so each block is first turned into its stored
        // form and a body is put behind it. Six blocks with three bodies make 18 seeds.
        const auto text = control_to_text(control);
        for (const char* body : bodies) {
            seeds.add(std::string(text.get()) + body);
        }
    }
    // Here the kludge comes after carriage returns, and the AREA line has no 0x01 before it. The
    // literal is split before AREA because A is a hex digit too.
    seeds.add(
        "\r\r\x01"
        "A\n\n\x8D"
        "AREA:X\rB");
    seeds.add("area:lower\r");
}

// Steps through times, patterns, limits and TZ states together instead of crossing them all. The 4
// patterns, 5 limits and 3 TZ states have no common factor, so the 24 seeds still cover every pair
// of pattern and limit, and of pattern and TZ state.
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
            // The remainder of i by 3 picks the TZ state: 0 is unset, 1 is "est5edt", 2 is set but
            // empty.
            input.tz_set = i % 3 != 0;
            input.tz = i % 3 == 1 ? "est5edt" : "";
            input.pattern = text;
            seeds.add(fuzz::write_format_time_input(input));
            ++i;
        }
    }
    // Fields at the ends of the int range, to try arithmetic on them that could overflow. TZ stays
    // unset, as the struct's default has it.
    fuzz::FormatTimeInput extreme;
    extreme.time.tm_year = 2147483647;
    // Written as a subtraction because 2147483648 does not fit an int, so the smallest value
    // cannot be written as one int literal.
    extreme.time.tm_mon = -2147483647 - 1;
    extreme.time.tm_mday = 2147483647;
    extreme.time.tm_hour = -2147483647 - 1;
    extreme.time.tm_yday = 2147483647;
    extreme.time.tm_wday = -1;
    extreme.max = 230;
    // The pattern that holds the long list of conversions, so that the extreme fields are put to
    // use.
    extreme.pattern = texts[1];
    seeds.add(fuzz::write_format_time_input(extreme));
}

// A file that cannot be opened gives an empty string, so a failed step before it yields a seed
// with empty contents instead of stopping the run.
std::string file_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A file of the tool's own records; also cut short and with smaller record lengths.
void area_files(SeedFolder seeds, const fs::path& scratch) {
    const fs::path file = scratch / "AREA.DAT";
    // Records are appended, so a file left by an earlier run would put its old records in front.
    fs::remove(file);
    append_area_record(file.string(), "GENERAL", 0, "/var/spool/msg/general");
    append_area_record(file.string(), "Echo", type_squish | type_echo, "/var/spool/msg/echo");
    append_area_record(file.string(), "NETMAIL", type_squish, "net");
    const std::string records = file_bytes(file);
    // Three tags differ from the stored ones in case only, to go through the lookup's case
    // folding; the other two are not among the records.
    const char* const tags[] = {"general", "ECHO", "netmail", "missing", ""};
    for (const char* tag : tags) {
        seeds.add(fuzz::write_area_file_input({tag, records}));
    }
    // The first record is examined however short the file is, with bytes past the end reading as
    // zero.
    seeds.add(fuzz::write_area_file_input({"GENERAL", records.substr(0, 80)}));

    std::string shorter = records;
    // Sets the length to 0x40, which is 64 bytes, at the start of every block. The lookup then
    // steps by 64, and its starts no longer have to fall on the records as they were written.
    for (std::size_t at = 0; at < shorter.size(); at += area_block_size) {
        shorter[at + area_record_length_offset] = 0x40;
        shorter[at + area_record_length_offset + 1] = 0;
    }
    seeds.add(fuzz::write_area_file_input({"netmail", shorter}));
    // With length 0 every record would start at offset 0, so the search has to stop after the
    // first one. The tag is that of the second record and is therefore not found.
    std::string no_length = records;
    no_length[area_record_length_offset] = 0;
    no_length[area_record_length_offset + 1] = 0;
    seeds.add(fuzz::write_area_file_input({"echo", no_length}));
}

MessageHeader sample_header(const NetAddress& origin, const NetAddress& destination) {
    MessageHeader header{};
    header.attributes = attr_private | attr_local;
    // snprintf with the field's size cuts a long text and still ends it with a NUL.
    std::snprintf(header.from_name, sizeof header.from_name, "%s", "Jane Doe");
    std::snprintf(header.to_name, sizeof header.to_name, "%s", "Sysop");
    std::snprintf(header.subject, sizeof header.subject, "%s", "Questionnaire");
    header.origin = origin;
    header.destination = destination;
    header.written = tm_to_stamp(sample_times()[0]);
    header.arrived = tm_to_stamp(sample_times()[3]);
    return header;
}

// Posts one message into a fresh *.MSG area in `folder` and gives the bytes of its file.
std::string posted_message(const fs::path& folder, const MessageHeader& header,
                           const std::string& text, const char* control) {
    // The area must start empty so that the new message gets number 1, the file read back at the
    // end. Whatever the folder held is deleted.
    fs::remove_all(folder);
    AreaHandle* area = open_area(folder.c_str(), area_open_or_create, 0);
    if (area == nullptr) {
        return {};
    }
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    if (message != nullptr) {
        // The control length counts the closing NUL, hence the + 1, while the text length does
        // not.
        area->ops->write_message(message, 0, &header, text.data(),
                                 static_cast<std::uint32_t>(text.size()),
                                 static_cast<std::uint32_t>(text.size()),
                                 static_cast<std::uint32_t>(std::strlen(control) + 1), control);
        area->ops->close_message(message);
    }
    // The file is read only after message and area are closed, so that it holds all that closing
    // writes.
    area->ops->close_area(area);
    return file_bytes(folder / "1.msg");
}

// The high-water message that closing an area writes.
std::string high_water_message(const fs::path& folder) {
    // Clears away the messages that posted_message left, so that 1.msg can only come from this
    // area.
    fs::remove_all(folder);
    AreaHandle* area = open_area(folder.c_str(), area_open_or_create, 0);
    if (area == nullptr) {
        return {};
    }
    area->ops->set_high_water(area, 7);
    area->ops->close_area(area);
    return file_bytes(folder / "1.msg");
}

// Makes 14 seeds from one input object that is changed step by step. Flags, file and piece sizes
// carry over from seed to seed until they are set again, so the order of the statements matters.
// The interface must be open, as areas are opened here.
void message_files(SeedFolder seeds, const fs::path& scratch) {
    const fs::path folder = scratch / "area";
    const std::string text = "Name: Jane Doe\rCity: Springfield\r\rAnswers follow.\r";
    struct Sample {
        NetAddress origin;
        NetAddress destination;
        const char* control;
    };
    const Sample samples[] = {
        {{1, 2, 3, 0}, {1, 4, 5, 0}, "\x01"},
        {{2, 250, 1, 5}, {3, 7, 8, 9}, "\x01MSGID: 2:250/1.5 1234abcd\x01PID: anspost"},
        {{1, 2, 3, 0},
         {1, 4, 5, 0},
         "\x01"
         "AREA:GENERAL\x01"
         "FMPT 4"},
    };
    fuzz::MessageFileInput input;
    for (const auto& sample : samples) {
        input.file = posted_message(folder, sample_header(sample.origin, sample.destination), text,
                                    sample.control);
        input.flags = 0;
        seeds.add(fuzz::write_message_file_input(input));
        input.flags = fuzz::header_first;
        seeds.add(fuzz::write_message_file_input(input));
    }
    // The loop leaves the file of the last sample here, the one with the AREA and FMPT kludges,
    // and leaves header_first set for the cut files that follow.
    const std::string whole = input.file;
    // The header of a *.MSG file takes 190 bytes, so this file has no body; the cut at 100 below
    // ends inside the header.
    input.file = whole.substr(0, 190);
    seeds.add(fuzz::write_message_file_input(input));
    input.file = whole.substr(0, 100);
    seeds.add(fuzz::write_message_file_input(input));
    input.file = high_water_message(folder);
    seeds.add(fuzz::write_message_file_input(input));
    // Replaces header_first instead of adding to it. The mark is moved once in an area that has a
    // high-water message and once in one whose 1.msg is an ordinary message.
    input.flags = fuzz::move_mark;
    seeds.add(fuzz::write_message_file_input(input));
    input.file = whole;
    seeds.add(fuzz::write_message_file_input(input));
    input.flags = fuzz::header_first;
    // Kludge lines longer than the first read.
    const std::string long_kludges = std::string("\x01") + std::string(600, 'K') +
                                     "\r\x01"
                                     "FMPT 1\rtext";
    // The first line is 0x01 and 600 letters, 601 bytes, one more than the default first piece of
    // 600. It is tried with the header read first and then without.
    input.file = whole.substr(0, 190) + long_kludges;
    seeds.add(fuzz::write_message_file_input(input));
    input.flags = 0;
    seeds.add(fuzz::write_message_file_input(input));
    // A body of kludge lines only, split in a buffer of exactly its size.
    input.file = whole.substr(0, 190) + std::string(520, '\x01');
    // Equal to the 520 bytes of the body, so the first piece takes it whole with no room to spare.
    input.piece_sizes[0] = 520;
    seeds.add(fuzz::write_message_file_input(input));
    fs::remove_all(folder);
}

// Squish bases made through the library: empty, with messages, with a free frame.
void squish_bases(SeedFolder seeds, const fs::path& scratch) {
    const fs::path base = scratch / "base";
    const std::string text = "Name: Jane Doe\rAnswers follow.\r";
    const char* const controls[] = {"\x01", "\x01MSGID: 1:2/3 00000001\x01PID: anspost",
                                    ("\x01INTL 1:4/5 1:2/3\x01"
                                     "FMPT 1")};
    // Reads both files anew at each call, so the result depends on when it is called: before the
    // kill, or after the area is closed.
    const auto bytes_of_base = [&] {
        return fuzz::SquishBaseInput{file_bytes(base.string() + ".sqd"),
                                     file_bytes(base.string() + ".sqi")};
    };
    // Bases of 0, 1 and 2 messages give one seed each and the base of 3 gives three, six in all. A
    // higher bound needs more entries in controls, which is indexed by message.
    for (int messages = 0; messages <= 3; ++messages) {
        // Both files have to go, or the next base would open with the messages of the one before.
        fs::remove(base.string() + ".sqd");
        fs::remove(base.string() + ".sqi");
        AreaHandle* area = open_area(base.c_str(), area_open_or_create, type_squish);
        if (area == nullptr) {
            return;
        }
        const MessageHeader header = sample_header({1, 2, 3, 0}, {1, 4, 5, 0});
        for (int i = 0; i < messages; ++i) {
            MessageHandle* message = area->ops->open_message(area, open_create, 0);
            if (message == nullptr) {
                break;
            }
            // The bodies grow by 0, 40 and 80 bytes, so the messages differ in size.
            const std::string body = text + std::string(static_cast<std::size_t>(i) * 40, 'x');
            const char* control = controls[i];
            area->ops->write_message(message, 0, &header, body.data(),
                                     static_cast<std::uint32_t>(body.size()),
                                     static_cast<std::uint32_t>(body.size()),
                                     static_cast<std::uint32_t>(std::strlen(control) + 1), control);
            area->ops->close_message(message);
        }
        if (messages == 3) {
            // Taken with all three messages in place and the area still open. The kill that
            // follows removes the middle one, so the space it frees lies between two messages in
            // use.
            seeds.add(fuzz::write_squish_base_input(bytes_of_base()));
            area->ops->kill_message(area, 2);
        }
        area->ops->close_area(area);
        const auto whole = bytes_of_base();
        seeds.add(fuzz::write_squish_base_input(whole));
        if (messages == 3) {
            auto cut = whole;
            // Half an index and a data file 10 bytes short give a base whose files no longer agree
            // with each other or with their own contents.
            cut.index_file.resize(cut.index_file.size() / 2);
            cut.data_file.resize(cut.data_file.size() - 10);
            seeds.add(fuzz::write_squish_base_input(cut));
        }
    }
}

}  // namespace

// Each braced pair builds a SeedFolder for the call, which creates the target's folder under the
// root. Returns 2 when the folder argument is missing or others follow it.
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

    // Working files stay in one folder beside the targets' folders, removed at the end so that
    // only seeds remain.
    const fs::path scratch = root / "scratch";
    fs::create_directories(scratch);
    area_files({root, "area_file"}, scratch);
    // Has to come before the two calls below, which open areas through the library.
    open_interface(InterfaceSettings{0, 1, 0});
    message_files({root, "message_file"}, scratch);
    squish_bases({root, "squish_base"}, scratch);
    fs::remove_all(scratch);
    return 0;
}
