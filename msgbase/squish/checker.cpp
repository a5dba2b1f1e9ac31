/*
 * Checks a base by reading its header, walking the message and free chains into lists of frames,
 * and comparing those lists with the header, the data file's layout and the index. The header
 * comes first because the later bounds and expected counts are taken from it. Findings are
 * collected as text, and most of them do not stop the check, so one damaged link can show up in
 * several lines. The entry point repeats the whole look while other processes may be writing, and
 * takes a last one under the byte lock if findings remain.
 */
#include "msgbase/squish/checker.h"

#include <algorithm>
#include <cstdint>
#include <new>
#include <set>
#include <string>

#include "msgbase/squish/area.h"
#include "msgbase/squish/file_io.h"
#include "msgbase/squish/formats.h"
#include "support/platform.h"
#include "support/transfer_buffer.h"

namespace msgbase::squish {

namespace {

// Keeps the decoded header beside its offset, so the checks after the walk need not read the frame
// header again.
struct Frame {
    std::uint32_t offset;
    SquishFrameHeader header;
};

std::string at(std::uint32_t offset) {
    return std::to_string(offset);
}

// Index entries read with one request.
constexpr std::uint64_t entries_per_block = 4096;

// Serves one look at the files: read_header must succeed before the other checks run, as they rely
// on data_length_ and header_. The problems vector belongs to the caller and must outlive the
// checker.
class BaseChecker {
  public:
    BaseChecker(int data_file, int index_file, std::vector<std::string>& problems)
        : data_file_(data_file), index_file_(index_file), problems_(problems) {}

    void check() {
        if (!read_header()) {
            return;
        }
        check_header();
        const std::vector<Frame> messages =
            walk("message chain", header_.message_head, header_.message_tail, true);
        const std::vector<Frame> free =
            walk("free chain", header_.free_head, header_.free_tail, false);
        // A walk that breaks off returns the frames it reached, so a chain of 10 broken at its
        // fourth frame is also reported here as holding 3.
        if (messages.size() != header_.message_count) {
            report("message_count is " + std::to_string(header_.message_count) +
                   " but the message chain holds " + std::to_string(messages.size()) + " frames");
        }
        for (const Frame& frame : messages) {
            check_message_frame(frame);
        }
        check_tiling(messages, free);
        check_index(messages);
    }

  private:
    void report(std::string problem) { problems_.push_back(std::move(problem)); }

    bool read_header() {
        const std::int64_t length = file_length(data_file_);
        std::array<std::uint8_t, squish_base_header_size> bytes{};
        // A negative length, which means the length could not be had, is caught by the same
        // comparison. Without a complete header nothing else can be judged, so the caller stops.
        if (length < static_cast<std::int64_t>(bytes.size()) ||
            read_at(data_file_, 0, bytes.data(), bytes.size()) !=
                static_cast<std::int64_t>(bytes.size())) {
            report("the data file is shorter than a base header");
            return false;
        }
        data_length_ = static_cast<std::uint64_t>(length);
        header_ = decode_base_header(bytes);
        return true;
    }

    void check_header() {
        if (header_.header_length != squish_base_header_size) {
            report("header_length is " + std::to_string(header_.header_length));
        }
        if (header_.frame_header_length != squish_frame_header_size) {
            report("frame_header_length is " + std::to_string(header_.frame_header_length));
        }
        if (header_.message_count != header_.highest_number) {
            report("message_count " + std::to_string(header_.message_count) +
                   " differs from highest_number " + std::to_string(header_.highest_number));
        }
        // An end_offset equal to the header size is accepted: it describes a base with no frames.
        if (header_.end_offset < squish_base_header_size) {
            report("end_offset " + at(header_.end_offset) + " lies inside the base header");
        } else if (header_.end_offset > data_length_) {
            report("end_offset " + at(header_.end_offset) + " lies past the end of the " +
                   std::to_string(data_length_) + "-byte data file");
        }
        if (header_.next_uid == 0) {
            report("next_uid is 0");
        }
    }

    // Takes the smaller of the claimed end and the real file length, so a damaged end_offset
    // cannot lengthen a walk.
    std::uint64_t frame_bound() const {
        return frames_before(std::min<std::uint64_t>(header_.end_offset, data_length_));
    }

    // A frame header within [256, end_offset) and the data file, with its signature.
    bool read_frame(const std::string& chain, std::uint32_t offset, SquishFrameHeader& header) {
        std::array<std::uint8_t, squish_frame_header_size> bytes{};
        // The sum is made in 64 bits so that an offset near the 32-bit limit cannot wrap round and
        // pass. The read comes last and happens only for a range that lies inside the bounds.
        if (offset < squish_base_header_size ||
            std::uint64_t{offset} + bytes.size() >
                std::min<std::uint64_t>(header_.end_offset, data_length_) ||
            read_at(data_file_, offset, bytes.data(), bytes.size()) !=
                static_cast<std::int64_t>(bytes.size())) {
            report(chain + ": offset " + at(offset) + " does not hold a frame header");
            return false;
        }
        header = decode_frame_header(bytes);
        if (header.frame_id != squish_frame_id) {
            report(chain + ": frame " + at(offset) + " has a wrong signature");
            return false;
        }
        return true;
    }

    // Follows next_offset from head and returns the frames in chain order. A loop, an unreadable
    // frame or too many frames end the walk early with what was gathered; a wrong prev_offset or
    // kind is reported and the walk goes on.
    std::vector<Frame> walk(const std::string& chain, std::uint32_t head, std::uint32_t tail,
                            bool messages) {
        std::vector<Frame> frames;
        if ((head == 0) != (tail == 0)) {
            report(chain + ": head " + at(head) + " and tail " + at(tail) +
                   " disagree about an empty chain");
        }
        std::set<std::uint32_t> seen;
        std::uint32_t previous = 0;
        const std::uint64_t bound = frame_bound();
        for (std::uint32_t offset = head; offset != 0;) {
            // The set of seen offsets stops loops; this bound also stops a chain of distinct but
            // overlapping frames, which need not repeat an offset.
            if (frames.size() >= bound) {
                report(chain + ": longer than the frames that fit in the data file");
                return frames;
            }
            if (!seen.insert(offset).second) {
                report(chain + ": loops back to frame " + at(offset));
                return frames;
            }
            SquishFrameHeader header{};
            if (!read_frame(chain, offset, header)) {
                return frames;
            }
            // Since previous starts at 0, the first frame of a chain must have prev_offset 0.
            if (header.prev_offset != previous) {
                report(chain + ": frame " + at(offset) + " has prev_offset " +
                       at(header.prev_offset) + ", not " + at(previous));
            }
            // The free chain accepts whatever kind is not kind_message, while the message chain
            // accepts that kind alone.
            if ((header.kind == kind_message) != messages) {
                report(chain + ": frame " + at(offset) + " is of kind " +
                       std::to_string(header.kind));
            }
            frames.push_back({offset, header});
            previous = offset;
            if (offset == tail) {
                // The chain ends at its tail: a link beyond it leads to no frame of the chain.
                if (header.next_offset != 0) {
                    report(chain + ": its tail " + at(tail) + " links on to " +
                           at(header.next_offset));
                }
                break;
            }
            offset = header.next_offset;
        }
        // Catches a chain that stops before its tail: 256 linking to 700, which links to 0, with a
        // tail of 900 is reported as ending at 700. A walk that reached its tail passes.
        if (previous != tail) {
            report(chain + ": ends at frame " + at(previous) + " but the tail is " + at(tail));
        }
        return frames;
    }

    void check_message_frame(const Frame& frame) {
        const SquishFrameHeader& header = frame.header;
        if (header.used_length > header.capacity) {
            report("frame " + at(frame.offset) + ": used_length " +
                   std::to_string(header.used_length) + " exceeds capacity " +
                   std::to_string(header.capacity));
        }
        // The message header and the control information both count towards used_length. Widening
        // to 64 bits keeps a huge control_length from wrapping to a small sum.
        if (std::uint64_t{header.control_length} + message_header_size > header.used_length) {
            report("frame " + at(frame.offset) + ": used_length " +
                   std::to_string(header.used_length) +
                   " is too small for its header and control information");
        }
    }

    // Every byte from 256 to end_offset lies in exactly one frame of the two chains.
    void check_tiling(const std::vector<Frame>& messages, const std::vector<Frame>& free) {
        // Both chains are merged and sorted by offset, then swept once. A frame that is in both
        // chains appears twice, and its second copy is reported as an overlap.
        std::vector<Frame> frames = messages;
        frames.insert(frames.end(), free.begin(), free.end());
        std::sort(frames.begin(), frames.end(),
                  [](const Frame& a, const Frame& b) { return a.offset < b.offset; });
        std::uint64_t covered = squish_base_header_size;
        for (const Frame& frame : frames) {
            // With covered at 500, a frame at 520 leaves bytes 500 to 520 without an owner, and a
            // frame at 480 overlaps what came before.
            if (frame.offset > covered) {
                report("bytes " + std::to_string(covered) + " to " + at(frame.offset) +
                       " belong to no frame");
            } else if (frame.offset < covered) {
                report("frame " + at(frame.offset) + " overlaps the frame before it");
            }
            // The maximum keeps a frame nested in a larger one from pulling the mark back: after a
            // frame ending at 900, one ending at 500 leaves covered at 900.
            covered = std::max<std::uint64_t>(
                covered,
                std::uint64_t{frame.offset} + squish_frame_header_size + frame.header.capacity);
        }
        // Compares the end of the last frame with end_offset. With no frames at all, covered is
        // still the base header size, so end_offset has to equal it.
        if (covered < header_.end_offset) {
            report("bytes " + std::to_string(covered) + " to " + at(header_.end_offset) +
                   " belong to no frame");
        } else if (covered > header_.end_offset) {
            report("frames reach " + std::to_string(covered) + ", past end_offset " +
                   at(header_.end_offset));
        }
    }

    void check_index(const std::vector<Frame>& messages) {
        const std::int64_t length = file_length(index_file_);
        if (length < 0) {
            report("the index file cannot be read");
            return;
        }
        if (length % squish_index_entry_size != 0) {
            report("the index file's length " + std::to_string(length) +
                   " is not a multiple of 12");
        }
        // The division drops a partial entry at the end: 30 bytes count as 2 entries, and the 6
        // left over were reported above.
        const auto count = static_cast<std::uint64_t>(length) / squish_index_entry_size;
        if (count < header_.message_count) {
            report("the index holds " + std::to_string(count) + " entries for " +
                   std::to_string(header_.message_count) + " messages");
        }
        // Entries past those the base counts and the data file can hold are not read one by
        // one: a stray length must not make the check cost more than the base holds.
        const std::uint64_t fit = frames_before(data_length_);  // whatever the header claims
        // With 100000 entries in the file, 40 messages counted and room for 500 frames, 500
        // entries are read. The count from the file's length is the upper limit, so an inflated
        // message_count cannot cause reads past the index.
        const std::uint64_t checked =
            std::min(count, std::max<std::uint64_t>(header_.message_count, fit));
        if (checked < count) {
            report("the index holds " + std::to_string(count) + " entries, more than the " +
                   std::to_string(fit) + " frames the data file can hold");
        }
        // Lives outside the block loop so that uid order is also checked across block borders.
        // Starting at 0 makes a first uid of 0 a finding.
        std::uint32_t last_uid = 0;
        TransferBytes block;
        for (std::uint64_t first = 0; first < checked; first += entries_per_block) {
            // The last block may be shorter: 10000 entries are read as 4096, 4096 and 1808.
            const std::uint64_t entries = std::min(entries_per_block, checked - first);
            block.resize(entries * squish_index_entry_size);
            if (read_at(index_file_, first * squish_index_entry_size, block.data(), block.size()) !=
                static_cast<std::int64_t>(block.size())) {
                report("the index file cannot be read");
                return;
            }
            for (std::uint64_t at_block = 0; at_block < entries; ++at_block) {
                const SquishIndexEntry entry =
                    decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size>(
                        block.data() + at_block * squish_index_entry_size,
                        squish_index_entry_size));
                check_entry(first + at_block, entry, messages, last_uid);
            }
        }
    }

    // Judges one entry by its place: those below message_count must match the chain frame at the
    // same place, and those beyond must be zero and leave last_uid alone.
    void check_entry(std::uint64_t place, const SquishIndexEntry& entry,
                     const std::vector<Frame>& messages, std::uint32_t& last_uid) {
        const std::string name = "index entry " + std::to_string(place);
        if (place >= header_.message_count) {
            if (entry.frame_offset != 0 || entry.uid != 0 || entry.name_hash != 0) {
                report(name + ": past the last message but not zero");
            }
            return;
        }
        // The list can be shorter than message_count when the walk broke off, so entries without a
        // frame to compare with skip this test and the hash test, but not the uid tests.
        if (place < messages.size() && entry.frame_offset != messages[place].offset) {
            report(name + ": points at " + at(entry.frame_offset) + ", not at frame " +
                   at(messages[place].offset) + " of the message chain");
        }
        if (entry.uid <= last_uid) {
            report(name + ": uid " + std::to_string(entry.uid) + " does not follow " +
                   std::to_string(last_uid));
        }
        if (entry.uid >= header_.next_uid) {
            report(name + ": uid " + std::to_string(entry.uid) + " is not below next_uid " +
                   std::to_string(header_.next_uid));
        }
        // Updated even after a finding, so each uid is compared with its direct neighbour: in 7,
        // 3, 4 only the 3 is reported as out of order.
        last_uid = entry.uid;
        if (place < messages.size()) {
            check_hash(name, messages[place], entry);
        }
    }

    // Recomputes the hash from the message header that directly follows the frame header. It uses
    // the chain's frame, not the offset in the entry, so a wrong pointer does not change which
    // message is hashed.
    void check_hash(const std::string& name, const Frame& frame, const SquishIndexEntry& entry) {
        std::array<std::uint8_t, message_header_size> bytes{};
        if (read_at(data_file_, std::uint64_t{frame.offset} + squish_frame_header_size,
                    bytes.data(), bytes.size()) != static_cast<std::int64_t>(bytes.size())) {
            report("frame " + at(frame.offset) + ": its message header cannot be read");
            return;
        }
        const std::uint32_t expected = index_name_hash(decode_message_header(bytes));
        if (entry.name_hash != expected) {
            report(name + ": name_hash " + std::to_string(entry.name_hash) + ", not " +
                   std::to_string(expected));
        }
    }

    int data_file_;
    int index_file_;
    std::vector<std::string>& problems_;
    std::uint64_t data_length_ = 0;
    SquishBaseHeader header_{};
};

}  // namespace

namespace {

// What a writer changes last in a post or a kill: the base header and the index's length.
// A look during which they stayed the same saw the base at rest, or mid-operation with the
// header not yet stored.
struct Stamp {
    std::array<std::uint8_t, squish_base_header_size> header{};
    std::int64_t index_length = -1;

    bool operator==(const Stamp&) const = default;
};

// The header bytes start as zero, so bytes that a short read leaves unfilled still compare equal
// between two stamps.
Stamp stamp_of(const File& data, const File& index) {
    Stamp stamp;
    data.read_at(0, stamp.header.data(), stamp.header.size());
    stamp.index_length = index.length();
    return stamp;
}

// Each look starts with a fresh checker and an empty list, so its result replaces earlier findings
// instead of adding to them.
std::vector<std::string> look(const File& data, const File& index) {
    std::vector<std::string> problems;
    BaseChecker(data.handle(), index.handle(), problems).check();
    return problems;
}

// Looks taken while others may write, and the pause between two of them.
constexpr int looks_while_changing = 5;
// In milliseconds. Five looks have at most four pauses between them, so the pauses ask for no more
// than 20 ms.
constexpr std::uint32_t pause_between_looks = 5;

}  // namespace

std::vector<std::string> check_squish_base(const char* path) try {
    const std::string base = path != nullptr ? path : "";
    const File data(base + ".sqd", file_read);
    const File index(base + ".sqi", file_read);
    std::vector<std::string> problems;
    // Both files are tested before returning, so a base that lacks both gets two findings.
    if (!data.open()) {
        problems.push_back("cannot open " + base + ".sqd");
    }
    if (!index.open()) {
        problems.push_back("cannot open " + base + ".sqi");
    }
    if (!problems.empty()) {
        return problems;
    }
    // Damage is what is there at rest. A look that found some while the base changed under
    // it is taken again; one that found some while nothing changed may have met a writer
    // between its first write and its header: the last look is taken under the byte lock,
    // held for that look alone, when this process may take it.
    for (int taken = 1;; ++taken) {
        // The stamp must be taken before the look and again after it; only then does an equal pair
        // cover the whole time of reading.
        const Stamp before = stamp_of(data, index);
        problems = look(data, index);
        const bool changed = !(stamp_of(data, index) == before);
        // A look without findings ends the loop at once. Findings need a second or later look with
        // equal stamps, or the fifth look whatever changed: a damaged base at rest is looked at
        // twice here.
        if (problems.empty() || (!changed && taken > 1) || taken == looks_while_changing) {
            break;
        }
        platform().sleep_milliseconds(pause_between_looks);
    }
    // The locked look is skipped when there is nothing to confirm or when share_loaded_flag is 0;
    // the findings so far are then the answer.
    if (problems.empty() || interface_settings().share_loaded_flag == 0) {
        return problems;
    }
    const File lock(base + ".sqd", file_read_write);
    Backoff backoff;
    // If the file cannot be opened for writing, or the backoff gives up before the lock is
    // granted, the findings of the last unlocked look are returned.
    while (lock.open()) {
        if (lock.lock(0, 1)) {
            // Reads through the two read-only files opened earlier; the lock file serves only to
            // hold byte 0 meanwhile.
            problems = look(data, index);
            lock.unlock(0, 1);
            break;
        }
        if (!backoff.pause()) {
            break;
        }
    }
    return problems;
} catch (const std::bad_alloc&) {
    // The try block spans the whole function, so running out of memory during a look becomes a
    // finding and is not mistaken for a whole base.
    return {"out of memory while checking the base"};
}

}  // namespace msgbase::squish
