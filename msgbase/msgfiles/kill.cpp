// kill_message: deletes a message file and keeps the high-water mark below it.
#include <new>

#include "msgbase/msgfiles/state.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

int kill_message(AreaHandle* area, std::uint32_t number) try {
    if (check_area_handle(area) != 0 || refused_read_only(*area)) {
        return -1;
    }
    MsgAreaState& state = state_of(area);
    if (!is_listed(state, number) ||
        platform().remove_file(message_path(state, number).c_str()) != 0) {
        set_last_error(error_no_entry);
        return -1;
    }
    // Gone for good only once the directory says so: a power cut would bring the file back.
    if (platform().commit_directory(state.directory.c_str()) != 0) {
        set_last_error(error_file);
        return -1;
    }
    remove_number(*area, static_cast<std::uint16_t>(number));
    // The mark never names a deleted message.
    const std::uint32_t mark = get_high_water(area);
    if (mark != 0xFFFFFFFF && mark != 0 && mark >= number) {
        set_high_water(area, number - 1);
    }
    set_last_error(error_none);
    return 0;
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return -1;
}

}  // namespace msgbase::msgfiles
