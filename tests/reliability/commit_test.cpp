// A posting is on disk when it is reported done: whichever commit of the area's files fails,
// anspost reports it and ends with status 1, in both storages, and a write into an unlocked
// Squish area fails and leaves the base as it was.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "msgbase/msgbase.h"
#include "tests/reliability/host_fixture.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/fault_platform.h"

namespace msgbase::testing {
namespace {

class FailedCommit : public ::testing::TestWithParam<Storage> {};

TEST_P(FailedCommit, IsReported) {
    const Storage& storage = GetParam();
    HostFixture fixture(FreeFrame::none);
    std::uint64_t commits = 0;
    {
        FaultPlatform counting;
        ASSERT_EQ(post_questionnaire(fixture.fresh_run(), storage, questionnaire_file).status, 0);
        commits = counting.calls(Call::commit_file) + counting.calls(Call::commit_directory);
    }
    ASSERT_GT(commits, 0u);
    for (const Call call : {Call::commit_file, Call::commit_directory}) {
        for (std::uint64_t nth = 1;; ++nth) {
            SCOPED_TRACE((call == Call::commit_file ? "commit_file " : "commit_directory ") +
                         std::to_string(nth));
            const std::string host = fixture.fresh_run();
            FaultPlatform faults;
            faults.plan({call, nth, Fault::error});
            const PostRun run = post_questionnaire(host, storage, questionnaire_file);
            if (faults.faults() == 0) {
                EXPECT_EQ(run.status, 0);
                break;
            }
            EXPECT_EQ(run.status, 1);
            EXPECT_EQ(run.err,
                      std::string("ANSPOST: Unable to write message to ") + storage.path + "!\n");
        }
    }
}

using FailedSquishCommit = SquishTest;

TEST_F(FailedSquishCommit, FailsAnUnlockedWrite) {
    AreaHandle* area = open();
    ASSERT_NE(area, nullptr);
    ASSERT_EQ(add_message(area, "first"), 0);
    std::uint64_t commits = 0;
    {
        FaultPlatform counting;
        ASSERT_EQ(add_message(area, "counted"), 0);
        commits = counting.calls(Call::commit_file);
    }
    ASSERT_EQ(area->ops->kill_message(area, 2), 0);
    ASSERT_GE(commits, 2u);  // the index entry, then the header that counts it
    for (std::uint64_t nth = 1; nth <= commits; ++nth) {
        SCOPED_TRACE(nth);
        {
            FaultPlatform faults;
            faults.plan({Call::commit_file, nth, Fault::error});
            EXPECT_EQ(add_message(area, "second"), -1);
            EXPECT_EQ(last_error(), error_file);
        }
        EXPECT_EQ(texts_of(area), std::vector<std::string>{"first"});
        EXPECT_BASE_WHOLE(base);
    }
    ASSERT_EQ(area->ops->close_area(area), 0);
}

INSTANTIATE_TEST_SUITE_P(Storages, FailedCommit, ::testing::Values(msg_storage, squish_storage),
                         [](const ::testing::TestParamInfo<Storage>& info) {
                             return std::string(info.param.tag);
                         });

}  // namespace
}  // namespace msgbase::testing
