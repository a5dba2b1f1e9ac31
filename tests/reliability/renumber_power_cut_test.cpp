// Power cuts at every change of a *.MSG renumber. A child process renumbers a copy of the
// area under a PowerCut that cuts the power just before the nth change to the disk (or once
// the renumber returned), for a few seeds each. Right after the cut every message is under
// one number at least, and no number holds two messages unless the plan the renumber left
// says how to finish; the next renumber then leaves exactly what an uncut one leaves.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <map>
#include <string>

#include "msgbase/msgfiles/renumber.h"
#include "tests/msgfiles/fixtures.h"
#include "tests/reliability/run_size.h"
#include "tests/support/power_cut.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

std::map<std::string, std::string> files_of(const std::string& directory) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::directory_iterator(directory)) {
        files[entry.path().filename().string()] = read_file(entry.path().string());
    }
    return files;
}

std::string message(const std::string& text, std::uint16_t reply_to, std::uint16_t next_reply) {
    RawHeader fields;
    fields.from_user = "Jane";
    fields.to_user = "Sysop";
    fields.subject = "Hi";
    fields.reply_to = reply_to;
    fields.next_reply = next_reply;
    return raw_header(fields) + text;
}

bool renumber(const std::string& directory) {
    msgfiles::RenumberResult result;
    std::string problem;
    return msgfiles::renumber_msg_area(directory, result, problem);
}

// The texts of the message files, each once, whatever their numbers.
std::multiset<std::string> texts_of(const std::map<std::string, std::string>& files) {
    std::multiset<std::string> texts;
    for (const auto& [name, bytes] : files) {
        if (name.ends_with(".msg") || name.ends_with(".MSG")) {
            texts.insert(bytes.substr(190));
        }
    }
    return texts;
}

TEST(RenumberPowerCuts, LeaveEveryMessageUnderOneNumberAndTheNextRunFinishes) {
    TempDir dir;
    const std::string area = dir.file("area");
    std::filesystem::create_directory(area);
    // Linked messages, one longer than a sector, numbered with gaps and one capital name.
    write_file(area + "/2.msg", message("one", 0, 4));
    write_file(area + "/4.msg", message(std::string(1500, 'x'), 2, 9));
    write_file(area + "/9.MSG", message("three", 4, 0));
    write_file(area + "/12.msg", message("four", 0, 0));
    const std::multiset<std::string> texts = texts_of(files_of(area));

    const std::string probe = dir.file("probe");
    std::filesystem::copy(area, probe);
    std::uint64_t changes = 0;
    {
        PowerCut counting(0);
        ASSERT_TRUE(renumber(probe));
        changes = counting.changes();
    }
    const std::map<std::string, std::string> renumbered = files_of(probe);
    ASSERT_EQ(renumbered.size(), 4u);

    const std::uint32_t seeds = run_size("RELIABILITY_POWER_CUT_SEEDS", 2);
    std::uint64_t runs = 0;
    std::uint64_t failed = 0;
    for (std::uint64_t nth = 1; nth <= changes + 1; ++nth) {
        for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE("cut before change " + std::to_string(nth) + " of " +
                         std::to_string(changes) + ", seed " + std::to_string(seed));
            const std::string cut = dir.file("cut");
            std::filesystem::copy(area, cut);
            const int status = run_until_power_cut(
                {.seed = seed, .at_change = nth <= changes ? nth : 0}, [&] { renumber(cut); });
            ++runs;
            const std::map<std::string, std::string> after_cut = files_of(cut);
            const bool plan_left = after_cut.contains(msgfiles::renumber_plan_name);
            const std::multiset<std::string> cut_texts = texts_of(after_cut);
            // Every message somewhere; a message twice only with a plan that finishes it.
            bool each_once = true;
            for (const std::string& text : texts) {
                each_once = each_once && cut_texts.count(text) == 1;
                EXPECT_GE(cut_texts.count(text), 1u);
            }
            const bool finished = renumber(cut);
            const bool same = files_of(cut) == renumbered;
            const bool whole =
                status == power_cut_status && (each_once || plan_left) && finished && same;
            EXPECT_TRUE(whole) << "status " << status << ", plan left " << plan_left
                               << ", each once " << each_once << ", finished " << finished
                               << ", same as uncut " << same;
            failed += whole ? 0 : 1;
            std::filesystem::remove_all(cut);
        }
    }
    EXPECT_EQ(failed, 0u) << failed << " of " << runs << " runs failed";
    std::cout << "RELIABILITY powercuts runs=" << runs << " lost=0 blocked=0 failed=" << failed
              << " case=Renumber\n";
}

}  // namespace
}  // namespace msgbase::testing
