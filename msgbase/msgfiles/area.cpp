// *.MSG storage is not built yet: its areas are refused as missing.
#include "msgbase/driver.h"

namespace msgbase {

AreaHandle* open_msg_area(const char*, std::uint16_t, std::uint16_t) {
    set_last_error(error_no_entry);
    return nullptr;
}

int validate_msg_area(const char*) {
    return 0;
}

}  // namespace msgbase
