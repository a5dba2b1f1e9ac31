// Helpers for the Squish tests: a base in a fresh directory, messages posted and read through
// the area's operations, and the stored records read back from the files.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "msgbase/squish/checker.h"
#include "msgbase/squish/formats.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {

// The stored records of a Squish base, their codecs and the checker.
using namespace msgbase::squish;

// The checker finds nothing wrong with the base.
#define EXPECT_BASE_WHOLE(path) \
    EXPECT_EQ(::msgbase::testing::problems_of(path), std::vector<std::string>{})

std::vector<std::string> problems_of(const std::string& base);

MessageHeader make_header(const std::string& to, const std::string& subject = "Subject",
                          const std::string& from = "Caller");

struct Posting {
    std::string to = "Sysop";
    std::string text = "text";
    std::string control;             // passed with its length + 1, so stored with its NUL
    std::uint32_t total_length = 0;  // 0: the text's length
};

// Creates a message through the area's table: open_create with number 0, one write,
// close. 0 when every step succeeded.
int add_posting(AreaHandle* area, const Posting& posting);
int add_message(AreaHandle* area, const std::string& text, const std::string& to = "Sysop");
// Replaces message `number` with one write of header and text.
int replace_message(AreaHandle* area, std::uint32_t number, const std::string& text,
                    const std::string& to = "Sysop");

// The posting tool's sequence on the base at path: open_or_create, lock_area (a refused lock
// is passed over), open_create 0, write with header, text and control 0x01, close_message,
// unlock_area, close_area. 0 when every step that counts succeeded.
int post_like_tool(const std::string& path, const std::string& text,
                   const std::string& to = "Sysop");

// The whole text and the to_name of message `number`, through open_read and read_message.
std::string text_of(AreaHandle* area, std::uint32_t number);
std::string to_name_of(AreaHandle* area, std::uint32_t number);
// The texts of all messages, in number order.
std::vector<std::string> texts_of(AreaHandle* area);
std::vector<std::string> texts_at(const std::string& path);

// Stored records, read back from the files.
SquishBaseHeader file_header(const std::string& path);
SquishFrameHeader file_frame(const std::string& path, std::uint32_t offset);
std::vector<SquishIndexEntry> file_index(const std::string& path);
void patch_bytes(const std::string& file, std::size_t offset, const std::string& bytes);
void patch_u32(const std::string& file, std::size_t offset, std::uint32_t value);
void patch_u16(const std::string& file, std::size_t offset, std::uint16_t value);

// True when a descriptor of its own, opened with the real calls, can take the byte lock of
// the base at path: nobody holds it. Leaves no lock behind.
bool byte_lock_free(const std::string& path);

// Opens the library with locks in force, and gives each test a base path "<dir>/mail".
class SquishTest : public ::testing::Test {
  protected:
    void SetUp() override;

    AreaHandle* open(std::uint16_t mode = area_open_or_create);
    std::string sqd() const { return base + ".sqd"; }
    std::string sqi() const { return base + ".sqi"; }

    TempDir dir;
    std::string base = dir.file("mail");
};

}  // namespace msgbase::testing
