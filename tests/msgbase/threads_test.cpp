// Threads: each keeps its own last_error; areas used by different threads at once, and the
// same files opened as two areas by two threads, behave as they would in two processes.
#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "msgbase/dates.h"
#include "msgbase/msgbase.h"
#include "tests/support/temp_dir.h"

namespace msgbase {
namespace {

using testing::TempDir;

// Byte locks between writers are taken once open_interface has found them available.
class Threads : public ::testing::Test {
  protected:
    void SetUp() override {
        InterfaceSettings settings{};
        settings.default_zone = 1;
        open_interface(settings);
    }
};

constexpr std::uint16_t storages[] = {0, type_squish};

std::string storage_name(std::uint16_t type) {
    return type == type_squish ? "squish" : "msg";
}

// Posts `count` messages whose texts are `label` and their index, each between lock_area and
// unlock_area; gives the first failure's last_error, or error_none.
std::uint16_t post_messages(const std::string& path, std::uint16_t type, const std::string& label,
                            int count) {
    AreaHandle* area = open_area(path.c_str(), area_open_or_create, type);
    if (area == nullptr) {
        return last_error();
    }
    std::uint16_t failure = error_none;
    for (int i = 0; i < count && failure == error_none; ++i) {
        const std::string text = label + " " + std::to_string(i);
        MessageHeader header{};
        std::snprintf(header.subject, sizeof header.subject, "%s", text.c_str());
        const auto length = static_cast<std::uint32_t>(text.size());
        // As anspost does: a lock another writer holds is not waited for here; the write road
        // of an unlocked area takes it for each step.
        const bool locked = area->ops->lock_area(area) == 0;
        MessageHandle* message = area->ops->open_message(area, open_create, 0);
        if (message == nullptr ||
            area->ops->write_message(message, 0, &header, text.data(), length, length, 0,
                                     nullptr) != 0 ||
            area->ops->close_message(message) != 0) {
            failure = last_error();
        }
        if (locked && area->ops->unlock_area(area) != 0 && failure == error_none) {
            failure = last_error();
        }
    }
    if (area->ops->close_area(area) != 0 && failure == error_none) {
        failure = last_error();
    }
    return failure;
}

// The texts of every message of the area, by stepping through it (a *.MSG first read needs
// room for 512 bytes to deliver text).
std::vector<std::string> texts_of(const std::string& path, std::uint16_t type) {
    std::vector<std::string> texts;
    AreaHandle* area = open_area(path.c_str(), area_read_only, type);
    if (area == nullptr) {
        return texts;
    }
    while (MessageHandle* message = area->ops->open_message(area, open_read, msg_next)) {
        char text[1024] = {};
        char control[64] = {};
        const std::int32_t got = area->ops->read_message(message, nullptr, 0, sizeof text - 1, text,
                                                         sizeof control - 1, control);
        texts.emplace_back(text, got > 0 ? static_cast<std::size_t>(got) : 0);
        area->ops->close_message(message);
    }
    area->ops->close_area(area);
    return texts;
}

TEST_F(Threads, LastErrorIsEachThreadsOwn) {
    TempDir dir;
    ASSERT_EQ(open_area(dir.file("missing").c_str(), area_open_existing, type_squish), nullptr);
    ASSERT_EQ(last_error(), error_no_entry);
    const int os_error = last_os_error();

    std::uint16_t fresh_error = 0xFFFF;
    int fresh_os_error = -1;
    std::uint16_t own_error = 0xFFFF;
    std::thread other([&] {
        fresh_error = last_error();
        fresh_os_error = last_os_error();
        check_area_handle(nullptr);
        own_error = last_error();
    });
    other.join();

    EXPECT_EQ(fresh_error, error_none);
    EXPECT_EQ(fresh_os_error, 0);
    EXPECT_EQ(own_error, error_bad_handle);
    EXPECT_EQ(last_error(), error_no_entry);
    EXPECT_EQ(last_os_error(), os_error);
}

TEST_F(Threads, EachThreadItsOwnAreaAtOnce) {
    TempDir dir;
    constexpr int posts = 40;
    std::vector<std::string> paths;
    std::vector<std::uint16_t> types;
    for (int i = 0; i < 4; ++i) {
        types.push_back(storages[i % 2]);
        paths.push_back(dir.file(storage_name(types.back()) + std::to_string(i)));
    }
    std::vector<std::uint16_t> failures(paths.size(), error_none);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < paths.size(); ++i) {
        threads.emplace_back([&, i] {
            failures[i] = post_messages(paths[i], types[i], "area" + std::to_string(i), posts);
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }

    for (std::size_t i = 0; i < paths.size(); ++i) {
        SCOPED_TRACE(paths[i]);
        EXPECT_EQ(failures[i], error_none);
        const std::vector<std::string> texts = texts_of(paths[i], types[i]);
        ASSERT_EQ(texts.size(), static_cast<std::size_t>(posts));
        for (int n = 0; n < posts; ++n) {
            EXPECT_EQ(texts[static_cast<std::size_t>(n)],
                      "area" + std::to_string(i) + " " + std::to_string(n));
        }
    }
}

// A large *.MSG directory is listed with its names looked up on threads of the library's
// own; two threads opening it at once both count every message, and their look-ups do not
// race with each other or with the listing.
TEST_F(Threads, ALargeDirectoryListedFromTwoThreadsAtOnce) {
    TempDir dir;
    constexpr std::uint32_t files = 2600;
    for (std::uint32_t number = 1; number <= files; ++number) {
        std::FILE* file = std::fopen(dir.file(std::to_string(number) + ".msg").c_str(), "wb");
        ASSERT_NE(file, nullptr);
        const std::string header(number % 4 == 0 ? 100 : 200, 'x');  // each fourth too short
        std::fwrite(header.data(), 1, header.size(), file);
        std::fclose(file);
    }
    std::vector<std::uint32_t> counts(2, 0);
    std::vector<std::thread> threads;
    for (std::size_t i = 0; i < counts.size(); ++i) {
        threads.emplace_back([&, i] {
            AreaHandle* area = open_area(dir.path().c_str(), area_read_only, 0);
            if (area != nullptr) {
                counts[i] = area->message_count;
                area->ops->close_area(area);
            }
        });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(counts, std::vector<std::uint32_t>(2, files - files / 4));
}

TEST_F(Threads, DateConversionsFromThreadsAtOnceAgree) {
    constexpr DosStamp stamp = {static_cast<std::uint16_t>(22 | 12 << 5 | 46 << 9),
                                static_cast<std::uint16_t>(7 | 30 << 5 | 14 << 11)};
    std::vector<std::tm> converted(4);
    std::vector<std::thread> threads;
    for (auto& time : converted) {
        threads.emplace_back([&time, stamp] { stamp_to_tm(stamp, time); });
    }
    for (auto& thread : threads) {
        thread.join();
    }
    std::tm alone{};
    stamp_to_tm(stamp, alone);
    for (const std::tm& time : converted) {
        EXPECT_EQ(time.tm_year, 126);
        EXPECT_EQ(time.tm_mday, 22);
        EXPECT_EQ(time.tm_min, 30);
        EXPECT_EQ(time.tm_isdst, alone.tm_isdst);
    }
}

class SharedAreaThreads : public Threads, public ::testing::WithParamInterface<std::uint16_t> {};

TEST_P(SharedAreaThreads, TwoThreadsPostingIntoOneAreaLoseNothing) {
    TempDir dir;
    const std::string path = dir.file("shared");
    constexpr int posts = 60;
    std::uint16_t failures[2] = {error_none, error_none};
    std::thread first([&] { failures[0] = post_messages(path, GetParam(), "first", posts); });
    std::thread second([&] { failures[1] = post_messages(path, GetParam(), "second", posts); });
    first.join();
    second.join();

    EXPECT_EQ(failures[0], error_none);
    EXPECT_EQ(failures[1], error_none);
    const std::vector<std::string> texts = texts_of(path, GetParam());
    const std::set<std::string> distinct(texts.begin(), texts.end());
    EXPECT_EQ(texts.size(), 2u * posts);
    EXPECT_EQ(distinct.size(), 2u * posts);
    for (int n = 0; n < posts; ++n) {
        EXPECT_TRUE(distinct.count("first " + std::to_string(n))) << n;
        EXPECT_TRUE(distinct.count("second " + std::to_string(n))) << n;
    }
}

INSTANTIATE_TEST_SUITE_P(BothStorages, SharedAreaThreads, ::testing::ValuesIn(storages),
                         [](const auto& info) { return storage_name(info.param); });

}  // namespace
}  // namespace msgbase
