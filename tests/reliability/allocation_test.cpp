// Every allocation of an operation fails in turn, once and then from that allocation on, on
// every road into both storages. After each failure the operation must have given its failure
// result with last_error error_no_memory (or, on a road that may survive the allocation, a
// success that did its whole work), no exception may leave the library, and every block taken
// during the operation must be released once the area is closed. The area must then take the
// next posting through the same handle, the Squish base must check whole, and every message
// reads back as it was before (or as the operation makes it, when it succeeded).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <functional>
#include <iostream>
#include <memory>
#include <new>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"
#include "msgbase/squish/squish.h"
#include "tests/reliability/failing_allocator.h"
#include "tests/reliability/mail_snapshot.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/storage.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

using allocation::Failing;

using Storage = testing::TestedStorage;

constexpr Storage msg_area{"Msg", 0};
constexpr Storage squish_base{"Squish", type_squish};

// The area a road starts from.
enum class Base {
    none,        // nothing at the path yet
    three,       // three messages with control information
    at_limit,    // three messages and a message limit of three: a post purges message 1
    free_frame,  // three messages, the large second one killed: its frame is free
};

// What a failed allocation may end in besides the failure result with error_no_memory.
enum class Survival {
    none,
    whole,  // a success that did the whole work
    // *.MSG: a success without the control information. Its writer stores no control lines
    // when they cannot be made; its reader delivers the kludge lines as text when they
    // cannot be split off.
    without_control,
    // *.MSG close_area: a success that left out the high-water message, which close_area
    // writes as far as it can and does not report.
    without_mark,
};

struct Letter {
    MessageHeader header;
    std::string text;
    std::string control;  // given with its NUL
};

// Both addresses in the default zone, so that *.MSG storage keeps them without kludge lines.
Letter letter(const std::string& to, const std::string& text, const std::string& control) {
    MessageHeader header = make_header(to);
    header.origin.zone = 1;
    header.destination.zone = 1;
    return {header, text, control};
}

const std::vector<Letter> base_letters = {
    letter("Sysop", "The first message.\r", "\x01MSGID: 1:2/3 1"),
    letter("Sysop",
           "The second message, long enough that its frame, once free, takes in the posting "
           "that follows it: " +
               std::string(160, 'x') + "\r",
           "\x01MSGID: 1:2/3 2"),
    letter("Sysop", "The third message.\r", "\x01MSGID: 1:2/3 3"),
};
const Letter posted = letter("Reader", "A posting.\r", "\x01MSGID: 1:2/3 a");
const Letter earlier =
    letter("Earlier", "Posted while the area was locked.\r", "\x01MSGID: 1:2/3 e");
const Letter next_letter = letter("Next", "The next posting.\r", "\x01MSGID: 1:2/3 f");

// What the calls report: failure, and last_error right after the first call that failed.
struct Outcome {
    bool succeeded = true;
    std::uint16_t error = error_none;
};

void note(Outcome& outcome, bool call_succeeded) {
    if (!call_succeeded && outcome.succeeded) {
        outcome.succeeded = false;
        outcome.error = last_error();
    }
}

// One trial of a road: the area, open between the calls as the road needs it, and what the
// calls give back. The buffers are made before the allocator is armed, so that the calls
// allocate nothing of the test's own.
struct Trial {
    std::string path;
    std::uint16_t type = 0;
    AreaHandle* area = nullptr;
    std::uint32_t uid = 0;     // of message 2, for uid_to_number
    std::uint32_t answer = 0;  // what a query gave
    std::int32_t read = 0;     // what read_message gave
    MessageHeader header{};
    std::string text = std::string(1024, '\0');
    std::string control = std::string(256, '\0');
};

// open_message (open_create, number 0), one write_message with header, text and control, and
// close_message whenever the open succeeded.
Outcome post(AreaHandle* area, const Letter& letter) {
    Outcome outcome;
    MessageHandle* message = area->ops->open_message(area, open_create, 0);
    note(outcome, message != nullptr);
    if (message == nullptr) {
        return outcome;
    }
    const auto length = static_cast<std::uint32_t>(letter.text.size());
    note(outcome,
         area->ops->write_message(message, 0, &letter.header, letter.text.data(), length, length,
                                  static_cast<std::uint32_t>(letter.control.size() + 1),
                                  letter.control.c_str()) == 0);
    note(outcome, area->ops->close_message(message) == 0);
    return outcome;
}

// --- what is open before the calls (the allocator disarmed); "" or what went wrong --------

std::string open_it(Trial& run) {
    run.area = open_area(run.path.c_str(), area_open_existing, run.type);
    return run.area != nullptr ? "" : "the area does not open";
}

std::string nothing_open(Trial&) {
    return "";
}

std::string open_locked(Trial& run) {
    const std::string problem = open_it(run);
    if (!problem.empty()) {
        return problem;
    }
    return run.area->ops->lock_area(run.area) == 0 ? "" : "the area does not lock";
}

// Locked, with a message posted that unlock_area and close_area have yet to write back.
std::string locked_with_post(Trial& run) {
    const std::string problem = open_locked(run);
    if (!problem.empty()) {
        return problem;
    }
    return post(run.area, earlier).succeeded ? "" : "the posting before the calls fails";
}

std::string open_with_uid(Trial& run) {
    const std::string problem = open_it(run);
    if (!problem.empty()) {
        return problem;
    }
    run.uid = run.area->ops->number_to_uid(run.area, 2);
    return run.uid != 0 ? "" : "message 2 has no uid";
}

// *.MSG: message 1 killed and the mark changed, so that close_area writes the high-water
// message in its place.
std::string open_with_new_mark(Trial& run) {
    const std::string problem = open_it(run);
    if (!problem.empty()) {
        return problem;
    }
    if (run.area->ops->kill_message(run.area, 1) != 0 ||
        run.area->ops->set_high_water(run.area, 3) != 0) {
        return "the mark cannot be changed";
    }
    return "";
}

// --- the calls under test (the allocator armed) -------------------------------------------

Outcome open_existing(Trial& run) {
    Outcome outcome;
    run.area = open_area(run.path.c_str(), area_open_existing, run.type);
    note(outcome, run.area != nullptr);
    run.answer = run.area != nullptr ? run.area->message_count : 0;
    return outcome;
}

Outcome open_new(Trial& run) {
    Outcome outcome;
    run.area = open_area(run.path.c_str(), area_create, run.type);
    note(outcome, run.area != nullptr);
    return outcome;
}

Outcome post_one(Trial& run) {
    return post(run.area, posted);
}

Outcome kill_two(Trial& run) {
    Outcome outcome;
    note(outcome, run.area->ops->kill_message(run.area, 2) == 0);
    return outcome;
}

Outcome read_two(Trial& run) {
    Outcome outcome;
    MessageHandle* message = run.area->ops->open_message(run.area, open_read, 2);
    note(outcome, message != nullptr);
    if (message == nullptr) {
        return outcome;
    }
    run.read = run.area->ops->read_message(
        message, &run.header, 0, static_cast<std::uint32_t>(run.text.size()), run.text.data(),
        static_cast<std::uint32_t>(run.control.size()), run.control.data());
    note(outcome, run.read >= 0);
    note(outcome, run.area->ops->close_message(message) == 0);
    return outcome;
}

Outcome uid_of_two(Trial& run) {
    Outcome outcome;
    run.answer = run.area->ops->number_to_uid(run.area, 2);
    note(outcome, run.answer != 0);
    return outcome;
}

Outcome number_of_uid(Trial& run) {
    Outcome outcome;
    run.answer = run.area->ops->uid_to_number(run.area, run.uid, uid_exact);
    note(outcome, run.answer != 0);
    return outcome;
}

Outcome lock(Trial& run) {
    Outcome outcome;
    note(outcome, run.area->ops->lock_area(run.area) == 0);
    return outcome;
}

Outcome unlock(Trial& run) {
    Outcome outcome;
    note(outcome, run.area->ops->unlock_area(run.area) == 0);
    return outcome;
}

Outcome close(Trial& run) {
    Outcome outcome;
    const bool closed = run.area->ops->close_area(run.area) == 0;
    note(outcome, closed);
    if (closed) {
        run.area = nullptr;
    }
    return outcome;
}

struct Road {
    std::string name;
    Storage storage;
    Base base;
    std::function<std::string(Trial&)> prepare;
    std::function<Outcome(Trial&)> calls;
    Survival survival;
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.storage.name << road.name;
}

const std::vector<Road> roads = {
    {"OpenExisting", squish_base, Base::three, nothing_open, open_existing, Survival::none},
    {"OpenCreating", squish_base, Base::none, nothing_open, open_new, Survival::none},
    {"Post", squish_base, Base::three, open_it, post_one, Survival::none},
    {"PostLocked", squish_base, Base::three, open_locked, post_one, Survival::none},
    {"PostAtLimit", squish_base, Base::at_limit, open_it, post_one, Survival::none},
    {"PostAtLimitLocked", squish_base, Base::at_limit, open_locked, post_one, Survival::none},
    {"PostIntoFreeFrame", squish_base, Base::free_frame, open_it, post_one, Survival::none},
    {"Kill", squish_base, Base::three, open_it, kill_two, Survival::none},
    {"KillLocked", squish_base, Base::three, open_locked, kill_two, Survival::none},
    // The buffer that reads the pieces of a frame with one request is optional: without it
    // each piece is read on its own.
    {"Read", squish_base, Base::three, open_it, read_two, Survival::whole},
    // So is the index block kept for a walk's uids: without it the entry is read alone.
    {"NumberToUid", squish_base, Base::three, open_it, uid_of_two, Survival::whole},
    {"UidToNumber", squish_base, Base::three, open_with_uid, number_of_uid, Survival::none},
    {"Lock", squish_base, Base::three, open_it, lock, Survival::none},
    {"Unlock", squish_base, Base::three, locked_with_post, unlock, Survival::none},
    {"Close", squish_base, Base::three, locked_with_post, close, Survival::none},

    // A directory search that finds nothing is made once more, to tell an empty listing from
    // a failed one: with memory back, the second search lists the area whole.
    {"OpenExisting", msg_area, Base::three, nothing_open, open_existing, Survival::whole},
    // A directory test or search without memory finds nothing, which is what a new area
    // holds: the area is made and opens whole all the same.
    {"OpenCreating", msg_area, Base::none, nothing_open, open_new, Survival::whole},
    {"Post", msg_area, Base::three, open_it, post_one, Survival::without_control},
    {"PostLocked", msg_area, Base::three, open_locked, post_one, Survival::without_control},
    // The kill looks for the high-water mark in message 1, which holds mail here: a look that
    // runs out of memory finds no mark either, and the kill is whole.
    {"Kill", msg_area, Base::three, open_it, kill_two, Survival::whole},
    {"KillLocked", msg_area, Base::three, open_locked, kill_two, Survival::whole},
    {"Read", msg_area, Base::three, open_it, read_two, Survival::without_control},
    {"NumberToUid", msg_area, Base::three, open_it, uid_of_two, Survival::none},
    {"UidToNumber", msg_area, Base::three, open_with_uid, number_of_uid, Survival::none},
    {"Lock", msg_area, Base::three, open_it, lock, Survival::none},
    {"Unlock", msg_area, Base::three, locked_with_post, unlock, Survival::none},
    {"Close", msg_area, Base::three, open_with_new_mark, close, Survival::without_mark},
};

// Where the run is, for a report from std::terminate, which may come from inside the library.
const char* running_road = "";
const char* running_mode = "";
std::uint64_t running_allocation = 0;

[[noreturn]] void report_terminate() {
    allocation::disarm();
    std::fprintf(stderr, "std::terminate on road %s, allocation %llu failing %s\n", running_road,
                 static_cast<unsigned long long>(running_allocation), running_mode);
    std::abort();
}

std::array<std::uint8_t, message_header_size> stored(const MessageHeader& header) {
    std::array<std::uint8_t, message_header_size> bytes{};
    encode_message_header(header, bytes);
    return bytes;
}

bool all_nul(const std::string& bytes) {
    return bytes.find_first_not_of('\0') == std::string::npos;
}

// The mail less the next posting, which must be in it exactly once.
MailSnapshot without_next(const MailSnapshot& mail, std::vector<std::string>& problems) {
    MailSnapshot rest;
    int found = 0;
    for (const auto& [key, one] : mail) {
        if (one.text == next_letter.text) {
            ++found;
        } else {
            rest.emplace(key, one);
        }
    }
    if (found != 1) {
        problems.push_back("the next posting is there " + std::to_string(found) + " times");
    }
    return rest;
}

// The stored header that comes before the body of a *.MSG message file.
constexpr std::size_t stored_header_length = 190;

// What a run gave: its problems, and whether an allocation failed in it.
struct Verdict {
    bool fired = false;
    std::vector<std::string> problems;
};

class AllocationRuns : public ::testing::TestWithParam<Road> {
  protected:
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
        set_lock_wait(50);  // a lock that a failure left held is given up quickly
        std::set_terminate(report_terminate);
        name_ = std::string(road().storage.name) + road().name;
        running_road = name_.c_str();
    }

    const Road& road() const { return GetParam(); }
    bool squish() const { return road().storage.type == type_squish; }

    Trial fresh_run();
    MailSnapshot mail_of(const Trial& run, std::vector<std::string>& problems) const;
    void reference();
    Verdict run_once(std::uint64_t nth, Failing failing);
    void judge_answers(const Trial& run, bool fired, std::vector<std::string>& problems) const;
    bool same_mail(const MailSnapshot& mail, const MailSnapshot& expected, bool fired) const;
    void judge_mail(const MailSnapshot& mail, bool succeeded, bool escaped, bool fired,
                    std::vector<std::string>& problems) const;
    void run_all(Failing failing);
    // The mail before the calls less what their purge kills.
    MailSnapshot purged() const {
        MailSnapshot mail;
        for (const auto& [key, one] : before_) {
            if (after_.contains(key)) {
                mail.emplace(key, one);
            }
        }
        return mail;
    }

    std::string name_;
    std::unique_ptr<TempDir> dir_;
    MailSnapshot before_;  // the mail when the area is closed right after the preparation
    MailSnapshot after_;   // the mail after the calls without failures
    Trial reference_;      // what the calls gave back without failures
    bool locked_after_ = false;
    std::uint64_t allocations_ = 0;  // that the calls make without failures
};

Trial AllocationRuns::fresh_run() {
    dir_ = std::make_unique<TempDir>();
    Trial run;
    run.path = dir_->file("area");
    run.type = road().storage.type;
    if (road().base == Base::none) {
        return run;
    }
    AreaHandle* area = open_area(run.path.c_str(), area_open_or_create, run.type);
    if (area == nullptr) {
        ADD_FAILURE() << "the base cannot be made";
        return run;
    }
    if (road().base == Base::at_limit) {
        set_limits(area, 3, 0, keep_limit);
    }
    for (const Letter& letter : base_letters) {
        EXPECT_TRUE(post(area, letter).succeeded) << "a message of the base cannot be posted";
    }
    if (road().base == Base::free_frame) {
        EXPECT_EQ(area->ops->kill_message(area, 2), 0) << "message 2 of the base cannot be killed";
    }
    EXPECT_EQ(area->ops->close_area(area), 0) << "the base does not close";
    return run;
}

MailSnapshot AllocationRuns::mail_of(const Trial& run, std::vector<std::string>& problems) const {
    if (squish()) {
        for (const std::string& problem : squish::check_squish_base(run.path.c_str())) {
            problems.push_back("checker: " + problem);
        }
    }
    std::string problem;
    std::optional<MailSnapshot> mail = read_mail(run.path, run.type, problem);
    if (!mail) {
        problems.push_back("the mail cannot be read: " + problem);
        return {};
    }
    return *mail;
}

// The road without failures: the mail before and after it, what its calls give back and how
// many allocations they make.
void AllocationRuns::reference() {
    Trial before = fresh_run();
    ASSERT_EQ(road().prepare(before), "");
    if (before.area != nullptr) {
        ASSERT_EQ(before.area->ops->close_area(before.area), 0);
    }
    std::vector<std::string> problems;
    if (road().base != Base::none) {
        before_ = mail_of(before, problems);
    }

    Trial run = fresh_run();
    ASSERT_EQ(road().prepare(run), "");
    const std::string data_file = run.path + ".sqd";
    const std::size_t data_length = path_exists(data_file) ? read_file(data_file).size() : 0;
    allocation::arm(0, Failing::once);
    const Outcome outcome = road().calls(run);
    allocation::disarm();
    allocations_ = allocation::asked();
    ASSERT_TRUE(outcome.succeeded) << "last_error " << outcome.error;
    locked_after_ = run.area != nullptr && run.area->locked != 0;
    if (run.area != nullptr) {
        if (run.area->locked) {
            ASSERT_EQ(run.area->ops->unlock_area(run.area), 0);
        }
        ASSERT_EQ(run.area->ops->close_area(run.area), 0);
        run.area = nullptr;
    }
    EXPECT_EQ(allocation::unreleased(), 0u) << "blocks taken by the calls are never released";
    after_ = mail_of(run, problems);
    EXPECT_EQ(problems, std::vector<std::string>{});
    reference_ = run;
    // The roads are what their names say.
    if (road().base == Base::free_frame) {
        EXPECT_EQ(read_file(data_file).size(), data_length) << "the post took no free frame";
    }
    if (road().base == Base::at_limit) {
        EXPECT_EQ(after_.size(), before_.size()) << "the post purged nothing";
    }
}

// What a successful read or query gave back, against the run without failures.
void AllocationRuns::judge_answers(const Trial& run, bool fired,
                                   std::vector<std::string>& problems) const {
    if (run.answer != reference_.answer) {
        problems.push_back("the call gave " + std::to_string(run.answer) + " instead of " +
                           std::to_string(reference_.answer));
    }
    const bool same = run.read == reference_.read && run.text == reference_.text &&
                      run.control == reference_.control &&
                      stored(run.header) == stored(reference_.header);
    // Kludge lines not split off: the stored body of message 2 as it is, no control
    // information.
    const std::string file = run.path + "/2.msg";
    const std::string body =
        squish() || !path_exists(file) ? "" : read_file(file).substr(stored_header_length);
    const bool undivided = run.read == static_cast<std::int32_t>(body.size()) &&
                           run.text.compare(0, body.size(), body) == 0 && all_nul(run.control);
    if (!same && !(fired && road().survival == Survival::without_control && undivided)) {
        problems.push_back("the read gave " + std::to_string(run.read) + " bytes \"" +
                           run.text.substr(0, 40) + "\" instead of " +
                           std::to_string(reference_.read) + " bytes \"" +
                           reference_.text.substr(0, 40) + "\"");
    }
}

bool AllocationRuns::same_mail(const MailSnapshot& mail, const MailSnapshot& expected,
                               bool fired) const {
    const Survival survival = road().survival;
    for (const auto& [key, want] : expected) {
        const auto got = mail.find(key);
        // The high-water message (message 1) is stamped when close_area writes it.
        if (survival == Survival::without_mark && key == 1) {
            if (got == mail.end() ? !fired : !same_but_dates(got->second, want)) {
                return false;
            }
            continue;
        }
        if (got == mail.end()) {
            return false;
        }
        const bool without_control = fired && survival == Survival::without_control &&
                                     !before_.contains(key) && all_nul(got->second.control) &&
                                     got->second.text == want.text &&
                                     got->second.header == want.header;
        if (!(got->second == want) && !without_control) {
            return false;
        }
    }
    for (const auto& [key, got] : mail) {
        if (!expected.contains(key)) {
            return false;
        }
    }
    return true;
}

// The mail as it was before the calls (after a failure), as the calls make it (after a
// success), or either of them after an exception.
void AllocationRuns::judge_mail(const MailSnapshot& mail, bool succeeded, bool escaped, bool fired,
                                std::vector<std::string>& problems) const {
    if ((succeeded || escaped) && same_mail(mail, after_, fired)) {
        return;
    }
    if ((!succeeded || escaped) && same_mail(mail, before_, fired)) {
        return;
    }
    // The purge of a post is done, and written, before the message is placed.
    if ((!succeeded || escaped) && road().base == Base::at_limit &&
        same_mail(mail, purged(), fired)) {
        return;
    }
    const MailSnapshot& expected = succeeded ? after_ : before_;
    for (const auto& [key, want] : expected) {
        const auto got = mail.find(key);
        if (got == mail.end()) {
            problems.push_back("message " + std::to_string(key) + " is missing");
        } else if (!(got->second == want)) {
            problems.push_back("message " + std::to_string(key) + " reads " +
                               describe(got->second) + " instead of " + describe(want));
        }
    }
    for (const auto& [key, got] : mail) {
        if (!expected.contains(key)) {
            problems.push_back("message " + std::to_string(key) + " appeared: " + describe(got));
        }
    }
}

// One run with the nth allocation failing: the calls, then the next posting through the same
// handle (or a handle opened anew), then the mail and the base.
Verdict AllocationRuns::run_once(std::uint64_t nth, Failing failing) {
    Verdict verdict;
    std::vector<std::string>& problems = verdict.problems;
    Trial run = fresh_run();
    const std::string prepared = road().prepare(run);
    if (!prepared.empty()) {
        problems.push_back("before the calls: " + prepared);
        return verdict;
    }
    const bool locked_before = run.area != nullptr && run.area->locked != 0;
    running_allocation = nth;
    Outcome outcome;
    const char* escaped = nullptr;
    allocation::arm(nth, failing);
    try {
        outcome = road().calls(run);
    } catch (const std::bad_alloc&) {
        escaped = "std::bad_alloc";
    } catch (...) {
        escaped = "an exception";
    }
    allocation::disarm();
    verdict.fired = allocation::failures() > 0;

    if (escaped != nullptr) {
        problems.push_back(std::string(escaped) + " left the library");
    } else if (!verdict.fired && !outcome.succeeded) {
        problems.push_back("failed with last_error " + std::to_string(outcome.error) +
                           " though no allocation failed");
    } else if (!outcome.succeeded && outcome.error != error_no_memory) {
        problems.push_back("failed with last_error " + std::to_string(outcome.error) +
                           " instead of error_no_memory");
    } else if (verdict.fired && outcome.succeeded && road().survival == Survival::none) {
        problems.push_back("succeeded though an allocation failed");
    }
    if (escaped == nullptr && outcome.succeeded) {
        judge_answers(run, verdict.fired, problems);
    }
    if (escaped == nullptr && run.area != nullptr &&
        (run.area->locked != 0) != (outcome.succeeded ? locked_after_ : locked_before)) {
        problems.push_back(run.area->locked != 0 ? "the area is left locked"
                                                 : "the area is left unlocked");
    }

    if (run.area == nullptr) {
        run.area = open_area(run.path.c_str(), area_open_or_create, run.type);
    }
    if (run.area == nullptr) {
        problems.push_back("the area does not open afterwards (last_error " +
                           std::to_string(last_error()) + ")");
    } else {
        if (squish()) {
            set_limits(run.area, 0, 0, keep_limit);  // the next posting purges nothing
        }
        const Outcome next = post(run.area, next_letter);
        if (!next.succeeded) {
            problems.push_back("the next posting fails with last_error " +
                               std::to_string(next.error));
        }
        if (run.area->locked != 0 && run.area->ops->unlock_area(run.area) != 0) {
            problems.push_back("the area does not unlock afterwards (last_error " +
                               std::to_string(last_error()) + ")");
        }
        if (run.area->ops->close_area(run.area) != 0) {
            problems.push_back("the area does not close afterwards (last_error " +
                               std::to_string(last_error()) + ")");
        }
        run.area = nullptr;
    }
    if (allocation::unreleased() != 0) {
        problems.push_back(std::to_string(allocation::unreleased()) +
                           " blocks taken during the calls are never released");
    }
    const MailSnapshot mail = without_next(mail_of(run, problems), problems);
    judge_mail(mail, outcome.succeeded, escaped != nullptr, verdict.fired, problems);
    return verdict;
}

// Runs that went wrong are reported one by one up to this many; the rest are counted.
constexpr std::uint64_t shown_runs = 6;

void AllocationRuns::run_all(Failing failing) {
    running_mode = failing == Failing::once ? "once" : "from then on";
    reference();
    if (HasFatalFailure()) {
        return;
    }
    // A failure path may allocate more than the road without failures; it still ends.
    const std::uint64_t bound = 4 * allocations_ + 100;
    std::uint64_t runs_with_failure = 0;
    std::uint64_t wrong_runs = 0;
    bool completed = false;
    for (std::uint64_t nth = 1; nth <= bound && !completed; ++nth) {
        const Verdict verdict = run_once(nth, failing);
        completed = !verdict.fired;
        runs_with_failure += verdict.fired ? 1 : 0;
        if (verdict.problems.empty()) {
            continue;
        }
        if (++wrong_runs <= shown_runs) {
            std::string text;
            for (const std::string& problem : verdict.problems) {
                text += "\n  " + problem;
            }
            ADD_FAILURE() << name_ << ", allocation " << nth << " failing " << running_mode << ":"
                          << text;
        }
    }
    EXPECT_TRUE(completed) << "every run up to allocation " << bound << " had a failure";
    EXPECT_EQ(wrong_runs, 0u) << "runs that went wrong, the first " << shown_runs << " shown";
    // For the reliability report: the allocations failed in turn and the runs that survived.
    std::cout << "RELIABILITY allocations failed=" << runs_with_failure
              << " survived=" << runs_with_failure - wrong_runs << " road=" << name_
              << " failing=" << running_mode << " allocations=" << allocations_ << "\n";
}

TEST_P(AllocationRuns, EachAllocationFailsOnce) {
    run_all(Failing::once);
}

TEST_P(AllocationRuns, EachAllocationFailsFromThenOn) {
    run_all(Failing::from_then_on);
}

INSTANTIATE_TEST_SUITE_P(Roads, AllocationRuns, ::testing::ValuesIn(roads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return std::string(info.param.storage.name) + info.param.name;
                         });

}  // namespace
}  // namespace msgbase::testing
