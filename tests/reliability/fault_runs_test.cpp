// Every platform call of an operation fails in turn, in every way that call can fail: once,
// and then from that call on to the end of the run (after which the disk works again and
// what the run left open is closed). After each run the area must still open, every message
// that was there before must read back unchanged, the Squish base must check whole, and the
// next posting must succeed. The operation itself may fail, but must say so: the library
// with a last_error that names a file failure, the posting tool with exactly one
// "ANSPOST: " line and status 1; a success must have put the message there whole.
#include <gtest/gtest.h>
#include <unistd.h>

#include <iostream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"
#include "tests/reliability/host_fixture.h"
#include "tests/reliability/mail_snapshot.h"
#include "tests/support/fault_platform.h"
#include "tests/support/lock_wait.h"
#include "tool/posting.h"

namespace msgbase::testing {
namespace {

enum class Operation { post, kill, replace };

struct Road {
    std::string name;
    Storage storage;
    Operation operation;
    bool locked;  // kill and replace between lock_area and unlock_area
};

void PrintTo(const Road& road, std::ostream* out) {
    *out << road.name;
}

const std::vector<Road> roads = {
    {"PostMsg", msg_storage, Operation::post, false},
    {"PostSquish", squish_storage, Operation::post, false},
    {"KillMsg", msg_storage, Operation::kill, false},
    {"KillSquish", squish_storage, Operation::kill, false},
    {"KillSquishLocked", squish_storage, Operation::kill, true},
    {"ReplaceMsg", msg_storage, Operation::replace, false},
    {"ReplaceSquish", squish_storage, Operation::replace, false},
    {"ReplaceSquishLocked", squish_storage, Operation::replace, true},
};

const std::string replacement_text = "The second message, written anew.\r";

struct CallKind {
    Call call;
    const char* name;
    std::vector<Fault> faults;
};

const std::vector<CallKind> call_kinds = {
    {Call::open_file, "open_file", {Fault::error}},
    {Call::read_file, "read_file", {Fault::error, Fault::short_transfer}},
    {Call::write_file, "write_file", {Fault::error, Fault::short_transfer, Fault::disk_full}},
    {Call::read_at, "read_at", {Fault::error, Fault::short_transfer}},
    {Call::write_at, "write_at", {Fault::error, Fault::short_transfer, Fault::disk_full}},
    {Call::seek_file, "seek_file", {Fault::error}},
    {Call::close_file, "close_file", {Fault::error}},
    {Call::remove_file, "remove_file", {Fault::error}},
    {Call::make_directory, "make_directory", {Fault::error}},
    {Call::commit_file, "commit_file", {Fault::error}},
    {Call::commit_directory, "commit_directory", {Fault::error}},
    {Call::lock_range, "lock_range", {Fault::error}},  // the lock is refused
    {Call::unlock_range, "unlock_range", {Fault::error}},
    {Call::open_directory, "open_directory", {Fault::error}},
    {Call::stat_entry, "stat_entry", {Fault::error}},
    {Call::stat_path, "stat_path", {Fault::error}},
    {Call::local_time, "local_time", {Fault::error}},
};

const char* fault_name(Fault fault) {
    switch (fault) {
        case Fault::error:
            return "error";
        case Fault::short_transfer:
            return "short transfer";
        case Fault::disk_full:
            return "disk full";
    }
    return "?";
}

// What the operation reported.
struct Outcome {
    bool succeeded = true;
    std::uint16_t error = error_none;  // last_error right after the first call that failed
    PostRun post{};
};

void note_failure(Outcome& outcome) {
    if (outcome.succeeded) {
        outcome.succeeded = false;
        outcome.error = last_error();
    }
}

// open_area, lock_area when the road locks (a refused lock is passed over, as the posting
// tool does), the kill or the replacement of message 2, unlock_area, close_area. An area
// whose close failed is handed back to be closed once the faults are gone.
Outcome change_message_two(const std::string& path, const Road& road, AreaHandle*& left_open) {
    Outcome outcome;
    AreaHandle* area = open_area(path.c_str(), area_open_existing, road.storage.type);
    if (area == nullptr) {
        note_failure(outcome);
        return outcome;
    }
    const bool locked = road.locked && area->ops->lock_area(area) == 0;
    if (road.operation == Operation::kill) {
        if (area->ops->kill_message(area, 2) != 0) {
            note_failure(outcome);
        }
    } else if (MessageHandle* message = area->ops->open_message(area, open_create, 2)) {
        MessageHeader header{};
        header.attributes = attr_private;
        std::snprintf(header.from_name, sizeof header.from_name, "Editor");
        std::snprintf(header.to_name, sizeof header.to_name, "Sysop");
        std::snprintf(header.subject, sizeof header.subject, "Second, corrected");
        header.written = header.arrived = {0x5A21, 0x6000};
        const auto length = static_cast<std::uint32_t>(replacement_text.size());
        if (area->ops->write_message(message, 0, &header, replacement_text.data(), length, length,
                                     1, "\x01") != 0) {
            note_failure(outcome);
        }
        if (area->ops->close_message(message) != 0) {
            note_failure(outcome);
        }
    } else {
        note_failure(outcome);
    }
    if (locked && area->ops->unlock_area(area) != 0) {
        note_failure(outcome);
    }
    if (area->ops->close_area(area) != 0) {
        note_failure(outcome);
        left_open = area;
    }
    return outcome;
}

Outcome run_road(const std::string& host, const Road& road, AreaHandle*& left_open) {
    if (road.operation != Operation::post) {
        if (::chdir(host.c_str()) != 0) {
            ADD_FAILURE() << "cannot enter " << host;
        }
        return change_message_two(road.storage.path, road, left_open);
    }
    Outcome outcome;
    outcome.post = post_questionnaire(host, road.storage, questionnaire_file);
    outcome.succeeded = outcome.post.status == 0;
    return outcome;
}

// The other lines a failed posting may print.
std::set<std::string> posting_reports(const Storage& storage) {
    const std::string tag = storage.tag;
    const std::string path = storage.path;
    return {
        "ANSPOST: Unable to open area file: AREA.DAT\n",
        "ANSPOST: " + tag + " is not a valid message area\n",
        std::string("ANSPOST: Unable to open validation file: ") + questionnaire_file + "\n",
        "ANSPOST: Unable to open " + path + "!\n",
        "ANSPOST: Unable to write message to " + path + "!\n",
    };
}

// Whether err is exactly one of the lines a failed posting may print. The number after
// "msg#" is the one after the highest the area listed, fewer when its listing failed.
bool is_posting_report(const Storage& storage, const std::string& err) {
    const std::string create = "ANSPOST: Unable to write to ouptut area.  msg#";
    if (err.rfind(create, 0) == 0) {
        const std::string number = err.substr(create.size());
        return number.size() > 1 && number.back() == '\n' &&
               number.find_first_not_of("0123456789") == number.size() - 1;
    }
    return posting_reports(storage).contains(err);
}

class FaultRuns : public ::testing::TestWithParam<Road> {
  protected:
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
    }

    const ScopedLockWait wait_{20};  // a lock refused for good is given up quickly

    // Runs work in the host directory and name the area as the area file does.
    const char* area() const { return road().storage.path; }

    MailSnapshot snapshot() {
        std::string problem;
        const std::optional<MailSnapshot> mail = read_mail(area(), road().storage.type, problem);
        if (!mail) {
            ADD_FAILURE() << "fixture: " << problem;
            return {};
        }
        return *mail;
    }

    const Road& road() const { return GetParam(); }

    // The run without faults: how many calls of each kind it makes, and the area after it.
    void count_calls() {
        const std::string host = fixture_.fresh_run();
        before_ = snapshot();
        FaultPlatform counting;
        AreaHandle* left_open = nullptr;
        const Outcome outcome = run_road(host, road(), left_open);
        ASSERT_TRUE(outcome.succeeded) << outcome.post.err;
        ASSERT_EQ(left_open, nullptr);
        for (const CallKind& kind : call_kinds) {
            counts_.push_back(counting.calls(kind.call));
        }
        after_ = snapshot();
        for (const auto& [key, mail] : before_) {
            if (!after_.contains(key) || !(after_.at(key) == mail)) {
                target_ = key;
            }
        }
        for (const auto& [key, mail] : after_) {
            if (!before_.contains(key)) {
                target_ = key;
            }
        }
        ASSERT_NE(target_, 0u) << "the operation changes no message";
    }

    // Whether the message being changed is in a state the road allows after a failure: as it
    // was, or as the operation makes it, or missing where it was being made or killed. A
    // *.MSG replacement empties the file as it opens it, so there it may be missing too.
    bool target_allowed(const MailSnapshot& mail) const {
        const auto now = mail.find(target_);
        if (now == mail.end()) {
            return road().operation != Operation::replace ||
                   road().storage.type == msg_storage.type;
        }
        const auto old = before_.find(target_);
        if (old != before_.end() && now->second == old->second) {
            return true;
        }
        const auto changed = after_.find(target_);
        return changed != after_.end() && same_but_dates(now->second, changed->second);
    }

    std::vector<std::string> judge(const Outcome& outcome, const MailSnapshot& mail) const;
    std::vector<std::string> check_next_post(const std::string& host, const MailSnapshot& mail);
    void run_all(bool persistent);

    HostFixture fixture_;
    MailSnapshot before_;
    MailSnapshot after_;
    std::uint32_t target_ = 0;
    std::vector<std::uint64_t> counts_;
};

std::vector<std::string> FaultRuns::judge(const Outcome& outcome, const MailSnapshot& mail) const {
    std::vector<std::string> problems;
    if (road().operation == Operation::post) {
        const PostRun& post = outcome.post;
        if (post.out.rfind("ANSPOST 1.9", 0) != 0) {
            problems.push_back("no banner");
        }
        if (post.status == 0 && !post.err.empty()) {
            problems.push_back("status 0 after printing " + post.err);
        } else if (post.status != 0 &&
                   (post.status != 1 || !is_posting_report(road().storage, post.err))) {
            problems.push_back("status " + std::to_string(post.status) + " with \"" + post.err +
                               "\"");
        }
    } else if (!outcome.succeeded && outcome.error != error_file &&
               outcome.error != error_disk_full && outcome.error != error_no_entry) {
        problems.push_back("failed with last_error " + std::to_string(outcome.error));
    }
    if (outcome.succeeded) {
        for (const auto& [key, expected] : after_) {
            const auto found = mail.find(key);
            if (found == mail.end()) {
                problems.push_back("reported success, yet message " + std::to_string(key) +
                                   " is missing");
            } else if (!same_but_dates(found->second, expected) ||
                       (key != target_ && !(found->second == expected))) {
                problems.push_back("reported success, yet message " + std::to_string(key) +
                                   " reads " + describe(found->second));
            }
        }
    }
    if (!outcome.succeeded && !target_allowed(mail)) {
        problems.push_back(mail.contains(target_)
                               ? "the message being changed reads " + describe(mail.at(target_))
                               : "the message being replaced is missing");
    }
    for (const auto& [key, found] : mail) {
        if (key == target_) {
            continue;
        }
        const auto old = before_.find(key);
        if (old == before_.end()) {
            problems.push_back("message " + std::to_string(key) + " appeared: " + describe(found));
        } else if (!(found == old->second)) {
            problems.push_back("message " + std::to_string(key) + " changed: " + describe(found));
        }
    }
    for (const auto& [key, old] : before_) {
        if (key != target_ && !mail.contains(key)) {
            problems.push_back("message " + std::to_string(key) + " was lost");
        }
    }
    return problems;
}

void add_checker_problems(const std::string& area, const Storage& storage,
                          std::vector<std::string>& problems) {
    if (storage.type != squish_storage.type) {
        return;
    }
    for (const std::string& problem : squish::check_squish_base(area.c_str())) {
        problems.push_back("checker: " + problem);
    }
}

// One more posting into the area succeeds and adds exactly its message.
std::vector<std::string> FaultRuns::check_next_post(const std::string& host,
                                                    const MailSnapshot& mail) {
    std::vector<std::string> problems;
    const std::string text = questionnaire_with("next");
    write_file(host + "/next.txt", text);
    const PostRun next = post_questionnaire(host, road().storage, "next.txt");
    if (next.status != 0 || !next.err.empty()) {
        problems.push_back("the next posting gave status " + std::to_string(next.status) + ": " +
                           next.err);
        return problems;
    }
    std::string problem;
    const std::optional<MailSnapshot> later = read_mail(area(), road().storage.type, problem);
    if (!later) {
        problems.push_back("after the next posting: " + problem);
        return problems;
    }
    std::size_t added = 0;
    for (const auto& [key, found] : *later) {
        const auto old = mail.find(key);
        if (old == mail.end()) {
            ++added;
            if (found.text != readable_text(road().storage.type, text)) {
                problems.push_back("the next posting reads " + describe(found));
            }
        } else if (!(old->second == found)) {
            problems.push_back("the next posting changed message " + std::to_string(key));
        }
    }
    if (added != 1 || later->size() != mail.size() + 1) {
        problems.push_back("the next posting added " + std::to_string(added) + " messages");
    }
    add_checker_problems(area(), road().storage, problems);
    return problems;
}

void FaultRuns::run_all(bool persistent) {
    count_calls();
    if (HasFatalFailure()) {
        return;
    }
    std::uint64_t injected = 0;
    std::uint64_t survived = 0;
    for (std::size_t kind = 0; kind < call_kinds.size(); ++kind) {
        for (const Fault fault : call_kinds[kind].faults) {
            for (std::uint64_t nth = 1; nth <= counts_[kind]; ++nth) {
                const std::string where = road().name + ": " + call_kinds[kind].name + " call " +
                                          std::to_string(nth) + " of " +
                                          std::to_string(counts_[kind]) + ", " + fault_name(fault) +
                                          (persistent ? " from then on" : "");
                SCOPED_TRACE(where);
                const std::string host = fixture_.fresh_run();
                Outcome outcome;
                AreaHandle* left_open = nullptr;
                bool fired = false;
                {
                    FaultPlatform faults;
                    faults.plan({call_kinds[kind].call, nth, fault, persistent});
                    outcome = run_road(host, road(), left_open);
                    fired = faults.faults() > 0;
                }
                // With the faults gone, an area left open closes and writes what it kept.
                if ((left_open != nullptr && left_open->ops->close_area(left_open) != 0) ||
                    close_left_areas() != 0) {
                    ADD_FAILURE() << "an area whose close failed does not close later";
                }
                std::vector<std::string> problems;
                std::string problem;
                const std::optional<MailSnapshot> mail =
                    read_mail(area(), road().storage.type, problem);
                if (!mail) {
                    problems.push_back(problem);
                } else {
                    problems = judge(outcome, *mail);
                }
                add_checker_problems(area(), road().storage, problems);
                if (mail && problems.empty()) {
                    problems = check_next_post(host, *mail);
                }
                if (fired) {
                    ++injected;
                    survived += problems.empty() ? 1 : 0;
                }
                for (const std::string& text : problems) {
                    ADD_FAILURE() << text;
                }
            }
        }
    }
    EXPECT_GT(injected, 0u);
    std::cout << "RELIABILITY faults injected=" << injected << " survived=" << survived
              << " road=" << road().name << (persistent ? "/persistent" : "/single") << "\n";
}

TEST_P(FaultRuns, SingleFaultAtEveryCall) {
    run_all(false);
}

TEST_P(FaultRuns, PersistentFaultFromEveryCall) {
    run_all(true);
}

INSTANTIATE_TEST_SUITE_P(Roads, FaultRuns, ::testing::ValuesIn(roads),
                         [](const ::testing::TestParamInfo<Road>& info) {
                             return info.param.name;
                         });

}  // namespace
}  // namespace msgbase::testing
