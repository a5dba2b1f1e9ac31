// Writes a demo area definition file (a *.MSG area GENERAL and a Squish area SQUISH) and a
// sample questionnaire into the directory given, for anspost to post from there.
#include <iostream>
#include <string>
#include <string_view>

#include "msgbase/area_file.h"
#include "msgbase/msgbase.h"
#include "support/files.h"
#include "support/platform.h"

namespace {

// The text has the layout sender_from_text expects: two bytes of line end, then the name up to the
// tab, so a posting without /f comes from "Jane Doe".
constexpr std::string_view questionnaire =
    "\r\n"
    "Jane Doe\tnew caller\r\n"
    "City: Springfield\r\n"
    "How did you find this board? A friend gave me the number.\r\n"
    "Modem: 14400 baud\r\n"
    "Interests: the FidoNet echoes and the file areas\r\n";

bool write_whole_file(const std::string& path, std::string_view bytes) {
    const msgbase::Platform& os = msgbase::platform();
    const int handle = os.open_file(
        path.c_str(), msgbase::file_write | msgbase::file_create | msgbase::file_truncate);
    if (handle < 0) {
        return false;
    }
    // A short write counts as a failure, since the file would lack its end.
    const bool written = os.write_file(handle, bytes.data(), bytes.size()) ==
                         static_cast<std::int64_t>(bytes.size());
    // close_file stands first so that the handle is closed even after a failed write; a failed
    // close also makes the result false.
    return os.close_file(handle) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::cerr << "usage: anspost_demo_setup DIRECTORY\n";
        return 1;
    }
    std::string directory = argv[1];
    // The file names below are joined on directly, so the directory must end in a separator.
    msgbase::add_trailing(directory, msgbase::path_separator);
    const std::string area_file = directory + "AREA.DAT";
    const std::string questionnaire_file = directory + "QUESTION.TXT";

    // The records are appended, so an area file from an earlier run has to go first. The result is
    // not looked at because on a first run there is nothing to remove.
    msgbase::platform().remove_file(area_file.c_str());
    // The second record is tried only when the first was written. Both area paths begin with the
    // directory as it was given, so a relative one stays relative.
    if (!msgbase::append_area_record(area_file, "GENERAL", 0, directory + "general") ||
        !msgbase::append_area_record(area_file, "SQUISH", msgbase::type_squish,
                                     directory + "squish")) {
        std::cerr << "anspost_demo_setup: cannot write " << area_file << '\n';
        return 1;
    }
    if (!write_whole_file(questionnaire_file, questionnaire)) {
        std::cerr << "anspost_demo_setup: cannot write " << questionnaire_file << '\n';
        return 1;
    }
    std::cout << "wrote " << area_file << " (GENERAL: *.MSG area " << directory
              << "general; SQUISH: Squish base " << directory << "squish)\n"
              << "wrote " << questionnaire_file << '\n';
    return 0;
}
