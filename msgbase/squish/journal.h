// The journal of one operation: the one way its bytes reach the files, and what undoing it
// needs. Before a write it keeps a before-image of the bytes that a reference could name
// (the base header, frame headers, index bytes), so that no write can escape the undo; the
// held index's edits and the area's state in memory are kept the same way.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "msgbase/squish/cursor.h"
#include "msgbase/squish/formats.h"
#include "msgbase/squish/held_index.h"

namespace msgbase::squish {

class SquishArea;

using HeaderBytes = std::array<std::uint8_t, squish_base_header_size>;

// What undoing writes back into the files: the base header and index and frame bytes as the
// files held them before the operation changed them. Writing it again puts back the same
// bytes, so a failed undo can simply be tried again.
class JournalImages {
  public:
    enum class Target { data, index };

    void keep_header(const HeaderBytes& old);
    void keep(Target target, std::uint64_t offset, const std::uint8_t* old, std::size_t size);
    // Writes it all back, the base header first, the rest newest first; false when any write
    // failed. Allocates nothing.
    bool write(const SquishArea& area) const;

  private:
    struct Image {
        Target target;
        std::uint64_t offset;
        std::size_t from;  // in bytes_
        std::size_t size;
    };

    std::optional<HeaderBytes> header_;
    std::vector<Image> images_;
    std::vector<std::uint8_t> bytes_;
};

class Journal {
  public:
    // undo: whether a failure undoes what was done; a journal without it only writes.
    enum class Undo { on_failure, none };

    explicit Journal(SquishArea& area, Undo undo = Undo::on_failure);
    // Undoes everything unless kept. A file undo that cannot be written stays with the area,
    // which gets stuck.
    ~Journal();
    Journal(const Journal&) = delete;
    Journal& operator=(const Journal&) = delete;

    void keep() { kept_ = true; }

    // Writes into the data file after the base header, keeping a before-image of the first
    // `imaged` bytes: `as_held` when the caller knows them, else as read from the file. A known
    // tail frame that the bytes touch, and the reader's kept bytes, are forgotten. True when
    // every byte was written.
    bool write_data(std::uint64_t offset, const void* bytes, std::size_t size, std::size_t imaged,
                    const std::uint8_t* as_held = nullptr);
    // Writes into the index file, keeping a before-image of what the file held there.
    bool write_index(std::uint64_t offset, const void* bytes, std::size_t size);
    // Writes the base header at offset 0; its before-image is the area's baseline.
    bool write_header(const HeaderBytes& bytes);

    // Edits of the held index.
    void index_put(std::uint32_t place, const EntryBytes& bytes);
    void index_remove(std::uint32_t place);

  private:
    struct IndexEdit {
        enum class Kind { replaced, removed } kind;
        std::uint32_t place;
        EntryBytes old;
    };

    bool take_image(JournalImages::Target target, std::uint64_t offset, std::size_t size);
    void roll_back();

    SquishArea& area_;
    const Undo undo_;
    bool kept_ = false;
    // The area's state in memory when the journal began.
    SquishBaseHeader header_;
    HeaderBytes baseline_;
    Cursor cursor_;
    bool index_held_;
    HeldIndex::Marks index_marks_;
    std::size_t pending_;  // frames taken off the message chain before the operation
    std::vector<IndexEdit> index_edits_;
    JournalImages files_;
};

}  // namespace msgbase::squish
