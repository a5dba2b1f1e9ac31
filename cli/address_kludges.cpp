/*
 * Lets the address kludges in a copy of the control text act on copies of the header's addresses,
 * and returns the shortened copy only if neither address changed.
 */
#include "cli/address_kludges.h"

#include "msgbase/control.h"

namespace msgbase::cli {

namespace {

bool same(const NetAddress& a, const NetAddress& b) {
    return a.zone == b.zone && a.net == b.net && a.node == b.node && a.point == b.point;
}

}  // namespace

std::string without_folded_addresses(std::string_view control, const MessageHeader& header) {
    std::string folded(control);
    NetAddress origin = header.origin;
    NetAddress destination = header.destination;
    kludges_to_addresses(folded.data(), origin, destination);
    // The call works on the raw buffer, so the string's length is set again from its first NUL.
    folded.resize(std::char_traits<char>::length(folded.c_str()));
    if (!same(origin, header.origin) || !same(destination, header.destination)) {
        return std::string(control);
    }
    return folded;
}

}  // namespace msgbase::cli
