// The message limits of an open Squish area, as its purge applies them.
#include "msgbase/squish/area.h"
#include "msgbase/squish/squish.h"

namespace msgbase {

MessageLimits get_limits(AreaHandle* area) {
    if (area == nullptr || area->id != area_handle_id || area->type != type_squish) {
        return {0, 0};
    }
    const squish::SquishBaseHeader& header = squish::squish_area(area).header;
    return {header.message_limit, header.purge_skip};
}

}  // namespace msgbase
