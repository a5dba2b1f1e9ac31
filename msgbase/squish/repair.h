// The repair of a Squish base: rebuilds the chains, the index and the base header from the
// frames the data file holds, so that the checker finds nothing and every readable message
// frame is a message again. doc/squish-format.md, section 2.2, gives the rules.
#pragma once

#include <functional>
#include <string>

namespace msgbase::squish {

// Receives one line for each change, in the order they are made.
using ChangeSink = std::function<void(const std::string& change)>;

// Repairs the base at path (without extension) under its byte lock, taken with the bounded
// wait and held for the whole run, so writers wait. Reports every change to changes; a base
// that needs none gets no line and no write. With dry_run, reports the same and writes
// nothing. False, with the reason in problem, when the base cannot be opened, locked, read
// or written; a failed write may leave the repair half done, which a second run completes.
bool repair_squish_base(const char* path, bool dry_run, const ChangeSink& changes,
                        std::string& problem);

}  // namespace msgbase::squish
