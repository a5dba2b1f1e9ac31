/*
 * Recovers a damaged Squish base by reading the data file once, planning all corrections in memory
 * and writing them at the end. The scan turns the file into a list of frames in file order; later
 * steps refer to a frame by its place in that list, sort the places into a message order and a
 * free order, and give each message a uid. From these orders come the frame headers, index entries
 * and base header the base should have, each compared with what the files hold so that differences
 * alone are reported and written. The steps share the object's state and depend on their order:
 * old header and index, scan, ordering, uids, then the three plans. A dry run goes through the
 * same planning and stops before the writes.
 */
#include "msgbase/squish/repair.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <new>
#include <optional>
#include <utility>
#include <vector>

#include "msgbase/squish/area.h"
#include "msgbase/squish/block_reader.h"
#include "msgbase/squish/file.h"
#include "msgbase/squish/formats.h"
#include "msgbase/squish/pack.h"
#include "support/platform.h"
#include "support/transfer_buffer.h"

namespace msgbase::squish {

namespace {

// Offsets are stored in 32 bits, so nothing past this point can be named by a link or an index
// entry. assign_uids uses the same value as the bound for uids, which are 32 bits wide too.
constexpr std::uint64_t largest_offset = 0xFFFFFFFF;

std::string num(std::uint64_t value) {
    return std::to_string(value);
}

// One frame of the rebuilt tiling.
struct TiledFrame {
    std::uint32_t offset;
    SquishFrameHeader stored;  // as the file holds it; all zeros for bytes made a frame
    // Can differ from stored.capacity: smaller when kept_capacity cuts the frame, larger when
    // close_gap joins stray bytes to it.
    std::uint32_t capacity;    // the capacity it keeps
    // Stays 0 for a frame that holds no message.
    std::uint32_t name_hash;   // of a message's header
    bool message;              // kind 0 with lengths that hold a message header
    bool made;                 // bytes that belonged to no frame, given a frame header
};

// The caller must have squish_frame_header_size readable bytes at the pointer; the fixed-size span
// carries no check of that.
SquishFrameHeader frame_header_of(const std::uint8_t* bytes) {
    return decode_frame_header(
        std::span<const std::uint8_t, squish_frame_header_size>(bytes, squish_frame_header_size));
}

// Holds the state of one repair. The vectors are filled as the steps go and are not cleared at the
// start, so an object serves for a single run.
class BaseRepair {
  public:
    // Keeps a reference to the sink, not a copy, so the sink has to outlive the object.
    BaseRepair(std::string path, bool dry_run, const ChangeSink& changes)
        : path_(std::move(path)), dry_run_(dry_run), changes_(changes) {}

    // The lock comes before any file is opened, so that everything read here is still true when it
    // is written back. Each step returns at its first failure, and nothing of the plan reaches the
    // files before write_all.
    bool run(std::string& problem) {
        ByteLock lock;
        if (!take_base_lock(path_, lock, problem)) {
            return false;
        }
        // Lives until run returns, on the failing paths as well as the good one.
        LockHold hold(lock);
        // A pack cut short is finished first: its copy over the base may be half done.
        if (cut_pack_left(path_) && (dry_run_ || !settle_cut_pack(path_))) {
            problem =
                "a pack of " + path_ + " was cut short; " +
                (dry_run_ ? "a repair or the next writer finishes it" : "it cannot be finished");
            return false;
        }
        if (!open_files(problem)) {
            return false;
        }
        if (!read_base_header(problem) || !read_old_index(problem)) {
            return false;
        }
        // The reader is bounded by the length read_base_header settled on, which can be less than
        // the file's own.
        BlockReader reader(data_, data_length_);
        scan_frames(reader);
        // frame_at takes bytes it cannot get for a place without a frame. A read error would
        // therefore look like lost frames, and the plan would drop good messages, so it has to
        // stop the run before anything is ordered.
        if (reader.failed()) {
            problem = "cannot read " + path_ + ".sqd";
            return false;
        }
        order_frames();
        if (!assign_uids(problem)) {
            return false;
        }
        // The plans need the final order and uids: links come from neighbours in the order, index
        // entries from order and uid together, and the header from the ends of both orders.
        plan_frames();
        plan_index();
        plan_header();
        return dry_run_ || write_all(problem);
    }

  private:
    void change(const std::string& line) { changes_(line); }

    // A dry run asks for read access alone. When the index does not open it leaves index_ closed,
    // and read_old_index then treats the index as empty.
    bool open_files(std::string& problem) {
        const unsigned flags = dry_run_ ? file_read : file_read_write;
        data_ = File(path_ + ".sqd", flags);
        if (!data_.open()) {
            problem = "cannot open " + path_ + ".sqd";
            return false;
        }
        index_ = File(path_ + ".sqi", flags);
        if (!index_.open()) {
            if (!dry_run_) {
                // Exclusive creation does not replace a file that already exists under this name.
                index_ = File(path_ + ".sqi", file_read_write | file_create | file_exclusive);
            }
            if (!dry_run_ && !index_.open()) {
                problem = "cannot open or make " + path_ + ".sqi";
                return false;
            }
            change("the index file " + path_ + ".sqi is missing: made anew");
        }
        return true;
    }

    bool read_base_header(std::string& problem) {
        const std::int64_t length = data_.length();
        if (length < 0) {
            problem = "cannot read " + path_ + ".sqd";
            return false;
        }
        // Bytes past the 32-bit range are ignored. With this limit the later casts of frame
        // offsets and of new_end_ to 32 bits lose nothing.
        data_length_ = std::min<std::uint64_t>(static_cast<std::uint64_t>(length), largest_offset);
        std::array<std::uint8_t, squish_base_header_size> bytes{};
        if (data_length_ >= bytes.size() && data_.read_at(0, bytes.data(), bytes.size()) ==
                                                static_cast<std::int64_t>(bytes.size())) {
            old_header_ = decode_base_header(bytes);
            has_header_ = true;
            return true;
        }
        change("the data file is shorter than a base header: a new header is written");
        // The made-up header has no chain heads and no message count, and has_header_ stays false,
        // so plan_header writes a header whatever its values are.
        old_header_ = SquishBaseHeader{};
        old_header_.header_length = squish_base_header_size;
        old_header_.frame_header_length = squish_frame_header_size;
        old_header_.next_uid = 1;
        old_header_.end_offset = squish_base_header_size;
        // At most base_name_width - 1 bytes are copied into a zeroed header, so a long path is cut
        // and still ends in a zero.
        std::strncpy(old_header_.base_name, path_.c_str(), base_name_width - 1);
        // The scan needs room for a frame header after the base header, so with this length its
        // loop does not run and the result is an empty base.
        data_length_ = squish_base_header_size;  // no frame can lie in the bytes there are
        return true;
    }

    // The entries the index holds, up to those the base counts or its frames could fill.
    bool read_old_index(std::string& problem) {
        // The index is closed here in a dry run without an index file. old_index_ stays empty and
        // index_length_ stays 0, so the plan reports each message's entry as a new one.
        if (!index_.open()) {
            return true;
        }
        const std::int64_t length = index_.length();
        if (length < 0) {
            problem = "cannot read " + path_ + ".sqi";
            return false;
        }
        index_length_ = static_cast<std::uint64_t>(length);
        // The division drops a partial entry at the end of the file; plan_index later looks at the
        // remainder to decide whether the file must be cut.
        const std::uint64_t count = index_length_ / squish_index_entry_size;
        // Bounds the memory by what the base could need rather than by the index file's size. With
        // 1000 entries in the file, a message count of 10 and room for 40 frames, 40 entries are
        // read.
        const std::uint64_t readable =
            std::min(count, std::max<std::uint64_t>(has_header_ ? old_header_.message_count : 0,
                                                    frames_before(data_length_)));
        old_index_.resize(readable * squish_index_entry_size);
        if (index_.read_at(0, old_index_.data(), old_index_.size()) !=
            static_cast<std::int64_t>(old_index_.size())) {
            problem = "cannot read " + path_ + ".sqi";
            return false;
        }
        for (std::uint64_t place = 0; place < readable; ++place) {
            const SquishIndexEntry entry = old_entry(place);
            // An entry with a zero offset or a zero uid names no usable frame. Leaving it out also
            // keeps 0 free to mean "no uid" in old_uid_of.
            if (entry.frame_offset != 0 && entry.uid != 0) {
                old_uids_.emplace_back(entry.frame_offset, entry.uid);
                highest_old_uid_ = std::max(highest_old_uid_, entry.uid);
            }
        }
        // Sorted by frame, the earlier place first among entries naming the same frame.
        std::stable_sort(old_uids_.begin(), old_uids_.end(),
                         [](const auto& a, const auto& b) { return a.first < b.first; });
        return true;
    }

    // place must be below the number of entries in old_index_; it is not checked here.
    SquishIndexEntry old_entry(std::uint64_t place) const {
        return decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size>(
            old_index_.data() + place * squish_index_entry_size, squish_index_entry_size));
    }

    // The uid the old index gives the frame, or 0.
    std::uint32_t old_uid_of(std::uint32_t offset) const {
        // lower_bound stops at the first of several equal offsets. Together with the stable sort
        // this means that when two entries name one frame, the uid of the earlier entry counts.
        const auto found = std::lower_bound(
            old_uids_.begin(), old_uids_.end(), offset,
            [](const auto& entry, std::uint32_t wanted) { return entry.first < wanted; });
        return found != old_uids_.end() && found->first == offset ? found->second : 0;
    }

    // Trusts end_offset while it lies between the base header and the end of the file, and falls
    // back to the file length otherwise. In a file of 5000 bytes an end_offset of 4000 gives 4000,
    // and one of 6000 gives 5000.
    std::uint64_t scan_limit() const {
        const std::uint32_t end = old_header_.end_offset;
        return end >= squish_base_header_size && end <= data_length_ ? end : data_length_;
    }

    // A frame header with the signature at offset whose frame lies in the file.
    std::optional<SquishFrameHeader> frame_at(BlockReader& reader, std::uint64_t offset) {
        // Null means the header's bytes cannot be had at this offset; run asks the reader
        // afterwards whether a read failed.
        const std::uint8_t* bytes = reader.at(offset, squish_frame_header_size);
        if (bytes == nullptr) {
            return std::nullopt;
        }
        const SquishFrameHeader header = frame_header_of(bytes);
        // The signature alone is not enough, since message text may contain the same bytes; the
        // frame must also fit in the file. offset is 64 bits wide, so even the largest capacity
        // cannot wrap the sum.
        if (header.frame_id != squish_frame_id ||
            offset + squish_frame_header_size + header.capacity > data_length_) {
            return std::nullopt;
        }
        return header;
    }

    // A frame whose capacity runs over the start of a frame that a link or the index names
    // ends there.
    std::uint32_t kept_capacity(BlockReader& reader, std::uint64_t offset,
                                const SquishFrameHeader& header) {
        // Collects the places where another frame is known to start and keeps the lowest one
        // inside this frame's data. If the data begins at 1100 and capacity is 500, the end is
        // 1600; a next_offset of 1400 with a frame there moves the cut to 1400, and the kept
        // capacity is 300.
        const std::uint64_t first = offset + squish_frame_header_size;
        const std::uint64_t end = first + header.capacity;
        std::uint64_t cut = end;
        const auto consider = [&](std::uint64_t start) {
            // Starting at first rules out both a zero link and the frame's own offset. The test
            // with frame_at keeps a damaged link from cutting a good frame, and start < cut makes
            // the lowest start win whatever the order of the calls.
            if (start >= first && start < cut && frame_at(reader, start)) {
                cut = start;
            }
        };
        consider(header.next_offset);
        for (const std::uint32_t named : {old_header_.message_head, old_header_.message_tail,
                                          old_header_.free_head, old_header_.free_tail}) {
            consider(named);
        }
        // old_uids_ is sorted by frame, so this finds the nearest start the index names at or
        // after the beginning of the data.
        const auto from = std::lower_bound(
            old_uids_.begin(), old_uids_.end(), first,
            [](const auto& entry, std::uint64_t wanted) { return entry.first < wanted; });
        if (from != old_uids_.end()) {
            consider(from->first);
        }
        if (cut == end) {
            return header.capacity;
        }
        // cut lies between first and end here, so the result is below the old capacity and fits 32
        // bits.
        const auto capacity = static_cast<std::uint32_t>(cut - first);
        change("frame " + num(offset) + ": capacity " + num(header.capacity) + " set to " +
               num(capacity) + ", where frame " + num(cut) + " begins");
        return capacity;
    }

    void add_frame(BlockReader& reader, std::uint64_t offset, const SquishFrameHeader& header,
                   std::uint32_t capacity) {
        TiledFrame frame{static_cast<std::uint32_t>(offset), header, capacity, 0, false, false};
        // The lengths are tested against the kept capacity, not the stored one: a frame cut to 300
        // bytes whose used_length says 400 is no longer a message. The sum is made in 64 bits, so
        // a huge control_length cannot wrap and pass.
        frame.message =
            header.kind == kind_message && header.used_length <= capacity &&
            std::uint64_t{header.control_length} + message_header_size <= header.used_length;
        if (frame.message) {
            // The length tests above have shown that the message header lies inside the frame, and
            // so inside the file.
            const std::uint8_t* bytes =
                reader.at(offset + squish_frame_header_size, message_header_size);
            frame.message = bytes != nullptr;
            if (bytes != nullptr) {
                frame.name_hash = index_name_hash(
                    decode_message_header(std::span<const std::uint8_t, message_header_size>(
                        bytes, message_header_size)));
            }
        }
        frames_.push_back(frame);
    }

    // Bytes [from, to) that belong to no frame: a free frame of their own when a frame header
    // fits, else part of the frame before them. False when neither can be.
    bool close_gap(std::uint64_t from, std::uint64_t to) {
        const std::string bytes = "bytes " + num(from) + " to " + num(to);
        // A gap exactly as long as a frame header becomes a free frame with capacity 0.
        if (to - from >= squish_frame_header_size) {
            frames_.push_back({static_cast<std::uint32_t>(from), SquishFrameHeader{},
                               static_cast<std::uint32_t>(to - from - squish_frame_header_size), 0,
                               false, true});
            change(bytes + " belonged to no frame: made a free frame");
            return true;
        }
        if (frames_.empty()) {
            return false;
        }
        // Frames are appended in file order and a gap opens where the last one ended, so growing
        // the last frame covers the gap with no hole left. Its message flag is already decided,
        // and added room cannot undo it.
        frames_.back().capacity += static_cast<std::uint32_t>(to - from);
        change(bytes + " belonged to no frame: joined to frame " + num(frames_.back().offset));
        return true;
    }

    // Walks the frames that tile the data file from the base header on. Where the tiling
    // breaks, the next frame signature takes it up again and the bytes between become free.
    // Past end_offset only whole frames count: the bytes there may be anything.
    void scan_frames(BlockReader& reader) {
        // The limit decides where a break in the tiling ends the walk; the loop itself runs on to
        // the end of the data, so whole frames that follow end_offset directly are still taken in.
        const std::uint64_t limit = scan_limit();
        std::uint64_t offset = squish_base_header_size;
        bool in_gap = false;
        std::uint64_t gap_start = 0;
        while (offset + squish_frame_header_size <= data_length_) {
            if (const std::optional<SquishFrameHeader> header = frame_at(reader, offset)) {
                const std::uint32_t capacity = kept_capacity(reader, offset, *header);
                const std::uint64_t next = offset + squish_frame_header_size + capacity;
                // On failure the gap stays open from the same start. The frame just found is then
                // counted among the gap's bytes, and the next frame that turns up closes the
                // larger gap.
                if (in_gap && !close_gap(gap_start, offset)) {
                    offset = next;  // too short to be a frame, with no frame before it
                    continue;
                }
                in_gap = false;
                add_frame(reader, offset, *header, capacity);
                offset = next;
                continue;
            }
            if (!in_gap) {
                // Within the limit a break is damage worth searching past. From the limit on it
                // means the frames have ended.
                if (offset >= limit) {
                    break;
                }
                // Set once for each gap: signatures that turn out to be no frame leave gap_start
                // where the tiling first broke.
                in_gap = true;
                gap_start = offset;
            }
            // Searching from the next byte keeps a signature that frame_at has just refused from
            // being found again.
            offset = reader.next_signature(offset + 1);
        }
        // A gap still open when the walk ends is not made a frame; the end falls back to the end
        // of the last frame.
        new_end_ = frames_.empty() ? squish_base_header_size
                                   : std::uint64_t{frames_.back().offset} +
                                         squish_frame_header_size + frames_.back().capacity;
        if (new_end_ < limit) {
            change("bytes " + num(new_end_) + " to " + num(limit) +
                   " hold no frame: left past end_offset");
        }
    }

    // The binary search relies on frames_ being in rising offset order, as the scan leaves it. An
    // offset inside a frame, not at its start, finds nothing.
    std::optional<std::size_t> frame_number(std::uint32_t offset) const {
        const auto found = std::lower_bound(
            frames_.begin(), frames_.end(), offset,
            [](const TiledFrame& frame, std::uint32_t wanted) { return frame.offset < wanted; });
        if (found == frames_.end() || found->offset != offset) {
            return std::nullopt;
        }
        return static_cast<std::size_t>(found - frames_.begin());
    }

    // Appends the chain, as far as it holds, from the first start that names a frame of its
    // kind.
    void walk_chain(std::initializer_list<std::uint32_t> starts, bool messages,
                    std::vector<std::uint32_t>& order) {
        // Accepts a link when it is nonzero, names the exact start of a frame of the wanted kind,
        // and that frame has no place yet. The last test also ends a chain that loops: with links
        // A to B to C to B, the walk stops after C.
        const auto member_at = [&](std::uint32_t offset) -> std::optional<std::size_t> {
            const std::optional<std::size_t> at = offset != 0 ? frame_number(offset) : std::nullopt;
            if (!at || frames_[*at].message != messages || placed_[*at]) {
                return std::nullopt;
            }
            return at;
        };
        std::optional<std::size_t> at;
        for (const std::uint32_t start : starts) {
            // Once a start has been accepted, the later ones are passed over.
            at = at ? at : member_at(start);
        }
        // Follows next_offset alone. Stored prev_offset values play no part in the order and are
        // set anew by plan_frames.
        for (; at; at = member_at(frames_[*at].stored.next_offset)) {
            placed_[*at] = true;
            order.push_back(static_cast<std::uint32_t>(*at));
        }
    }

    // Appends every frame of its kind that has no place yet, in file order.
    void add_unplaced(bool messages, std::vector<std::uint32_t>& order) {
        for (std::size_t frame = 0; frame < frames_.size(); ++frame) {
            if (frames_[frame].message == messages && !placed_[frame]) {
                placed_[frame] = true;
                order.push_back(static_cast<std::uint32_t>(frame));
            }
        }
    }

    // A message frame past end_offset that the chain does not lead to is a write that never
    // counted: the new copy of a replacement whose old copy the index still names, or a post
    // cut before its tail link. It is no message of the base, and the frames from there on
    // that hold none stay past end_offset.
    void drop_unreached_past_end() {
        // Must run after the message chain is walked and before any other frame gets a place,
        // because placed_ is what tells a reached message from a leftover.
        const std::uint64_t limit = scan_limit();
        for (std::size_t frame = 0; frame < frames_.size(); ++frame) {
            if (frames_[frame].offset >= limit && !placed_[frame]) {
                // Clearing the flag keeps add_unplaced from bringing the frame back as a message.
                // If it cannot be cut off below, it ends up in the free chain.
                frames_[frame].message = false;
            }
        }
        // Frames can be taken off the end alone, since the ones before a reached frame are needed
        // for the tiling. With a limit of 4000, frames at 4000, 4300 and 4700 and a chain that
        // reaches just 4300, the last is dropped and the first becomes free.
        std::size_t kept = frames_.size();
        while (kept > 0 && frames_[kept - 1].offset >= limit && !placed_[kept - 1]) {
            --kept;
        }
        if (kept == frames_.size()) {
            return;
        }
        const std::uint64_t reached = new_end_;
        // The removed frames have no place, so the frame numbers already in order_ stay valid.
        frames_.resize(kept);
        placed_.resize(kept);
        new_end_ = frames_.empty() ? squish_base_header_size
                                   : std::uint64_t{frames_.back().offset} +
                                         squish_frame_header_size + frames_.back().capacity;
        change("bytes " + num(new_end_) + " to " + num(reached) +
               ": frames past end_offset that no message leads to, left there");
    }

    // Messages from the chain's head (or the first index entry's frame when the head names no
    // message), then the others in file order; free frames from the free chain's head, then
    // the others.
    void order_frames() {
        placed_.assign(frames_.size(), false);
        // The first index entry may be read only when the index is not empty. The head is tried
        // first, so the index decides the start just when the head leads to no message.
        walk_chain({old_header_.message_head, old_index_.empty() ? 0 : old_entry(0).frame_offset},
                   true, order_);
        drop_unreached_past_end();
        add_unplaced(true, order_);
        walk_chain({old_header_.free_head}, false, free_order_);
        // Also takes in the frames drop_unreached_past_end turned from messages into free ones, so
        // that no frame is left outside both chains.
        add_unplaced(false, free_order_);
    }

    // Each message keeps the uid the old index gives its frame while those rise; the others
    // get new ones from next_uid, above every uid the base has used.
    bool assign_uids(std::string& problem) {
        // Starts above both the header's next_uid and the highest uid in the old index, so a new
        // uid cannot equal one found there.
        std::uint64_t next = std::max<std::uint64_t>(
            std::max<std::uint32_t>(old_header_.next_uid, 1), std::uint64_t{highest_old_uid_} + 1);
        std::uint32_t last = 0;
        uids_.reserve(order_.size());
        for (const std::uint32_t frame : order_) {
            std::uint32_t uid = old_uid_of(frames_[frame].offset);
            // A frame without an old uid gives 0 and always lands here. With old uids 5, 9, 7, 8
            // and next at 10 the result is 5, 9, 10, 11: once a new uid is given, old ones are too
            // low to follow it.
            if (uid <= last) {
                // Stops before the top value is given out, so the highest new uid is 0xFFFFFFFE.
                // The run ends here with the files unchanged.
                if (next >= largest_offset) {
                    problem = "no uid is left for the messages of " + path_;
                    return false;
                }
                uid = static_cast<std::uint32_t>(next++);
            }
            uids_.push_back(uid);
            last = uid;
        }
        next_uid_ = static_cast<std::uint32_t>(next);
        return true;
    }

    // Starts from the stored header, so the lengths, the reserved field and a kind other than
    // kind_message carry over. For a made frame they start as zeros, and its kind 0 is turned into
    // kind_free below.
    SquishFrameHeader wanted_header(const TiledFrame& frame, std::uint32_t previous,
                                    std::uint32_t next) const {
        SquishFrameHeader header = frame.stored;
        header.frame_id = squish_frame_id;
        header.prev_offset = previous;
        header.next_offset = next;
        header.capacity = frame.capacity;
        if (!frame.message && header.kind == kind_message) {
            header.kind = kind_free;
        }
        return header;
    }

    // A field added to SquishFrameHeader must be added here as well, or plan_frame would take a
    // frame that differs in it for an unchanged one.
    static bool same(const SquishFrameHeader& a, const SquishFrameHeader& b) {
        return a.frame_id == b.frame_id && a.next_offset == b.next_offset &&
               a.prev_offset == b.prev_offset && a.capacity == b.capacity &&
               a.used_length == b.used_length && a.control_length == b.control_length &&
               a.kind == b.kind && a.reserved == b.reserved;
    }

    void plan_frame(const TiledFrame& frame, const SquishFrameHeader& wanted,
                    const std::string& what) {
        if (!frame.made && same(frame.stored, wanted)) {
            return;
        }
        if (!frame.made && frame.stored.kind == kind_message && !frame.message) {
            change("frame " + num(frame.offset) + ": kind 0 but used_length " +
                   num(frame.stored.used_length) + ", control_length " +
                   num(frame.stored.control_length) + " and capacity " + num(frame.capacity) +
                   " hold no message: made free");
        }
        // Links are reported here alone. A changed capacity has had its line from kept_capacity or
        // close_gap already, but the header is queued below for that change too.
        if (frame.made || frame.stored.prev_offset != wanted.prev_offset ||
            frame.stored.next_offset != wanted.next_offset) {
            change("frame " + num(frame.offset) + ": " + what + ", linked after " +
                   num(wanted.prev_offset) + " and before " + num(wanted.next_offset) +
                   (frame.made ? std::string()
                               : " (was " + num(frame.stored.prev_offset) + " and " +
                                     num(frame.stored.next_offset) + ")"));
        }
        header_writes_.emplace_back(frame.offset, wanted);
    }

    void plan_frames() {
        // Links follow the places in the order, not in the file. The first frame gets a previous
        // of 0 and the last a next of 0, the value walk_chain takes for no link.
        for (std::size_t place = 0; place < order_.size(); ++place) {
            const TiledFrame& frame = frames_[order_[place]];
            const std::uint32_t previous = place > 0 ? frames_[order_[place - 1]].offset : 0;
            const std::uint32_t next =
                place + 1 < order_.size() ? frames_[order_[place + 1]].offset : 0;
            plan_frame(frame, wanted_header(frame, previous, next), "message " + num(place + 1));
        }
        for (std::size_t place = 0; place < free_order_.size(); ++place) {
            const TiledFrame& frame = frames_[free_order_[place]];
            const std::uint32_t previous = place > 0 ? frames_[free_order_[place - 1]].offset : 0;
            const std::uint32_t next =
                place + 1 < free_order_.size() ? frames_[free_order_[place + 1]].offset : 0;
            plan_frame(frame, wanted_header(frame, previous, next), "free");
        }
        // The two chains were queued one after the other; sorting by offset makes write_all go
        // through the data file from front to back.
        std::sort(header_writes_.begin(), header_writes_.end(),
                  [](const auto& a, const auto& b) { return a.first < b.first; });
    }

    // Compares entry by entry at the same place, so a message missing near the front makes each
    // later entry that moved count as changed. The whole index is built even then, because
    // write_all writes it as one block.
    void plan_index() {
        new_index_.resize(order_.size() * squish_index_entry_size);
        for (std::size_t place = 0; place < order_.size(); ++place) {
            const TiledFrame& frame = frames_[order_[place]];
            const SquishIndexEntry entry{frame.offset, uids_[place], frame.name_hash};
            encode_index_entry(entry, std::span<std::uint8_t, squish_index_entry_size>(
                                          new_index_.data() + place * squish_index_entry_size,
                                          squish_index_entry_size));
            const std::uint64_t old_count = old_index_.size() / squish_index_entry_size;
            // A place past the old entries has nothing to compare with, which counts as a change.
            const std::optional<SquishIndexEntry> old =
                place < old_count ? std::optional(old_entry(place)) : std::nullopt;
            if (!old || old->frame_offset != entry.frame_offset || old->uid != entry.uid ||
                old->name_hash != entry.name_hash) {
                change("index entry " + num(place) + ": frame " + num(entry.frame_offset) +
                       ", uid " + num(entry.uid) + ", name_hash " + num(entry.name_hash) +
                       (old ? " (was frame " + num(old->frame_offset) + ", uid " + num(old->uid) +
                                  ", name_hash " + num(old->name_hash) + ")"
                            : std::string()));
                index_changed_ = true;
            }
        }
        // What lies past the entries is kept only when it is whole zero entries the data
        // file's frames could fill.
        const std::uint64_t tail_start = new_index_.size();
        // With three messages, an index of five entries whose last two are zero stays as it is if
        // the data file has room for five frames. A nonzero byte in those two, a partial entry at
        // the end or more entries than could be filled has the file cut to three.
        bool tail_clean = index_length_ % squish_index_entry_size == 0 &&
                          index_length_ / squish_index_entry_size <=
                              std::max<std::uint64_t>(order_.size(), frames_before(data_length_));
        for (std::uint64_t at = tail_start; tail_clean && at < old_index_.size(); ++at) {
            tail_clean = old_index_[at] == 0;
        }
        // The first test catches an index too short for its messages, the second one with a tail
        // that must go. Setting the length after the write gives the exact size in both cases.
        if (index_length_ < tail_start || !tail_clean) {
            change("index file: " + num(index_length_) + " bytes made " + num(tail_start));
            index_changed_ = true;
            cut_index_ = true;
        }
    }

    void plan_header() {
        // Copying the old header first carries over the fields that are not set below.
        new_header_ = old_header_;
        new_header_.header_length = squish_base_header_size;
        new_header_.frame_header_length = squish_frame_header_size;
        new_header_.message_count = static_cast<std::uint32_t>(order_.size());
        // Messages are numbered by their place from 1 on, so the highest number equals the count.
        new_header_.highest_number = new_header_.message_count;
        new_header_.next_uid = next_uid_;
        new_header_.message_head = order_.empty() ? 0 : frames_[order_.front()].offset;
        new_header_.message_tail = order_.empty() ? 0 : frames_[order_.back()].offset;
        new_header_.free_head = free_order_.empty() ? 0 : frames_[free_order_.front()].offset;
        new_header_.free_tail = free_order_.empty() ? 0 : frames_[free_order_.back()].offset;
        new_header_.end_offset = static_cast<std::uint32_t>(new_end_);
        const std::pair<const char*, std::pair<std::uint32_t, std::uint32_t>> fields[] = {
            {"header_length", {old_header_.header_length, new_header_.header_length}},
            {"frame_header_length",
             {old_header_.frame_header_length, new_header_.frame_header_length}},
            {"message_count", {old_header_.message_count, new_header_.message_count}},
            {"highest_number", {old_header_.highest_number, new_header_.highest_number}},
            {"next_uid", {old_header_.next_uid, new_header_.next_uid}},
            {"message_head", {old_header_.message_head, new_header_.message_head}},
            {"message_tail", {old_header_.message_tail, new_header_.message_tail}},
            {"free_head", {old_header_.free_head, new_header_.free_head}},
            {"free_tail", {old_header_.free_tail, new_header_.free_tail}},
            {"end_offset", {old_header_.end_offset, new_header_.end_offset}},
        };
        for (const auto& [name, values] : fields) {
            // When the header was made up, the old values never stood in the file, and its one
            // line was given when it was made.
            if (has_header_ && values.first != values.second) {
                change(std::string(name) + " " + num(values.first) + " set to " +
                       num(values.second));
            }
        }
        // Compares the whole headers, so a difference in a field without a row in the table would
        // still cause the write.
        header_changed_ = !has_header_ || !(new_header_ == old_header_);
    }

    // Frames first, then the index that names them, then the header that counts them: a run
    // cut short leaves frames the next run reads again.
    bool write_all(std::string& problem) {
        // A failure returns at once, so the later parts are left as they were. Each part is
        // skipped when its plan found nothing to change.
        const std::string data_name = path_ + ".sqd";
        for (const auto& [offset, header] : header_writes_) {
            std::array<std::uint8_t, squish_frame_header_size> bytes{};
            encode_frame_header(header, bytes);
            if (!data_.write_at(offset, bytes.data(), bytes.size())) {
                problem = "cannot write " + data_name;
                return false;
            }
        }
        // Frame headers are committed before the index is touched, so the index does not reach the
        // disk naming frames whose headers might still be lost.
        if (!header_writes_.empty() && !data_.commit()) {
            problem = "cannot commit " + data_name;
            return false;
        }
        if (index_changed_) {
            const std::string index_name = path_ + ".sqi";
            // The short-circuit fixes the order: entries are written, then the length is cut if
            // asked, and one commit covers both.
            if (!index_.write_at(0, new_index_.data(), new_index_.size()) ||
                (cut_index_ && !cut_index_file()) || !index_.commit()) {
                problem = "cannot write " + index_name;
                return false;
            }
        }
        if (header_changed_) {
            std::array<std::uint8_t, squish_base_header_size> bytes{};
            encode_base_header(new_header_, bytes);
            if (!data_.write_at(0, bytes.data(), bytes.size()) || !data_.commit()) {
                problem = "cannot write " + data_name;
                return false;
            }
        }
        return true;
    }

    bool cut_index_file() { return index_.set_length(new_index_.size()); }

    std::string path_;
    bool dry_run_;
    // Refers to the caller's sink.
    const ChangeSink& changes_;
    File data_;
    // Closed throughout a dry run that found no index file.
    File index_;
    // The file's length held to the 32-bit range, or the base header's size when the file is
    // shorter than that.
    std::uint64_t data_length_ = 0;
    std::uint64_t index_length_ = 0;
    bool has_header_ = false;
    // As read from the file, or made up when has_header_ is false.
    SquishBaseHeader old_header_{};
    // Whole entries as the file holds them, possibly fewer than the file has.
    TransferBytes old_index_;
    // Sorted by frame once read_old_index is done; both binary searches over it need that.
    std::vector<std::pair<std::uint32_t, std::uint32_t>> old_uids_;  // frame, uid
    std::uint32_t highest_old_uid_ = 0;
    std::vector<TiledFrame> frames_;  // in file order
    // Where the last kept frame ends; becomes the new end_offset.
    std::uint64_t new_end_ = squish_base_header_size;
    std::vector<bool> placed_;               // frames given a place in a chain
    std::vector<std::uint32_t> order_;       // message frames in message order
    std::vector<std::uint32_t> free_order_;  // free frames in free chain order
    std::vector<std::uint32_t> uids_;        // of order_
    std::uint32_t next_uid_ = 1;
    // Offset in the data file and the header to put there, one pair for each frame that changes.
    std::vector<std::pair<std::uint32_t, SquishFrameHeader>> header_writes_;
    std::vector<std::uint8_t> new_index_;
    bool index_changed_ = false;
    bool cut_index_ = false;
    SquishBaseHeader new_header_{};
    bool header_changed_ = false;
};

}  // namespace

// A null path is taken as an empty one. The function-level try covers the constructor as well as
// run, so running out of memory in either comes back as an ordinary failure with a reason.
bool repair_squish_base(const char* path, bool dry_run, const ChangeSink& changes,
                        std::string& problem) try {
    return BaseRepair(path != nullptr ? path : "", dry_run, changes).run(problem);
} catch (const std::bad_alloc&) {
    problem = "out of memory while repairing the base";
    return false;
}

}  // namespace msgbase::squish
