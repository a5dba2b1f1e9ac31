#include "msgbase/msgfiles/renumber.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <new>
#include <optional>
#include <vector>

#include "msgbase/msgfiles/stored_header.h"
#include "support/bytes.h"
#include "support/files.h"
#include "support/numbers.h"
#include "support/platform.h"

namespace msgbase::msgfiles {

namespace {

constexpr std::uint32_t highest_number = 0xFFFF;
constexpr std::size_t longest_name = 12;  // 8.3: the names the area lists
constexpr std::array<std::uint8_t, 8> plan_magic = {'M', 'S', 'G', 'R', 'E', 'N', 'U', 'M'};

// How far one move got; each state is committed in the plan before the next step begins.
enum class Step : std::uint8_t {
    planned = 0,     // nothing done: the message is under its old name as it was
    copy_ready = 1,  // the copy with its new links is whole under renumber_copy_name
    done = 2,        // under its new name only
};

// One message: its file's name now, its new number, how far its move got.
struct Move {
    std::string from_name;
    std::uint16_t from = 0;
    std::uint16_t to = 0;
    Step step = Step::planned;
    std::uint64_t step_offset = 0;  // of its step byte in the plan file
};

std::string to_name_of(std::uint16_t number) {
    return std::to_string(number) + ".msg";
}

// The number of an 8.3 name "N.msg" (extension in either case), or 0.
std::uint16_t number_of(const std::string& name) {
    if (name.size() < 5 || name.size() > longest_name) {
        return 0;
    }
    std::string extension = name.substr(name.size() - 4);
    std::transform(extension.begin(), extension.end(), extension.begin(), [](char c) {
        return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
    });
    const std::string stem = name.substr(0, name.size() - 4);
    if (extension != ".msg" || !std::all_of(stem.begin(), stem.end(), is_digit)) {
        return 0;
    }
    const unsigned long number = std::stoul(stem);
    return number <= highest_number ? static_cast<std::uint16_t>(number) : 0;
}

class OpenFile {
  public:
    OpenFile(const std::string& path, unsigned flags)
        : handle_(platform().open_file(path.c_str(), flags)) {}
    explicit OpenFile(int handle) : handle_(handle) {}
    ~OpenFile() {
        if (handle_ >= 0) {
            platform().close_file(handle_);
        }
    }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;

    bool open() const { return handle_ >= 0; }
    int handle() const { return handle_; }

    bool write_at(std::uint64_t offset, const std::string& bytes) const {
        return platform().write_at(handle_, bytes.data(), bytes.size(), offset) ==
               static_cast<std::int64_t>(bytes.size());
    }
    bool commit() const { return commit_handle(handle_) == 0; }

  private:
    int handle_;
};

class Renumber {
  public:
    explicit Renumber(std::string directory) : directory_(std::move(directory)) {
        add_trailing(directory_, path_separator);
    }

    bool run(RenumberResult& result, std::string& problem) {
        // One renumber of a directory at a time: a second would take the first one's plan
        // for the leftover of a cut run and carry it out beside it.
        const OpenFile hold(platform().hold_directory(directory_.c_str()));
        if (!hold.open()) {
            problem = errno == EWOULDBLOCK ? "another renumber is at work in " + directory_
                                           : "cannot open " + directory_;
            return false;
        }
        if (exists(renumber_plan_name) && !settle_plan(problem)) {
            return false;
        }
        moves_.clear();
        if (!plan(result, problem)) {
            return false;
        }
        const bool any = std::any_of(moves_.begin(), moves_.end(),
                                     [](const Move& move) { return move.step != Step::done; });
        return !any || (write_plan(problem) && carry_out(problem) && finish(problem));
    }

  private:
    std::string path(const std::string& name) const { return directory_ + name; }

    // Exactly this name: the platform's either-case fallback must not find another file.
    bool exists(const std::string& name) const {
        FileInfo info{};
        return platform().stat_path(path(name).c_str(), &info) == 0;
    }

    bool remove_exactly(const std::string& name) const {
        return !exists(name) || platform().remove_file(path(name).c_str()) == 0;
    }

    bool commit_directory() const { return platform().commit_directory(directory_.c_str()) == 0; }

    std::optional<std::string> read_whole(const std::string& name) const {
        if (!exists(name)) {
            return std::nullopt;
        }
        const OpenFile file(path(name), file_read);
        const std::int64_t length =
            file.open() ? platform().seek_file(file.handle(), 0, SeekFrom::end) : -1;
        if (length < 0) {
            return std::nullopt;
        }
        std::string bytes(static_cast<std::size_t>(length), '\0');
        if (platform().read_at(file.handle(), bytes.data(), bytes.size(), 0) != length) {
            return std::nullopt;
        }
        return bytes;
    }

    // The new number of the message numbered `number`, or 0 when there is none.
    std::uint16_t new_number(std::uint16_t number) const {
        const auto found = std::lower_bound(
            moves_.begin(), moves_.end(), number,
            [](const Move& move, std::uint16_t wanted) { return move.from < wanted; });
        return found != moves_.end() && found->from == number ? found->to : 0;
    }

    // The message's bytes with its reply links following the messages they name; a link to
    // a number with no message becomes 0, for that number may soon name another.
    std::string relinked(std::string bytes) const {
        auto* header = reinterpret_cast<std::uint8_t*>(bytes.data());
        for (const std::size_t at : {stored_offset::reply_to, stored_offset::next_reply}) {
            put_u16(header + at, new_number(get_u16(header + at)));
        }
        return bytes;
    }

    bool list(std::vector<Move>& found, std::string& problem) const {
        const Platform& os = platform();
        void* listing = os.open_directory(directory_.c_str());
        if (listing == nullptr) {
            problem = "cannot list " + directory_;
            return false;
        }
        while (const char* entry = os.next_entry(listing)) {
            const std::string name = entry;
            FileInfo info{};
            const std::uint16_t number = number_of(name);
            if (number == 0 || os.stat_entry(listing, entry, &info) != 0 ||
                info.kind != FileKind::regular) {
                continue;
            }
            if (info.size < stored_offset::end) {
                problem = name +
                          " is shorter than a message header; msgbase repair or the sysop "
                          "must deal with it first";
                os.close_directory(listing);
                return false;
            }
            found.push_back({name, number});
        }
        os.close_directory(listing);
        std::sort(found.begin(), found.end(),
                  [](const Move& a, const Move& b) { return a.from < b.from; });
        const auto twice =
            std::adjacent_find(found.begin(), found.end(),
                               [](const Move& a, const Move& b) { return a.from == b.from; });
        if (twice != found.end()) {
            problem = "message " + std::to_string(twice->from) + " has two files, " +
                      twice->from_name + " and " + (twice + 1)->from_name +
                      "; the sysop must keep one";
            return false;
        }
        return true;
    }

    // Numbers 1..n in the order of the old ones. A message whose name and links stay is
    // done already.
    bool plan(RenumberResult& result, std::string& problem) {
        if (!list(moves_, problem)) {
            return false;
        }
        for (std::size_t place = 0; place < moves_.size(); ++place) {
            moves_[place].to = static_cast<std::uint16_t>(place + 1);
        }
        for (Move& move : moves_) {
            const std::optional<std::string> bytes = read_whole(move.from_name);
            if (!bytes) {
                problem = "cannot read " + move.from_name;
                return false;
            }
            const bool renamed = move.from_name != to_name_of(move.to);
            const bool links_change = relinked(bytes->substr(0, stored_offset::end)) !=
                                      bytes->substr(0, stored_offset::end);
            move.step = renamed || links_change ? Step::planned : Step::done;
            result.moved += move.from != move.to ? 1 : 0;
            result.relinked += move.from == move.to && links_change ? 1 : 0;
        }
        result.messages = static_cast<std::uint32_t>(moves_.size());
        return true;
    }

    // magic, count, then per message: step, old number, new number, name length, name; the
    // magic again.
    bool write_plan(std::string& problem) {
        std::string bytes(plan_magic.begin(), plan_magic.end());
        std::array<std::uint8_t, 4> count{};
        put_u32(count.data(), static_cast<std::uint32_t>(moves_.size()));
        bytes.append(count.begin(), count.end());
        for (Move& move : moves_) {
            move.step_offset = bytes.size();
            std::array<std::uint8_t, 6> fixed{static_cast<std::uint8_t>(move.step)};
            put_u16(fixed.data() + 1, move.from);
            put_u16(fixed.data() + 3, move.to);
            fixed[5] = static_cast<std::uint8_t>(move.from_name.size());
            bytes.append(fixed.begin(), fixed.end());
            bytes += move.from_name;
        }
        bytes.append(plan_magic.begin(), plan_magic.end());
        const OpenFile plan(path(renumber_plan_name),
                            file_read_write | file_create | file_exclusive);
        if (!plan.open() || !plan.write_at(0, bytes) || !plan.commit() || !commit_directory()) {
            problem = "cannot write " + path(renumber_plan_name);
            return false;
        }
        return true;
    }

    enum class PlanFound { whole, torn, foreign };

    // A plan is whole from its first magic to its last. One cut while it was written (torn,
    // or nothing of it on disk) was never acted on: steps begin once it is committed.
    PlanFound load_plan() {
        const std::optional<std::string> bytes = read_whole(renumber_plan_name);
        if (!bytes) {
            return PlanFound::foreign;
        }
        const auto* data = reinterpret_cast<const std::uint8_t*>(bytes->data());
        const std::size_t magic_bytes = std::min(bytes->size(), plan_magic.size());
        if (!std::equal(plan_magic.begin(), plan_magic.begin() + magic_bytes, data)) {
            return PlanFound::foreign;
        }
        if (bytes->size() < plan_magic.size() + 4) {
            return PlanFound::torn;
        }
        const std::uint32_t count = get_u32(data + plan_magic.size());
        std::size_t at = plan_magic.size() + 4;
        for (std::uint32_t entry = 0; entry < count; ++entry) {
            if (at + 6 > bytes->size() || at + 6 + data[at + 5] > bytes->size()) {
                return PlanFound::torn;
            }
            if (data[at] > static_cast<std::uint8_t>(Step::done)) {
                return PlanFound::foreign;
            }
            moves_.push_back({bytes->substr(at + 6, data[at + 5]), get_u16(data + at + 1),
                              get_u16(data + at + 3), static_cast<Step>(data[at]), at});
            at += 6 + data[at + 5];
        }
        if (bytes->size() != at + plan_magic.size()) {
            return bytes->size() < at + plan_magic.size() ? PlanFound::torn : PlanFound::foreign;
        }
        return std::equal(plan_magic.begin(), plan_magic.end(), data + at) ? PlanFound::whole
                                                                           : PlanFound::torn;
    }

    // Finishes the renumber whose plan is in the directory, or drops a plan never acted on.
    bool settle_plan(std::string& problem) {
        switch (load_plan()) {
            case PlanFound::whole:
                return carry_out(problem) && finish(problem);
            case PlanFound::torn:
                moves_.clear();
                return finish(problem);
            case PlanFound::foreign:
                break;
        }
        problem =
            path(renumber_plan_name) + " is not the plan of a renumber; the sysop must look at it";
        return false;
    }

    bool record(Move& move, Step step, std::string& problem) {
        const OpenFile plan(path(renumber_plan_name), file_read_write);
        if (!plan.open() ||
            !plan.write_at(move.step_offset, std::string(1, static_cast<char>(step))) ||
            !plan.commit()) {
            problem = "cannot write " + path(renumber_plan_name);
            return false;
        }
        move.step = step;
        return true;
    }

    bool carry_out(std::string& problem) {
        for (Move& move : moves_) {
            if ((move.step == Step::planned && !make_copy(move, problem)) ||
                (move.step == Step::copy_ready && !take_new_name(move, problem))) {
                return false;
            }
        }
        return true;
    }

    // The copy with the new links, whole and committed, before anything names it.
    bool make_copy(Move& move, std::string& problem) {
        const std::optional<std::string> bytes = read_whole(move.from_name);
        if (!bytes) {
            return record(move, Step::done, problem);  // killed since the plan was made
        }
        const OpenFile copy(path(renumber_copy_name),
                            file_read_write | file_create | file_truncate);
        // Its name too is on disk before the plan says the copy is ready.
        if (!copy.open() || !copy.write_at(0, relinked(*bytes)) || !copy.commit() ||
            !commit_directory()) {
            problem = "cannot write " + path(renumber_copy_name);
            return false;
        }
        return record(move, Step::copy_ready, problem);
    }

    // The copy takes the new name (in one step where the name stays), the directory is
    // committed, and only then does the old name go.
    bool take_new_name(Move& move, std::string& problem) {
        const std::string to_name = to_name_of(move.to);
        if (exists(renumber_copy_name)) {
            if (move.from_name == to_name) {
                if (platform().rename_file(path(renumber_copy_name).c_str(),
                                           path(to_name).c_str()) != 0) {
                    problem = "cannot rename " + path(renumber_copy_name);
                    return false;
                }
            } else if (platform().link_file(path(renumber_copy_name).c_str(),
                                            path(to_name).c_str()) != 0 &&
                       read_whole(to_name) != read_whole(renumber_copy_name)) {
                problem = path(to_name) + " holds another message, written meanwhile; the " +
                          "renumber stops and finishes when run again";
                return false;
            }
            if (!commit_directory()) {
                problem = "cannot commit " + directory_;
                return false;
            }
        }
        if ((move.from_name != to_name && !remove_exactly(move.from_name)) ||
            !remove_exactly(renumber_copy_name) || !commit_directory()) {
            problem = "cannot remove " + path(move.from_name);
            return false;
        }
        return record(move, Step::done, problem);
    }

    bool finish(std::string& problem) {
        if (!remove_exactly(renumber_copy_name) || !remove_exactly(renumber_plan_name) ||
            !commit_directory()) {
            problem = "cannot remove " + path(renumber_plan_name);
            return false;
        }
        return true;
    }

    std::string directory_;
    std::vector<Move> moves_;  // by old number
};

}  // namespace

bool renumber_msg_area(const std::string& directory, RenumberResult& result,
                       std::string& problem) try {
    return Renumber(directory).run(result, problem);
} catch (const std::bad_alloc&) {
    problem = "out of memory while renumbering";
    return false;
}

}  // namespace msgbase::msgfiles
