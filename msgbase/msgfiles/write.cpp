// write_message: the stored header, the address lines, the control lines and the text.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <limits>
#include <new>
#include <string>

#include "msgbase/control.h"
#include "msgbase/msgfiles/state.h"
#include "msgbase/msgfiles/stored_header.h"
#include "support/files.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

constexpr std::int64_t at_end = -1;

void add_line(std::string& lines, const char* format, KludgeName name, auto... values) {
    char line[64];
    const int length =
        std::snprintf(line, sizeof line, format, kludge_start, kludge_names[name], values...);
    lines.append(line, static_cast<std::size_t>(length));
}

// The kludge lines that carry what the stored header has no room for: INTL when a zone
// differs from the default zone, FMPT and TOPT for the points.
std::string address_lines(const MessageHeader& header) {
    const NetAddress& to = header.destination;
    const NetAddress& from = header.origin;
    const std::uint16_t zone = interface_settings().default_zone;
    std::string lines;
    if (to.zone != zone || from.zone != zone) {
        add_line(lines, "%c%s %u:%u/%u %u:%u/%u\r", kludge_intl, unsigned{to.zone},
                 unsigned{to.net}, unsigned{to.node}, unsigned{from.zone}, unsigned{from.net},
                 unsigned{from.node});
    }
    if (from.point != 0) {
        add_line(lines, "%c%s %u\r", kludge_fmpt, unsigned{from.point});
    }
    if (to.point != 0) {
        add_line(lines, "%c%s %u\r", kludge_topt, unsigned{to.point});
    }
    return lines;
}

// Bytes that lie side by side in the file, gathered so that they go out in one write.
class Gathered {
  public:
    explicit Gathered(int file) : file_(file) {}

    // Bytes that must be written whole (header, text) or may fall short (kludge lines).
    void add(const char* bytes, std::size_t count, bool required) {
        out_.append(bytes, count);
        if (required) {
            required_ = out_.size();
        }
    }
    // Where the next byte added would land; at_end when that is the end of the file.
    std::int64_t next_offset() const {
        return place_ == at_end ? at_end : place_ + static_cast<std::int64_t>(out_.size());
    }
    // Writes what is gathered, then the next bytes go to the offset.
    bool move_to(std::int64_t offset) {
        if (next_offset() == offset) {
            return true;
        }
        const bool done = out_.empty() || flush();
        place_ = offset;
        return done;
    }
    // Writes what is gathered at its place; with `cut`, the file then ends there. False with
    // last_error set on failure.
    bool flush(bool cut = false) {
        const bool placed = place_ == at_end
                                ? platform().seek_file(file_, 0, SeekFrom::end) >= 0
                                : platform().seek_file(file_, place_, SeekFrom::start) == place_;
        if (!placed) {
            set_last_error(error_file);
            return false;
        }
        const bool whole =
            write_all() >= required_ && (!cut || write_block(file_, nullptr, 0) == 0);
        if (!whole) {
            set_last_error(error_disk_full);
            return false;
        }
        place_ = next_offset();
        out_.clear();
        required_ = 0;
        return true;
    }

  private:
    std::size_t write_all() const {
        std::size_t done = 0;
        while (done < out_.size()) {
            const auto piece = static_cast<std::uint16_t>(std::min<std::size_t>(
                out_.size() - done, std::numeric_limits<std::uint16_t>::max()));
            const std::int32_t put = write_block(file_, out_.data() + done, piece);
            if (put > 0) {
                done += static_cast<std::size_t>(put);
            }
            if (put < piece) {
                break;
            }
        }
        return done;
    }

    int file_;
    std::string out_;
    std::int64_t place_ = 0;
    std::size_t required_ = 0;
};

}  // namespace

// Writes what lies side by side in the file (header, address lines, control lines, text) in
// one write. A header, its address lines or the text not written whole is error_disk_full;
// so are control lines cut short when text follows them in the same write. The address
// lines count as written once the whole call has succeeded.
int write_message(MessageHandle* handle, std::uint16_t append, const MessageHeader* header,
                  const char* text, std::uint32_t text_length, std::uint32_t,
                  std::uint32_t control_length, const char* control) try {
    if (control_length == 0) {
        control = nullptr;
    }
    if (check_message_handle(handle) != 0) {
        return -1;
    }
    MsgMessage& message = message_of(handle);
    message.written = true;
    message.body_length = -1;  // measured again when asked for
    Gathered out(message.file);

    std::size_t new_address = 0;  // address lines written by this call
    if (header != nullptr) {
        std::uint8_t bytes[stored_header_size];
        encode_stored_header(to_stored_header(*header), StoredBytes(bytes));
        out.add(reinterpret_cast<const char*>(bytes), sizeof bytes, true);
        if (append == 0 && message.control_size <= 0 && message.address_length == 0) {
            const std::string lines = address_lines(*header);
            out.add(lines.data(), lines.size(), true);
            new_address = lines.size();
        }
    }
    // The body written through this handle follows the header and its address lines.
    if ((control != nullptr || (text != nullptr && append == 0)) &&
        !out.move_to(stored_header_size + message.address_length + new_address)) {
        return -1;
    }
    if (control != nullptr) {
        const std::unique_ptr<char[]> lines = control_to_text(control);
        if (lines) {
            out.add(lines.get(), std::strlen(lines.get()), false);
        }
    }
    if (append != 0 && !out.move_to(at_end)) {
        return -1;
    }
    // The whole text is written, however long: a text cut to 16 bits would be lost mail.
    if (text != nullptr) {
        out.add(text, text_length, true);
    }
    // A text of length 0 ends the file where the body written so far ends.
    if (!out.flush(text != nullptr && text_length == 0)) {
        return -1;
    }
    message.address_length = static_cast<std::uint16_t>(message.address_length + new_address);
    message.stored = true;
    set_last_error(error_none);
    return 0;
} catch (const std::bad_alloc&) {
    set_last_error(error_no_memory);
    return -1;
}

}  // namespace msgbase::msgfiles
