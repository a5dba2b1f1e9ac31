// A host directory as anspost finds it, built once and copied afresh for every run: the area
// definition file AREA.DAT naming the *.MSG area MAIL (./mail) and the Squish area SQUISH
// (./squish), the questionnaire answers.txt, and three messages in each area. The Squish base
// may also hold free frames left by killed messages: one that the questionnaire fits into, or
// several apart from each other (between six messages) that the next three posts fill from
// the middle of the free chain and from its tail.
#pragma once

#include <cstdint>
#include <ostream>
#include <string>

#include "tests/support/temp_dir.h"

namespace msgbase::testing {

struct Storage {
    const char* tag;
    std::uint16_t type;
    const char* path;  // relative to the host directory
};

inline void PrintTo(const Storage& storage, std::ostream* out) {
    *out << storage.tag;
}

inline constexpr Storage msg_storage{"MAIL", 0, "mail"};
inline constexpr Storage squish_storage{"SQUISH", 0x02, "squish"};

inline constexpr const char* questionnaire_file = "answers.txt";
extern const std::string questionnaire;

struct PostRun {
    int status;
    std::string out;
    std::string err;
};

// One anspost run in-process, with the host directory as the working directory:
// /m<tag> /v<file>, the area definition file found by its default name.
PostRun post_questionnaire(const std::string& host, const Storage& storage,
                           const std::string& file);

// A questionnaire of its own for each marker: "\r\nCaller <marker>\t..." and a few answers.
std::string questionnaire_with(const std::string& marker);

// The marker of questionnaire_with as a message of that storage type reads back, or "" when
// the text is no whole questionnaire.
std::string marker_in(std::uint16_t type, const std::string& text);

// Writes the area definition file naming both areas into the directory.
void write_area_file(const std::string& host);

enum class FreeFrame { none, one, several };
// The free frames of FreeFrame::several, each big enough for one questionnaire.
inline constexpr std::size_t several_free_frames = 3;

class HostFixture {
  public:
    explicit HostFixture(FreeFrame free_frame = FreeFrame::one);

    // A fresh copy of the host directory; the copy made before is removed first.
    std::string fresh_run();

  private:
    TempDir dir_;
    std::string template_;
    std::string current_;
    int runs_ = 0;
};

}  // namespace msgbase::testing
