/*
 * Builds a template host directory by posting real messages through anspost, then hands out copies
 * of it, so that each run starts from the same mail. HostFixture builds the template once in its
 * constructor and fresh_run copies it whole. Posts go through post_questionnaire, which moves the
 * process into the host directory, because the area paths and the questionnaire name are relative
 * to it. Free Squish frames come from posting extra messages and killing them after the last post.
 * questionnaire_with and marker_in are a pair: one puts a marker into a text, the other takes it
 * back only from an unchanged text.
 */
#include "tests/reliability/host_fixture.h"

#include <unistd.h>

#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <vector>

#include "msgbase/msgbase.h"
#include "tests/reliability/mail_snapshot.h"
#include "msgbase/area_file.h"
#include "tool/run.h"

namespace msgbase::testing {

namespace {

// A questionnaire of over 1 KB, as a board's new-user form gives it.
std::string long_questionnaire() {
    std::string text = "\r\nJane Doe\tnew caller\r\n";
    const char* questions[] = {"City",
                               "Modem",
                               "Heard of the board from",
                               "Interests",
                               "Computer",
                               "Other boards called",
                               "Agrees to the rules"};
    // Four rounds of seven questions give 28 answer lines, 1855 bytes with the heading.
    for (int round = 0; round < 4; ++round) {
        for (const char* question : questions) {
            text += std::string(question) + " (" + std::to_string(round + 1) +
                    "): an answer of a few words, typed at the prompt\r\n";
        }
    }
    return text;
}

}  // namespace

const std::string questionnaire = long_questionnaire();

// The marker goes in twice, so the length is 64 bytes plus two for each character of it: 66 bytes
// for "s", 144 for forty characters.
std::string questionnaire_with(const std::string& marker) {
    return "\r\nCaller " + marker + "\tanswers\r\nCity: Springfield\r\nMarker: <" + marker +
           ">\r\nModem: 28800\r\n";
}

std::string marker_in(std::uint16_t type, const std::string& text) {
    const std::string start = "Marker: <";
    const std::size_t at = text.find(start);
    const std::size_t end = text.find('>', at);
    if (at == std::string::npos || end == std::string::npos) {
        return "";
    }
    // The marker ends at the first '>' after the start, so a marker must not hold that character
    // itself.
    const std::string marker = text.substr(at + start.size(), end - at - start.size());
    // Building the whole text again from the marker and comparing it catches a cut or altered
    // message even when its marker line survived.
    return text == readable_text(type, questionnaire_with(marker)) ? marker : "";
}

PostRun post_questionnaire(const std::string& host, const Storage& storage,
                           const std::string& file) {
    // The working directory belongs to the whole process and stays at host after the call, so a
    // relative host would be looked up inside it the next time.
    if (::chdir(host.c_str()) != 0) {
        throw std::runtime_error("cannot enter " + host);
    }
    std::ostringstream out;
    std::ostringstream err;
    const int status = run_anspost({std::string("/m") + storage.tag, "/v" + file}, out, err);
    return {status, out.str(), err.str()};
}

void write_area_file(const std::string& host) {
    for (const Storage& storage : {msg_storage, squish_storage}) {
        if (!append_area_record(host + "/AREA.DAT", storage.tag, storage.type, storage.path)) {
            throw std::runtime_error("cannot write the area definition file");
        }
    }
}

namespace {

void post_or_throw(const std::string& host, const Storage& storage, const std::string& text) {
    // The file lies in the host directory because the post looks for it there; it is removed
    // afterwards so that no copy of the template carries it.
    write_file(host + "/fixture.txt", text);
    if (post_questionnaire(host, storage, "fixture.txt").status != 0) {
        throw std::runtime_error(std::string("cannot post into ") + storage.tag);
    }
    std::filesystem::remove(host + "/fixture.txt");
}

// Squish messages between messages that stay, killed again so that the free chain runs
// small, big, small, big, big (no two of them side by side in the file). A questionnaire
// with a marker of up to 40 characters fits the big frames and none of the small ones.
void build_several_free_frames(const std::string& host) {
    const std::string small = questionnaire_with("s");
    const std::string big = questionnaire_with(std::string(40, 'b'));
    // The messages to be killed are posted as numbers 2, 4, 6, 8 and 10, each between two that
    // stay.
    for (const std::string& text :
         {questionnaire_with("first"), small, questionnaire_with("second"), big,
          questionnaire_with("third"), small, questionnaire_with("fourth"), big,
          questionnaire_with("fifth"), big, questionnaire_with("sixth")}) {
        post_or_throw(host, squish_storage, text);
    }
    const std::string base = host + "/" + squish_storage.path;
    AreaHandle* area = open_area(base.c_str(), area_open_existing, squish_storage.type);
    bool killed = area != nullptr;
    // Each kill moves the later numbers down by one, so posted message 4 is number 3 by its turn,
    // 6 is 4, 8 is 5 and 10 is 6.
    for (const std::uint32_t number : {2u, 3u, 4u, 5u, 6u}) {
        killed = killed && area->ops->kill_message(area, number) == 0;
    }
    if (area == nullptr || area->ops->close_area(area) != 0 || !killed) {
        throw std::runtime_error("cannot free frames in the Squish base");
    }
}

// Three messages in each area; for a free frame the Squish base gets a fourth, longer one
// second, killed again.
void build_host(const std::string& host, FreeFrame free_frame) {
    std::filesystem::create_directory(host);
    write_area_file(host);
    write_file(host + "/" + questionnaire_file, questionnaire);
    const std::vector<std::string> texts = {
        questionnaire_with("first"), questionnaire_with("second"), questionnaire_with("third")};
    for (const std::string& text : texts) {
        post_or_throw(host, msg_storage, text);
    }
    if (free_frame == FreeFrame::several) {
        build_several_free_frames(host);
        return;
    }
    post_or_throw(host, squish_storage, texts[0]);
    if (free_frame == FreeFrame::one) {
        // The marker alone is 200 bytes longer than the questionnaire, so the frame left behind
        // has room for it.
        post_or_throw(host, squish_storage,
                      questionnaire_with(std::string(questionnaire.size() + 200, 'x')));
    }
    post_or_throw(host, squish_storage, texts[1]);
    post_or_throw(host, squish_storage, texts[2]);
    if (free_frame == FreeFrame::none) {
        return;
    }
    const std::string base = host + "/" + squish_storage.path;
    AreaHandle* area = open_area(base.c_str(), area_open_existing, squish_storage.type);
    // Number 2 is the long message. It is killed only now, since a post made after the kill could
    // take the free frame.
    if (area == nullptr || area->ops->kill_message(area, 2) != 0 ||
        area->ops->close_area(area) != 0) {
        throw std::runtime_error("cannot free a frame in the Squish base");
    }
}

}  // namespace

HostFixture::HostFixture(FreeFrame free_frame) : template_(dir_.file("template")) {
    build_host(template_, free_frame);
}

std::string HostFixture::fresh_run() {
    if (!current_.empty()) {
        std::filesystem::remove_all(current_);
    }
    // The counter gives each copy a new name; the returned path holds until the next call removes
    // that copy.
    current_ = dir_.file("run" + std::to_string(++runs_));
    std::filesystem::copy(template_, current_, std::filesystem::copy_options::recursive);
    return current_;
}

}  // namespace msgbase::testing
