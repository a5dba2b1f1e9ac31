/*
 * Checks the codec, the lookup and the writer for files of fixed-layout area records. Lookup tests
 * build a file image with record_bytes, write it to a temporary directory and let find_area search
 * it for a tag; the outcome is read from area_path. Codec tests work on single blocks in memory,
 * and writer tests append records and then read the file back. A FaultPlatform object acts on the
 * calls made while it exists, so it is created after the steps that must succeed and before the
 * call under test.
 */
#include "msgbase/area_file.h"

#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "tests/support/fault_platform.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::Call;
using testing::Fault;
using testing::FaultPlatform;
using testing::path_exists;
using testing::read_file;
using testing::TempDir;
using testing::write_file;

// One record's bytes, `size` long, laid out field by field.
std::string record_bytes(std::uint16_t record_length, const std::string& tag,
                         std::uint16_t storage_type, const std::string& path,
                         std::size_t size = area_block_size) {
    // The buffer first gets room for the whole path and its NUL and is cut to the wanted size at
    // the end. With path gen and size 52 it starts at 54 bytes and keeps two bytes of the path,
    // ge.
    std::string bytes(std::max<std::size_t>(size, 50 + path.size() + 1), '\0');
    bytes[0] = 'j';  // bytes the tool does not use
    // Numbers are stored low byte first: 1120 is 0x0460, so byte 4 holds 0x60 and byte 5 holds
    // 0x04.
    bytes[4] = static_cast<char>(record_length & 0xFF);
    bytes[5] = static_cast<char>(record_length >> 8);
    tag.copy(bytes.data() + 8, tag.size());
    bytes[48] = static_cast<char>(storage_type & 0xFF);
    bytes[49] = static_cast<char>(storage_type >> 8);
    path.copy(bytes.data() + 50, path.size());
    bytes.resize(size);
    return bytes;
}

TEST(AreaRecordCodec, DecodesEachFieldAtItsOffsetAndEncodesBack) {
    std::uint8_t block[area_block_size] = {};
    block[4] = 0x60;
    block[5] = 0x04;
    std::memcpy(block + 8, "GENERAL", 7);
    block[48] = 0x82;
    block[49] = 0x01;
    std::memcpy(block + 50, "/var/mail/general", 17);

    const AreaRecord record = decode_area_record(ConstAreaBlock(block));
    EXPECT_EQ(record.record_length, 1120);
    EXPECT_STREQ(record.area_tag, "GENERAL");
    EXPECT_EQ(record.storage_type, 0x0182);
    EXPECT_STREQ(record.area_path, "/var/mail/general");

    std::uint8_t encoded[area_block_size];
    // The fill exposes bytes the encoder leaves untouched: the unused ones must come out as zero,
    // as they are in block.
    std::memset(encoded, 0xAA, sizeof encoded);
    encode_area_record(record, AreaBlock(encoded));
    EXPECT_EQ(std::memcmp(encoded, block, area_block_size), 0);
}

// Neither text field holds a NUL here, so an unbounded copy would run past its end. Numbers still
// decode: two bytes of 0x7A give 0x7A7A.
TEST(AreaRecordCodec, FieldWithoutItsNulDecodesAsEmpty) {
    std::uint8_t block[area_block_size];
    std::memset(block, 'z', sizeof block);
    const AreaRecord record = decode_area_record(ConstAreaBlock(block));
    EXPECT_STREQ(record.area_tag, "");
    EXPECT_STREQ(record.area_path, "");
    EXPECT_EQ(record.record_length, 0x7A7A);
}

struct LookupCase {
    const char* name;
    std::string file;
    std::string tag;
    std::string path;  // expected; empty when not found
    std::uint16_t storage_type;
};

void PrintTo(const LookupCase& c, std::ostream* os) {
    *os << c.name;
}

class AreaLookupCases : public ::testing::TestWithParam<LookupCase> {};

// The result is searched whether or not the tag turned up; an empty path is the sign that it did
// not, and then the storage type is not checked.
TEST_P(AreaLookupCases, FindsTheRecord) {
    const LookupCase& c = GetParam();
    TempDir dir;
    write_file(dir.file("AREA.DAT"), c.file);
    AreaLookup found;
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), c.tag, found), LookupResult::searched);
    EXPECT_EQ(found.area_path, c.path);
    if (!c.path.empty()) {
        EXPECT_EQ(found.storage_type, c.storage_type);
    }
}

std::string random_bytes(std::size_t size) {
    std::mt19937 generator(1120);
    std::string bytes(size, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(generator() & 0xFF);
    }
    return bytes;
}

const std::string general = record_bytes(1120, "GENERAL", 0, "mail/general");
const std::string squish = record_bytes(1120, "SQUISH", 0x82, "mail/squish");
const std::string long_path(700, 'p');

// OnlyLettersFold uses signs that differ by 0x20 just as letter cases do: [ is 0x5B and { is 0x7B.
// The first record's length is the step for the whole file: with 200, records are read at 0, 200
// and 400, and the 9999 in the second is ignored. Later records need 1120 bytes from their start,
// so 1119 are too few, while the first may be cut short. Length 0 allows no step, so the search
// ends after one record. A path of 1070 characters leaves no room for its NUL and counts as empty.
INSTANTIATE_TEST_SUITE_P(
    Cases, AreaLookupCases,
    ::testing::Values(
        LookupCase{"FirstRecord", general + squish, "GENERAL", "mail/general", 0},
        LookupCase{"SecondRecord", general + squish, "SQUISH", "mail/squish", 0x82},
        LookupCase{"TagInEitherCase", general + squish, "sQuIsH", "mail/squish", 0x82},
        LookupCase{"OnlyLettersFold", record_bytes(1120, "A[@", 0, "x"), "a{`", "", 0},
        LookupCase{"TagMustMatchWhole", general, "GENERA", "", 0},
        LookupCase{"LongerTagDoesNotMatch", general, "GENERALS", "", 0},
        LookupCase{"NoSuchTag", general + squish, "OTHER", "", 0},
        LookupCase{"FirstRecordOfAShortFile", record_bytes(1120, "GENERAL", 2, "g", 60), "general",
                   "g", 2},
        LookupCase{"FirstRecordCutInItsPath", record_bytes(1120, "GENERAL", 0, "gen", 52),
                   "GENERAL", "ge", 0},
        LookupCase{"LaterRecordNeedsAWholeBlock", general + squish.substr(0, area_block_size - 1),
                   "SQUISH", "", 0},
        LookupCase{"RecordLengthIsTheFirstRecordsOnly",
                   record_bytes(200, "ONE", 0, "one", 200) +
                       record_bytes(9999, "TWO", 0, "two", 200) +
                       record_bytes(0, "THREE", 0, "three", 1120),
                   "THREE", "three", 0},
        LookupCase{
            "ShortRecordsNeedAWholeBlockEach",
            record_bytes(200, "ONE", 0, "one", 200) + record_bytes(200, "TWO", 0, "two", 1119),
            "TWO", "", 0},
        LookupCase{"RecordLengthZeroEndsTheSearch", record_bytes(0, "ONE", 0, "one") + squish,
                   "SQUISH", "", 0},
        LookupCase{"RecordLengthZeroStillFindsTheFirst", record_bytes(0, "ONE", 0, "one"), "one",
                   "one", 0},
        LookupCase{"MatchWithEmptyPath", record_bytes(1120, "GENERAL", 0, "") + general, "GENERAL",
                   "", 0},
        LookupCase{"FirstMatchWins", general + record_bytes(1120, "GENERAL", 0, "other"), "GENERAL",
                   "mail/general", 0},
        LookupCase{"LongPathKeptWhole", record_bytes(1120, "LONG", 0, long_path), "LONG", long_path,
                   0},
        LookupCase{"PathWithoutItsEnd", record_bytes(1120, "X", 0, std::string(1070, 'p')), "X", "",
                   0},
        LookupCase{"EmptyFile", "", "GENERAL", "", 0},
        LookupCase{"RandomFile", random_bytes(50000), "GENERAL", "", 0}),
    [](const ::testing::TestParamInfo<LookupCase>& info) { return info.param.name; });

TEST(AreaLookup, MissingFileCannotBeOpened) {
    TempDir dir;
    AreaLookup found;
    EXPECT_EQ(find_area(dir.file("AREA.DAT"), "GENERAL", found), LookupResult::cannot_open);
    EXPECT_EQ(found.area_path, "");
}

// A failed read is not reported as cannot_open: the record counts as zeros, so no tag matches and
// the search ends. The fault count shows that the planned failure really happened.
TEST(AreaLookup, FailedFirstReadExaminesAZeroRecord) {
    TempDir dir;
    write_file(dir.file("AREA.DAT"), general + squish);
    FaultPlatform faults;
    faults.plan({Call::read_file, 1, Fault::error});
    AreaLookup found;
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), "GENERAL", found), LookupResult::searched);
    EXPECT_EQ(found.area_path, "");
    EXPECT_EQ(faults.faults(), 1u);
}

TEST(AreaLookup, ShortFirstReadStillExaminesWhatCame) {
    TempDir dir;
    write_file(dir.file("AREA.DAT"), general + squish);
    FaultPlatform faults;
    faults.plan({Call::read_file, 1, Fault::short_transfer});
    AreaLookup found;
    ASSERT_EQ(find_area(dir.file("AREA.DAT"), "GENERAL", found), LookupResult::searched);
    EXPECT_EQ(found.area_path, "mail/general");
}

// A seek that fails would leave the next read at some other record's bytes.
TEST(AreaLookup, FailedSeekEndsTheSearch) {
    TempDir dir;
    // The records start at 0, 100 and 1120. Reading the first block leaves the file position at
    // 1120, where the wrong TWO stands, so the seek to 100 is what leads to the right one. If its
    // failure were ignored, the next read would give wrong.
    write_file(dir.file("AREA.DAT"), record_bytes(100, "ONE", 0, "one", 100) +
                                         record_bytes(100, "TWO", 0, "two", 1020) +
                                         record_bytes(100, "TWO", 0, "wrong", 1120));
    {
        AreaLookup found;
        find_area(dir.file("AREA.DAT"), "TWO", found);
        EXPECT_EQ(found.area_path, "two");
    }
    FaultPlatform faults;
    faults.plan({Call::seek_file, 1, Fault::error});
    AreaLookup found;
    find_area(dir.file("AREA.DAT"), "TWO", found);
    EXPECT_EQ(found.area_path, "");
    EXPECT_EQ(faults.faults(), 1u);
}

TEST(AreaLookup, ClosesTheFile) {
    TempDir dir;
    write_file(dir.file("AREA.DAT"), general + squish);
    FaultPlatform faults;
    AreaLookup found;
    find_area(dir.file("AREA.DAT"), "SQUISH", found);
    EXPECT_EQ(faults.calls(Call::open_file), 1u);
    EXPECT_EQ(faults.calls(Call::close_file), 1u);
}

TEST(AreaFileWriter, AppendsRecordsTheLookupFinds) {
    TempDir dir;
    const std::string file = dir.file("AREA.DAT");
    ASSERT_TRUE(append_area_record(file, "GENERAL", 0, "mail/general"));
    ASSERT_TRUE(append_area_record(file, "SQUISH", 0x82, "mail/squish"));
    const std::string bytes = read_file(file);
    ASSERT_EQ(bytes.size(), 2 * area_block_size);
    // record_bytes puts a j in byte 0, while the writer leaves unused bytes zero, so that byte is
    // replaced before the comparison.
    EXPECT_EQ(bytes.substr(0, area_block_size),
              record_bytes(1120, "GENERAL", 0, "mail/general").replace(0, 1, 1, '\0'));

    AreaLookup found;
    find_area(file, "squish", found);
    EXPECT_EQ(found.area_path, "mail/squish");
    EXPECT_EQ(found.storage_type, 0x82);
}

// The tag field has 40 bytes and the path field 1070, NUL included, so 39 and 1069 characters are
// the most that fit. An empty path is refused as well, since a lookup could not tell it from a
// missing area. A refused call must not create the file.
TEST(AreaFileWriter, RefusesWhatDoesNotFitWhole) {
    TempDir dir;
    const std::string file = dir.file("AREA.DAT");
    EXPECT_FALSE(append_area_record(file, "GENERAL", 0, ""));
    EXPECT_FALSE(append_area_record(file, "GENERAL", 0, std::string(1070, 'p')));
    EXPECT_FALSE(append_area_record(file, std::string(40, 't'), 0, "p"));
    EXPECT_FALSE(path_exists(file));
    EXPECT_TRUE(append_area_record(file, std::string(39, 't'), 0, std::string(1069, 'p')));
    AreaRecord record = decode_area_record(ConstAreaBlock(
        reinterpret_cast<const std::uint8_t*>(read_file(file).data()), area_block_size));
    EXPECT_EQ(std::string(record.area_path), std::string(1069, 'p'));
}

TEST(AreaFileWriter, FailedWriteLeavesNoPartOfARecord) {
    TempDir dir;
    const std::string file = dir.file("AREA.DAT");
    ASSERT_TRUE(append_area_record(file, "GENERAL", 0, "general"));
    // A new FaultPlatform for each fault starts the counting afresh, so the first write of each
    // attempt fails. The file must stay one block long, since a partial record would shift those
    // appended after it.
    for (const Fault fault : {Fault::error, Fault::short_transfer, Fault::disk_full}) {
        FaultPlatform faults;
        faults.plan({Call::write_file, 1, fault});
        EXPECT_FALSE(append_area_record(file, "SQUISH", 2, "squish"));
        EXPECT_EQ(faults.faults(), 1u);
        EXPECT_EQ(read_file(file).size(), area_block_size);
    }
    FaultPlatform faults;
    faults.plan({Call::open_file, 1, Fault::error});
    EXPECT_FALSE(append_area_record(file, "SQUISH", 2, "squish"));
}

}  // namespace
}  // namespace msgbase
