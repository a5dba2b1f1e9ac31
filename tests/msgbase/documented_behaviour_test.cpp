// What the reference pages promise where the two storages differ or a caller may be
// surprised: each case is run on a *.MSG area and on a Squish base, beside what each gives.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"

namespace msgbase::testing {
namespace {

constexpr std::uint16_t type_msg = 0;

// An area of one storage in a fresh directory, written and read through its table.
class Storage {
  public:
    explicit Storage(std::uint16_t type) : type_(type) {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
        path_ = type & type_squish ? dir_.file("base") : dir_.file("area");
        area_ = open_area(path_.c_str(), area_open_or_create, type);
    }
    ~Storage() {
        if (area_ != nullptr) {
            area_->ops->close_area(area_);
        }
    }
    Storage(const Storage&) = delete;
    Storage& operator=(const Storage&) = delete;

    AreaHandle* area() const { return area_; }
    const AreaOps& ops() const { return *area_->ops; }

    // Posts one message: open_create 0, one write of header, text and control, close.
    void post(const std::string& text, std::uint32_t total_length, const std::string& control) {
        MessageHeader header{};
        std::strcpy(header.to_name, "Sysop");
        std::strcpy(header.from_name, "Caller");
        header.origin.zone = header.destination.zone = 1;
        MessageHandle* message = ops().open_message(area_, open_create, 0);
        ASSERT_NE(message, nullptr);
        const auto control_length =
            control.empty() ? 0u : static_cast<std::uint32_t>(control.size() + 1);
        ASSERT_EQ(ops().write_message(message, 0, &header, text.data(),
                                      static_cast<std::uint32_t>(text.size()), total_length,
                                      control_length, control.empty() ? nullptr : control.c_str()),
                  0);
        ASSERT_EQ(ops().close_message(message), 0);
    }
    void post(const std::string& text) {
        post(text, static_cast<std::uint32_t>(text.size()), "\x01MSGID: 1:2/3 4");
    }

    MessageHandle* open_highest() const {
        return ops().open_message(area_, open_read, area_->highest_number);
    }

    // The whole text of the highest message, read through a buffer of its exact length after
    // a header-only first read.
    std::string whole_text() const {
        MessageHandle* message = open_highest();
        EXPECT_NE(message, nullptr);
        if (message == nullptr) {
            return {};
        }
        MessageHeader header{};
        EXPECT_EQ(ops().read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
        std::vector<char> text(ops().get_text_length(message) + 1);
        std::string whole;
        for (;;) {
            const auto offset = static_cast<std::uint32_t>(whole.size());
            const std::int32_t got = ops().read_message(message, nullptr, offset,
                                                        static_cast<std::uint32_t>(text.size() - 1),
                                                        text.data(), 0, nullptr);
            if (got <= 0) {
                break;
            }
            whole.append(text.data(), static_cast<std::size_t>(got));
        }
        EXPECT_EQ(ops().close_message(message), 0);
        return whole;
    }

  private:
    TempDir dir_;
    std::uint16_t type_;
    std::string path_;
    AreaHandle* area_ = nullptr;
};

std::string storage_name(const ::testing::TestParamInfo<std::uint16_t>& info) {
    return info.param & type_squish ? "Squish" : "Msg";
}

class Documented : public ::testing::TestWithParam<std::uint16_t> {
  protected:
    bool squish() const { return (GetParam() & type_squish) != 0; }
};

INSTANTIATE_TEST_SUITE_P(BothStorages, Documented, ::testing::Values(type_msg, type_squish),
                         storage_name);

// The first read of a *.MSG message into a text buffer under 512 bytes gives no text and no
// error (the control information is split off into the handle); Squish gives the text.
TEST_P(Documented, AFirstReadIntoASmallBuffer) {
    struct Case {
        std::uint32_t room;
        std::int32_t msg_first, squish_first;
    };
    for (const Case c : {Case{100, 0, 5}, Case{511, 0, 5}, Case{512, 5, 5}}) {
        SCOPED_TRACE(c.room);
        Storage storage(GetParam());
        ASSERT_NE(storage.area(), nullptr);
        storage.post("Hello");
        MessageHandle* message = storage.open_highest();
        ASSERT_NE(message, nullptr);
        std::vector<char> text(c.room, '#');
        set_last_error(error_disk_full);
        const std::int32_t first =
            storage.ops().read_message(message, nullptr, 0, c.room, text.data(), 0, nullptr);
        EXPECT_EQ(first, squish() ? c.squish_first : c.msg_first);
        EXPECT_EQ(last_error(), squish() ? error_disk_full : error_none);
        if (first == 0) {
            EXPECT_EQ(text[0], '#');  // the caller's buffer is left alone
        }
        // The next read from offset 0 gives the text in both.
        EXPECT_EQ(storage.ops().read_message(message, nullptr, 0, c.room, text.data(), 0, nullptr),
                  5);
        EXPECT_EQ(std::string(text.data(), 5), "Hello");
        EXPECT_EQ(storage.ops().close_message(message), 0);
    }
}

// A text buffer given with length 0: *.MSG takes it as none; Squish reads the whole rest of
// the text into it.
TEST_P(Documented, ATextBufferOfLengthZero) {
    Storage storage(GetParam());
    ASSERT_NE(storage.area(), nullptr);
    storage.post("Hello");
    MessageHandle* message = storage.open_highest();
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    ASSERT_EQ(storage.ops().read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
    char text[64];
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(storage.ops().read_message(message, nullptr, 1, 0, text, 0, nullptr),
              squish() ? 4 : 0);
    EXPECT_EQ(std::string(text, 4), squish() ? "ello" : "####");
    EXPECT_EQ(storage.ops().close_message(message), 0);
}

// One write stores a text of any length in both storages; one *.MSG read gives at most
// 65,535 bytes of it, one Squish read the whole.
TEST_P(Documented, OneCallAndTextsOver65535Bytes) {
    Storage storage(GetParam());
    ASSERT_NE(storage.area(), nullptr);
    std::string long_text(70000, 'x');
    long_text.back() = 'y';
    storage.post(long_text, static_cast<std::uint32_t>(long_text.size()), "");
    MessageHandle* message = storage.open_highest();
    ASSERT_NE(message, nullptr);
    MessageHeader header{};
    ASSERT_EQ(storage.ops().read_message(message, &header, 0, 0, nullptr, 0, nullptr), 0);
    EXPECT_EQ(storage.ops().get_text_length(message), 70000u);
    std::vector<char> text(70000);
    EXPECT_EQ(storage.ops().read_message(message, nullptr, 0, 70000, text.data(), 0, nullptr),
              squish() ? 70000 : 65535);
    EXPECT_EQ(storage.ops().get_position(message), squish() ? 70000u : 65535u);
    EXPECT_EQ(storage.ops().close_message(message), 0);
    EXPECT_EQ(storage.whole_text(), long_text);
}

// total_length: Squish reserves that much text and stores no more; *.MSG does not look at it.
TEST_P(Documented, TotalLengthBoundsTheTextOfSquishAlone) {
    struct Case {
        std::string text;
        std::uint32_t total_length;
        std::string msg_stored, squish_stored;
    };
    for (const Case& c :
         {Case{"0123456789", 4, "0123456789", "0123"}, Case{"0123", 4, "0123", "0123"}}) {
        SCOPED_TRACE(c.text);
        Storage storage(GetParam());
        ASSERT_NE(storage.area(), nullptr);
        storage.post(c.text, c.total_length, "");
        EXPECT_EQ(storage.whole_text(), squish() ? c.squish_stored : c.msg_stored);
    }
}

// An append through a created handle: *.MSG adds the text at the end of the file; Squish
// continues it within the room the first write reserved, and drops what does not fit.
TEST_P(Documented, AnAppendThroughACreatedHandle) {
    Storage storage(GetParam());
    ASSERT_NE(storage.area(), nullptr);
    MessageHeader header{};
    std::strcpy(header.to_name, "Sysop");
    header.origin.zone = header.destination.zone = 1;
    MessageHandle* message = storage.ops().open_message(storage.area(), open_create, 0);
    ASSERT_NE(message, nullptr);
    ASSERT_EQ(storage.ops().write_message(message, 0, &header, "abc", 3, 5, 0, nullptr), 0);
    EXPECT_EQ(storage.ops().write_message(message, 1, nullptr, "defgh", 5, 0, 0, nullptr), 0);
    ASSERT_EQ(storage.ops().close_message(message), 0);
    EXPECT_EQ(storage.whole_text(), squish() ? "abcde" : "abcdefgh");
}

// After success *.MSG sets last_error to error_none; Squish leaves it as it was.
TEST_P(Documented, LastErrorAfterSuccess) {
    Storage storage(GetParam());
    ASSERT_NE(storage.area(), nullptr);
    storage.post("Hello");
    const std::uint16_t after = squish() ? error_disk_full : error_none;
    set_last_error(error_disk_full);
    MessageHandle* message = storage.open_highest();
    ASSERT_NE(message, nullptr);
    EXPECT_EQ(last_error(), after) << "open_message";
    set_last_error(error_disk_full);
    char text[600];
    EXPECT_EQ(storage.ops().read_message(message, nullptr, 0, sizeof text, text, 0, nullptr), 5);
    EXPECT_EQ(last_error(), after) << "read_message";
    set_last_error(error_disk_full);
    EXPECT_EQ(storage.ops().get_position(message), 5u);
    EXPECT_EQ(last_error(), after) << "get_position";
    set_last_error(error_disk_full);
    EXPECT_EQ(storage.ops().close_message(message), 0);
    EXPECT_EQ(last_error(), after) << "close_message";
    set_last_error(error_disk_full);
    EXPECT_EQ(storage.ops().number_to_uid(storage.area(), 1), 1u);
    EXPECT_EQ(last_error(), after) << "number_to_uid";
}

// uid_to_number of a uid no message has: 0 in both; *.MSG says error_no_entry, Squish
// reports no failure.
TEST_P(Documented, AUidThatNoMessageHas) {
    Storage storage(GetParam());
    ASSERT_NE(storage.area(), nullptr);
    storage.post("Hello");
    set_last_error(error_disk_full);
    EXPECT_EQ(storage.ops().uid_to_number(storage.area(), 9, uid_exact), 0u);
    EXPECT_EQ(last_error(), squish() ? error_disk_full : error_no_entry);
}

}  // namespace
}  // namespace msgbase::testing
