// Power cuts at every change of a pack. A child process packs a copy of the base under a
// PowerCut that cuts the power just before the nth change to the disk (or once the pack
// returned), for a few seeds each. After the cut, the next opener that may write settles
// what the pack left: the base is then the old one or the packed one, byte for byte, with no
// packed pair left beside it, and its messages read back unchanged.
#include <gtest/gtest.h>

#include <filesystem>
#include <iostream>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/pack.h"
#include "tests/reliability/crash_points.h"
#include "tests/reliability/run_size.h"
#include "tests/squish/squish_fixture.h"
#include "tests/support/power_cut.h"

namespace msgbase::testing {
namespace {

bool pack_at(const std::string& path) {
    squish::PackResult result;
    std::string problem;
    return squish::pack_squish_base(path.c_str(), result, problem);
}

void remove_base(const std::string& path) {
    for (const std::string& name : {path + ".sqd", path + ".sqi", squish::packed_data_path(path),
                                    squish::packed_index_path(path)}) {
        std::filesystem::remove(name);
    }
}

class PackPowerCuts : public SquishTest {};

TEST_F(PackPowerCuts, LeaveTheOldBaseOrThePackedOneWhole) {
    // One text longer than a sector, so that its writes can be torn.
    build_base(base, {"one", "two", std::string(1500, 'x'), "four", "five", "six"}, {2, 3});
    const std::vector<std::string> texts = texts_at(base);
    const std::string old_data = read_file(sqd());
    const std::string old_index = read_file(sqi());

    const std::string probe = dir.file("probe");
    copy_base(base, probe);
    std::uint64_t changes = 0;
    {
        PowerCut counting(0);
        ASSERT_TRUE(pack_at(probe));
        changes = counting.changes();
    }
    const std::string new_data = read_file(probe + ".sqd");
    const std::string new_index = read_file(probe + ".sqi");
    ASSERT_LT(new_data.size(), old_data.size());

    const std::uint32_t seeds = run_size("RELIABILITY_POWER_CUT_SEEDS", 2);
    std::uint64_t runs = 0;
    std::uint64_t failed = 0;
    for (std::uint64_t nth = 1; nth <= changes + 1; ++nth) {
        for (std::uint64_t seed = 1; seed <= seeds; ++seed) {
            SCOPED_TRACE("cut before change " + std::to_string(nth) + " of " +
                         std::to_string(changes) + ", seed " + std::to_string(seed));
            const std::string path = dir.file("cut");
            copy_base(base, path);
            const int status = run_until_power_cut(
                {.seed = seed, .at_change = nth <= changes ? nth : 0}, [&] { pack_at(path); });
            ++runs;
            AreaHandle* area = open_area(path.c_str(), area_open_existing, type_squish);
            const bool opened = area != nullptr && area->ops->close_area(area) == 0;
            const std::string data = read_file(path + ".sqd");
            const std::string index = read_file(path + ".sqi");
            const bool old_base = data == old_data && index == old_index;
            const bool new_base = data == new_data && index == new_index;
            const bool pair_left = path_exists(squish::packed_data_path(path)) ||
                                   path_exists(squish::packed_index_path(path));
            const std::vector<std::string> problems = problems_of(path);
            const bool whole = status == power_cut_status && opened && (old_base || new_base) &&
                               !pair_left && problems.empty() && texts_at(path) == texts;
            EXPECT_TRUE(whole) << "status " << status << ", opened " << opened << ", old "
                               << old_base << ", new " << new_base << ", pair left " << pair_left
                               << ", " << ::testing::PrintToString(problems);
            failed += whole ? 0 : 1;
            remove_base(path);
        }
    }
    EXPECT_EQ(failed, 0u) << failed << " of " << runs << " runs failed";
    std::cout << "RELIABILITY powercuts runs=" << runs << " lost=0 blocked=0 failed=" << failed
              << " case=Pack\n";
}

}  // namespace
}  // namespace msgbase::testing
