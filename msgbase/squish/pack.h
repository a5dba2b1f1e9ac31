// The pack of a Squish base: the base rewritten without free frames, its messages in order
// with their uids, so that killed messages give their bytes back. The packed pair is made
// whole under names of its own first and then copied over the base, so that a cut at any
// moment leaves the old base or the new one whole (doc/squish-format.md, section 3.10).
#pragma once

#include <cstdint>
#include <string>

#include "msgbase/squish/status.h"

namespace msgbase::squish {

// The names the packed pair has until it is copied over the base at path.
std::string packed_data_path(const std::string& path);
std::string packed_index_path(const std::string& path);

struct PackResult {
    std::uint32_t messages = 0;
    std::uint64_t bytes_before = 0;  // both files
    std::uint64_t bytes_after = 0;
};

// Packs the base at path (without extension) under its byte lock, taken with the bounded
// wait and held for the whole run, so writers wait. A damaged base is refused unchanged. False
// with the reason in problem.
bool pack_squish_base(const char* path, PackResult& result, std::string& problem);

// Whether the packed pair of the base is whole: its data file has its header, and its index is
// there. From then on it is what the base becomes, message for message.
bool packed_pair_whole(const std::string& path);

// Whether a pack of the base was cut short: its packed pair, or part of it, is there.
bool cut_pack_left(const std::string& path);
// With the byte lock of the base held: copies a whole packed pair over the base and removes
// it, or removes a pair that is not whole. False when that fails.
bool settle_cut_pack(const std::string& path);

// For an opener that may write: completes a pack of the base that was cut short after its
// packed pair was whole, or removes the pair of one cut before. Nothing to do costs one look
// at the directory. error_file when it fails or the lock cannot be had.
Status finish_cut_pack(const std::string& path);

}  // namespace msgbase::squish
