// The INTL, FMPT and TOPT kludges of a *.MSG message once its reader has folded them into
// the header's addresses: written again they would be doubled by the writer's own.
#pragma once

#include <string>
#include <string_view>

#include "msgbase/records.h"

namespace msgbase::cli {

// The control information without the address kludges that the header's addresses already
// say; unchanged when taking them would change an address.
std::string without_folded_addresses(std::string_view control, const MessageHeader& header);

}  // namespace msgbase::cli
