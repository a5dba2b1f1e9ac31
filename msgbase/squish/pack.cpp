/*
 * Rewrites a base into a second pair of files beside it and then copies that pair over the old
 * one, with the byte lock held throughout. BasePack::run settles what an earlier pack left, checks
 * the base header, writes the pair message by message and installs it. The pair's data file starts
 * with a header of zeros, and the real one goes in only after frames and index are committed, so
 * that header decides whether a pair found later is installed or removed. The pair keeps its names
 * until both copies are committed, so an install that stopped halfway can be run again from the
 * start.
 */
#include "msgbase/squish/pack.h"

#include <algorithm>
#include <array>
#include <new>
#include <vector>

#include "msgbase/squish/area.h"
#include "msgbase/squish/block_reader.h"
#include "msgbase/squish/file.h"
#include "msgbase/squish/formats.h"
#include "support/bytes.h"
#include "support/platform.h"
#include "support/transfer_buffer.h"

namespace msgbase::squish {

namespace {

// Serves both as the size of one read in copy_file and as the fill at which Output writes its
// buffer out.
constexpr std::size_t copy_block = std::size_t{1} << 20;
constexpr std::uint64_t entries_per_read = 4096;
// Truncating matters: bytes of an older file under the same name must not show through as a header
// before this run has written its own.
constexpr unsigned made_flags = file_read_write | file_create | file_truncate;

// "mail/area" gives "mail", "/area" gives "/" and "area" gives ".".
std::string directory_of(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? "." : slash == 0 ? "/" : path.substr(0, slash);
}

// Creating or removing a name is a change to its directory, so committing the file alone does not
// make the name's change last.
bool commit_directory_of(const std::string& path) {
    return platform().commit_directory(directory_of(path).c_str()) == 0;
}

bool exists(const std::string& path) {
    FileInfo info{};
    return platform().stat_path(path.c_str(), &info) == 0;
}

// The file at `to` made a copy of the one at `from`, committed.
bool copy_file(const std::string& from, const std::string& to) {
    const File source(from, file_read);
    // Opened without truncation: the old bytes are overwritten in place, and a longer old tail
    // stays until set_length cuts it at the end.
    const File target(to, file_read_write | file_create);
    const std::int64_t length = source.length();
    if (!source.open() || !target.open() || length < 0) {
        return false;
    }
    TransferBytes block(copy_block);
    for (std::uint64_t done = 0; done < static_cast<std::uint64_t>(length);) {
        // A length of 2.5 MiB goes over as 1 MiB, 1 MiB and 0.5 MiB; a read that gives less than
        // asked fails the copy.
        const std::size_t size =
            std::min<std::uint64_t>(block.size(), static_cast<std::uint64_t>(length) - done);
        if (source.read_at(done, block.data(), size) != static_cast<std::int64_t>(size) ||
            !target.write_at(done, block.data(), size)) {
            return false;
        }
        done += size;
    }
    return target.set_length(static_cast<std::uint64_t>(length)) && target.commit();
}

// The whole packed pair copied over the base, then its names removed: the data file's last,
// for it is the mark that the copy is still owed.
bool install_packed_pair(const std::string& path) {
    // The chain stops at the first failure, so no packed name is removed before both copies are
    // committed. The data name goes first, and its removal is committed before the index name
    // follows: a cut in between leaves an index alone, which settle_cut_pack merely deletes.
    return copy_file(packed_data_path(path), path + ".sqd") &&
           copy_file(packed_index_path(path), path + ".sqi") &&
           platform().remove_file(packed_data_path(path).c_str()) == 0 &&
           commit_directory_of(path) &&
           (platform().remove_file(packed_index_path(path).c_str()) == 0 ||
            !exists(packed_index_path(path))) &&
           commit_directory_of(path);
}

// The results of the removals are ignored because either name may be missing already; what counts
// is that both are gone afterwards. The index goes first, so a process stopped between the two
// leaves a data file without an index, which packed_pair_whole does not accept.
bool remove_packed_pair(const std::string& path) {
    platform().remove_file(packed_index_path(path).c_str());
    platform().remove_file(packed_data_path(path).c_str());
    return !exists(packed_data_path(path)) && !exists(packed_index_path(path)) &&
           commit_directory_of(path);
}

// Output written at a running offset through one buffer.
class Output {
  public:
    explicit Output(const File& file) : file_(file) { buffer_.reserve(copy_block); }

    // One append may carry the buffer past copy_block, and it then goes out in a single write.
    // Smaller remainders wait for flush, which the caller must call before setting the length or
    // committing.
    bool append(const std::uint8_t* bytes, std::size_t size) {
        buffer_.insert(buffer_.end(), bytes, bytes + size);
        return buffer_.size() < copy_block || flush();
    }
    // The offset advances and the buffer empties even when the write fails, so a failed flush
    // cannot be retried and the whole output has to be given up.
    bool flush() {
        const bool written = file_.write_at(written_, buffer_.data(), buffer_.size());
        written_ += buffer_.size();
        buffer_.clear();
        return written;
    }
    // Counts buffered bytes too: this is where the next append will lie in the file, which
    // copy_message relies on for frame offsets.
    std::uint64_t offset() const { return written_ + buffer_.size(); }

  private:
    const File& file_;
    std::vector<std::uint8_t> buffer_;
    std::uint64_t written_ = 0;
};

class BasePack {
  public:
    explicit BasePack(std::string path) : path_(std::move(path)) {}

    bool run(PackResult& result, std::string& problem) {
        ByteLock lock;
        if (!take_base_lock(path_, lock, problem)) {
            return false;
        }
        LockHold hold(lock);
        // Must come before anything is read or written. A whole pair left behind may be the only
        // complete copy of a base that is half overwritten, and write_packed_pair would truncate
        // it; settling may also change the header read below.
        if (!settle_cut_pack(path_)) {
            problem = "cannot finish the pack of " + path_ + " that was cut short";
            return false;
        }
        data_ = File(path_ + ".sqd", file_read);
        index_ = File(path_ + ".sqi", file_read);
        if (!data_.open() || !index_.open()) {
            problem = "cannot open " + path_ + (data_.open() ? ".sqi" : ".sqd");
            return false;
        }
        if (!read_header(problem)) {
            return false;
        }
        // Measured now because the install overwrites these same files.
        result.bytes_before = static_cast<std::uint64_t>(data_.length() + index_.length());
        // Up to here the base itself is untouched, so dropping the unfinished pair leaves it as it
        // was.
        if (!write_packed_pair(problem)) {
            remove_packed_pair(path_);
            return false;
        }
        // On this failure the pair stays: the base may be partly overwritten, and settle_cut_pack
        // needs the pair to complete it.
        if (!install_packed_pair(path_)) {
            problem = "cannot copy the packed base over " + path_ +
                      "; the next program that opens it to write finishes the pack";
            return false;
        }
        result.messages = header_.message_count;
        result.bytes_after =
            packed_length_ + std::uint64_t{header_.message_count} * squish_index_entry_size;
        return true;
    }

  private:
    bool damaged(std::string& problem, const std::string& what) {
        problem =
            "the base " + path_ + " is damaged (" + what + "); msgbase repair mends it, then pack";
        return false;
    }

    bool read_header(std::string& problem) {
        std::array<std::uint8_t, squish_base_header_size> bytes{};
        const std::int64_t length = data_.length();
        if (length < static_cast<std::int64_t>(bytes.size()) ||
            data_.read_at(0, bytes.data(), bytes.size()) !=
                static_cast<std::int64_t>(bytes.size())) {
            return damaged(problem, "no whole base header");
        }
        header_ = decode_base_header(bytes);
        // Frames are looked for only below both limits: a file of 5000 bytes whose header ends at
        // 4800 is read to 4800, and one of 4500 bytes to 4500.
        data_length_ =
            std::min<std::uint64_t>(static_cast<std::uint64_t>(length), header_.end_offset);
        // An index longer than the counted entries is accepted, and the surplus is not copied; a
        // shorter one is refused.
        if (header_.header_length != squish_base_header_size ||
            header_.frame_header_length != squish_frame_header_size ||
            header_.message_count != header_.highest_number ||
            static_cast<std::uint64_t>(index_.length()) <
                std::uint64_t{header_.message_count} * squish_index_entry_size) {
            return damaged(problem, "its header disagrees with itself or its index");
        }
        return true;
    }

    bool write_packed_pair(std::string& problem) {
        const std::string data_name = packed_data_path(path_);
        const File data(data_name, made_flags);
        const File index(packed_index_path(path_), made_flags);
        if (!data.open() || !index.open() || !commit_directory_of(path_)) {
            problem = "cannot make " + data_name;
            return false;
        }
        Output frames(data);
        Output entries(index);
        // Holds the header's place, so the first frame lands at squish_base_header_size. Its
        // header length of 0 marks the pair as not whole.
        const std::array<std::uint8_t, squish_base_header_size> zeros{};
        if (!frames.append(zeros.data(), zeros.size()) ||
            !copy_messages(frames, entries, problem)) {
            // Deeper calls name their own reason; it is still empty when, for instance, the zeros
            // could not be written.
            if (problem.empty()) {
                problem = "cannot write " + data_name;
            }
            return false;
        }
        packed_length_ = frames.offset();
        // Both files must be committed before the real header is written, or a cut could leave a
        // valid header over missing frames or entries.
        if (!frames.flush() || !entries.flush() || !data.set_length(packed_length_) ||
            !index.set_length(entries.offset()) || !index.commit() || !data.commit()) {
            problem = "cannot write " + data_name;
            return false;
        }
        // Everything not set below, next_uid and the high-water mark among it, carries over. An
        // empty base gets 0 for both head and tail, since last_frame_ was never set.
        SquishBaseHeader packed = header_;
        packed.message_head = header_.message_count > 0 ? squish_base_header_size : 0;
        packed.message_tail = last_frame_;
        packed.free_head = 0;
        packed.free_tail = 0;
        packed.end_offset = static_cast<std::uint32_t>(packed_length_);
        std::array<std::uint8_t, squish_base_header_size> bytes{};
        encode_base_header(packed, bytes);
        // This write makes the pair whole; its commit must succeed before the install touches the
        // base.
        if (!data.write_at(0, bytes.data(), bytes.size()) || !data.commit()) {
            problem = "cannot write " + data_name;
            return false;
        }
        return true;
    }

    // Each counted message, in number order, as a frame of exactly its used length.
    bool copy_messages(Output& frames, Output& entries, std::string& problem) {
        BlockReader reader(data_, data_length_);
        TransferBytes block;
        std::uint32_t last_uid = 0;
        std::uint32_t previous = 0;
        const std::uint64_t count = header_.message_count;
        for (std::uint64_t first = 0; first < count; first += entries_per_read) {
            // 10000 messages are read as 4096, 4096 and 1808 entries, so memory does not grow with
            // the index.
            const std::uint64_t entries_here = std::min(entries_per_read, count - first);
            block.resize(entries_here * squish_index_entry_size);
            if (index_.read_at(first * squish_index_entry_size, block.data(), block.size()) !=
                static_cast<std::int64_t>(block.size())) {
                problem = "cannot read " + path_ + ".sqi";
                return false;
            }
            for (std::uint64_t at = 0; at < entries_here; ++at) {
                const SquishIndexEntry entry =
                    decode_index_entry(std::span<const std::uint8_t, squish_index_entry_size>(
                        block.data() + at * squish_index_entry_size, squish_index_entry_size));
                // Uids must rise strictly and stay below next_uid: 5, 9, 9 fails at the second 9,
                // and a first uid of 0 fails against the initial last_uid.
                if (entry.uid <= last_uid || entry.uid >= header_.next_uid) {
                    return damaged(problem, "index entry " + std::to_string(first + at) +
                                                " has uid " + std::to_string(entry.uid));
                }
                last_uid = entry.uid;
                if (!copy_message(reader, entry, first + at + 1 == count, previous, frames, entries,
                                  problem)) {
                    return false;
                }
            }
        }
        return true;
    }

    bool copy_message(BlockReader& reader, const SquishIndexEntry& entry, bool last,
                      std::uint32_t& previous, Output& frames, Output& entries,
                      std::string& problem) {
        const std::string frame_name = "frame " + std::to_string(entry.frame_offset);
        // An offset inside the base header, 0 included, cannot be a frame and is refused without a
        // read.
        const std::uint8_t* bytes = entry.frame_offset >= squish_base_header_size
                                        ? reader.at(entry.frame_offset, squish_frame_header_size)
                                        : nullptr;
        if (bytes == nullptr) {
            return damaged(problem, frame_name + " does not lie in the data file");
        }
        SquishFrameHeader header =
            decode_frame_header(std::span<const std::uint8_t, squish_frame_header_size>(
                bytes, squish_frame_header_size));
        // The sum is taken in 64 bits so that a huge control_length cannot wrap past the check. It
        // also guarantees that the body holds a full message header, which is decoded below.
        if (header.frame_id != squish_frame_id || header.kind != kind_message ||
            header.used_length > header.capacity ||
            std::uint64_t{header.control_length} + message_header_size > header.used_length) {
            return damaged(problem, frame_name + " holds no message");
        }
        const std::uint8_t* body = reader.at(
            std::uint64_t{entry.frame_offset} + squish_frame_header_size, header.used_length);
        if (body == nullptr) {
            return damaged(problem, frame_name + " runs past the data file");
        }
        const std::uint64_t here = frames.offset();
        // Frames lie back to back, so the following frame's offset is known before that frame is
        // read: a used length of 300 puts it 300 bytes after the end of this frame's header.
        const std::uint64_t next = here + squish_frame_header_size + header.used_length;
        // Offsets are stored in 32 bits. The last message is checked too, because its end becomes
        // end_offset.
        if (next > 0xFFFFFFFF) {
            problem = "the packed base would pass 4 GiB";
            return false;
        }
        header.prev_offset = previous;
        header.next_offset = last ? 0 : static_cast<std::uint32_t>(next);
        // Slack is dropped here: a frame with capacity 900 and 640 bytes used shrinks to 640.
        header.capacity = header.used_length;
        std::array<std::uint8_t, squish_frame_header_size> frame{};
        encode_frame_header(header, frame);
        const MessageHeader message = decode_message_header(
            std::span<const std::uint8_t, message_header_size>(body, message_header_size));
        // The uid is kept, the offset is the new one, and the name hash is computed from the
        // message itself instead of being taken from the old entry.
        const SquishIndexEntry packed{static_cast<std::uint32_t>(here), entry.uid,
                                      index_name_hash(message)};
        std::array<std::uint8_t, squish_index_entry_size> packed_entry{};
        encode_index_entry(packed, packed_entry);
        // The next message links back to this frame; after the last message the same value becomes
        // message_tail.
        previous = static_cast<std::uint32_t>(here);
        last_frame_ = previous;
        if (!frames.append(frame.data(), frame.size()) ||
            !frames.append(body, header.used_length) ||
            !entries.append(packed_entry.data(), packed_entry.size())) {
            problem = "cannot write " + packed_data_path(path_);
            return false;
        }
        return true;
    }

    std::string path_;
    File data_;
    File index_;
    SquishBaseHeader header_{};
    std::uint64_t data_length_ = 0;
    std::uint64_t packed_length_ = 0;
    std::uint32_t last_frame_ = 0;
};

}  // namespace

std::string packed_data_path(const std::string& path) {
    return path + ".sqd.pack";
}

std::string packed_index_path(const std::string& path) {
    return path + ".sqi.pack";
}

// The header is written last, after the frames and the index were committed; it fits in one
// sector, so it is never torn.
bool packed_pair_whole(const std::string& path) {
    const File data(packed_data_path(path), file_read);
    std::array<std::uint8_t, squish_base_header_size> bytes{};
    // Only the header length is compared, and the placeholder zeros fail it. The frames are not
    // checked again.
    return data.open() && exists(packed_index_path(path)) &&
           data.read_at(0, bytes.data(), bytes.size()) == static_cast<std::int64_t>(bytes.size()) &&
           get_u16(bytes.data() + base_header_at::header_length) == squish_base_header_size;
}

bool cut_pack_left(const std::string& path) {
    return exists(packed_data_path(path)) || exists(packed_index_path(path));
}

bool settle_cut_pack(const std::string& path) {
    // An index alone is no longer needed: install_packed_pair removes the data name only after
    // both copies were committed.
    if (!exists(packed_data_path(path))) {
        return !exists(packed_index_path(path)) || remove_packed_pair(path);
    }
    // The install starts from the beginning however far an earlier one came, and writes the same
    // bytes again.
    return packed_pair_whole(path) ? install_packed_pair(path) : remove_packed_pair(path);
}

// A null path is treated as an empty one. When memory runs out midway, the pair written so far
// stays until the next settle_cut_pack.
bool pack_squish_base(const char* path, PackResult& result, std::string& problem) try {
    return BasePack(path != nullptr ? path : "").run(result, problem);
} catch (const std::bad_alloc&) {
    problem = "out of memory while packing the base";
    return false;
}

Status finish_cut_pack(const std::string& path) {
    // Looked up without the lock, so the usual open neither waits nor locks.
    if (!cut_pack_left(path)) {
        return success;
    }
    File lock_file(path + ".sqd", file_read_write);
    if (!lock_file.open()) {
        return Status::failure(error_no_entry);
    }
    ByteLock lock;
    lock.attach(std::move(lock_file));
    if (Status status = lock.take_waiting(); !status) {
        return status;
    }
    LockHold hold(lock);
    // Another process may have finished the pack while this one waited; settle_cut_pack looks
    // again and succeeds when both names are gone.
    return settle_cut_pack(path) ? success : Status::failure(error_file);
}

}  // namespace msgbase::squish
