// Output through large blocks: the sink gets every byte in order, no sooner than a block is
// full or the stream flushed, and a sink that fails makes the stream fail.
#include "cli/block_output.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace msgbase {
namespace {

struct PiecesCase {
    const char* name;
    std::vector<std::size_t> pieces;  // lengths written one after another
};

void PrintTo(const PiecesCase& c, std::ostream* os) {
    *os << c.name;
}

class BlockOutputPieces : public ::testing::TestWithParam<PiecesCase> {};

constexpr std::size_t block = 16;

// Each piece a run of its own letter, so that a byte out of place shows.
TEST_P(BlockOutputPieces, TheSinkGetsEveryByteInOrder) {
    std::ostringstream sink;
    std::string expected;
    {
        cli::BlockOutput blocks(sink, block);
        std::ostream out(&blocks);
        char letter = 'a';
        for (const std::size_t length : GetParam().pieces) {
            const std::string piece(length, letter++);
            if (length == 1) {
                out << piece.front();
            } else {
                out << piece;
            }
            expected += piece;
        }
        out.flush();
        EXPECT_TRUE(out);
    }
    EXPECT_EQ(sink.str(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Pieces, BlockOutputPieces,
    ::testing::Values(PiecesCase{"single bytes past a block",
                                 {1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1, 1}},
                      PiecesCase{"pieces across the block's end", {5, 7, 9, 11, 3}},
                      PiecesCase{"a piece of exactly a block", {3, block, 2}},
                      PiecesCase{"a piece of several blocks", {block * 3 + 5, 4}},
                      PiecesCase{"none", {}}),
    [](const ::testing::TestParamInfo<PiecesCase>& info) {
        std::string name = info.param.name;
        for (char& c : name) {
            c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
        }
        return name;
    });

TEST(BlockOutput, HoldsLessThanABlockUntilFlushedAndPassesItOnWhenDestroyed) {
    std::ostringstream sink;
    {
        cli::BlockOutput blocks(sink, block);
        std::ostream out(&blocks);
        out << "held" << std::string(block - 6, 'x');
        EXPECT_EQ(sink.str(), "");
        out << "tail";  // past the block's end: the full part goes on
        EXPECT_EQ(sink.str(), "held" + std::string(block - 6, 'x'));
    }
    EXPECT_EQ(sink.str(), "held" + std::string(block - 6, 'x') + "tail");
}

TEST(BlockOutput, ASinkThatFailsMakesTheStreamFail) {
    std::ostringstream sink;
    sink.setstate(std::ios::badbit);
    cli::BlockOutput blocks(sink, block);
    std::ostream out(&blocks);
    out << "short";
    EXPECT_TRUE(out);  // gathered only
    out.flush();
    EXPECT_FALSE(out);
    std::ostream large(&blocks);
    large << std::string(block * 2, 'y');
    EXPECT_FALSE(large);
}

}  // namespace
}  // namespace msgbase
