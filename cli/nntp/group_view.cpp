/*
 * Presents one opened message area as a newsgroup whose article numbers are uids. open takes the
 * area handle and fixes low_ and high_; the queries keep to those bounds and then go one of two
 * ways, through places in the index for Squish or by moving the handle's current_number for *.MSG.
 * The const methods therefore still change state, in the handle and in the two remembered places,
 * so one view must not serve two threads at once. On a closed view the public queries find
 * nothing.
 */
#include "cli/nntp/group_view.h"

#include <algorithm>

#include "cli/address_kludges.h"

namespace msgbase::cli::nntp {

GroupView::~GroupView() {
    close();
}

bool GroupView::open(const AreaChoice& area, std::string& problem) {
    // A Squish base whose index lost its last entries between the open and the look at
    // them (a kill in another process) is opened again, as it is then.
    for (int look = 0;; ++look) {
        // Each turn starts from a new handle, since the count is taken from it. Closing first also
        // leaves an empty range behind when the open fails.
        close();
        area_ = open_area(area.path.c_str(), area_read_only, area.storage_type);
        if (area_ == nullptr) {
            problem = "cannot open the area: " + std::string(error_text(last_error()));
            return false;
        }
        const std::uint32_t count = area_->message_count;
        if (count == 0) {
            // An empty area gets low_ one above high_, for Squish 1 and 0, so every range test on
            // it fails.
            high_ = squish() ? 0 : area_->highest_number;
            low_ = high_ + 1;
            return true;
        }
        if (!squish()) {
            high_ = area_->highest_number;
            low_ = listed_after(0).value_or(1);
            return true;
        }
        low_ = uid_at(1);
        high_ = uid_at(count);
        // A uid of 0 means the entry could not be had, and a last uid below the first means the
        // index does not fit the count; either calls for another look.
        if (low_ != 0 && high_ >= low_) {
            return true;
        }
        if (look + 1 == fresh_looks) {
            close();
            problem = "the area changed under every look at it";
            return false;
        }
        pause_before_look(look);
    }
}

void GroupView::close() {
    if (area_ != nullptr) {
        area_->ops->close_area(area_);
        area_ = nullptr;
    }
    low_ = 1;
    high_ = 0;
    // The remembered places belong to the index of the area just closed and would mislead in the
    // next one.
    last_read_place_ = 0;
    last_listed_place_ = 0;
}

bool GroupView::squish() const {
    return (area_->type & type_squish) != 0;
}

std::uint32_t GroupView::count() const {
    return area_ != nullptr ? area_->message_count : 0;
}

std::optional<std::uint32_t> GroupView::listed_after(std::uint32_t number) const {
    // A *.MSG step takes the next number of the list made at open after the current one,
    // whether its file can still be opened or not.
    area_->current_number = number;
    // The open serves only to move current_number, so the message is closed again at once.
    MessageHandle* message = area_->ops->open_message(area_, open_read, msg_next);
    if (message != nullptr) {
        area_->ops->close_message(message);
    }
    // The step did not get past the number: the list has ended.
    if (area_->current_number <= number) {
        return std::nullopt;
    }
    return area_->current_number;
}

std::uint32_t GroupView::uid_at(std::uint32_t place) const {
    // Callers may ask for the place before the first or after the last and get 0, which place_fits
    // relies on.
    if (place == 0 || place > area_->message_count) {
        return 0;
    }
    const std::uint32_t uid = area_->ops->number_to_uid(area_, place);
    return uid == bad_handle_result ? 0 : uid;
}

// Checks a guessed place by its own uid and, for the inexact modes, by one neighbour, which is
// enough because uids ascend with the places.
bool GroupView::place_fits(std::uint32_t place, std::uint32_t uid, std::uint16_t mode) const {
    const std::uint32_t here = uid_at(place);
    if (here == 0) {
        return false;
    }
    switch (mode) {
        case uid_exact:
            return here == uid;
        case uid_at_or_above: {
            const std::uint32_t before = uid_at(place - 1);
            // With uids 5, 9 and 12, a search for 7 fits place 2, as 9 is not below 7 and 5 is.
            // Place 3 fails because the 9 before it already reaches 7. A neighbour that reads as 0
            // proves nothing, so the place is refused.
            return here >= uid && (place == 1 || (before != 0 && before < uid));
        }
        default: {
            const std::uint32_t after = uid_at(place + 1);
            // The mirror case: for 7 among 5, 9 and 12, place 1 fits, as the 9 after it is above
            // 7.
            return here <= uid && (place == area_->message_count || (after != 0 && after > uid));
        }
    }
}

std::uint32_t GroupView::place_of(std::uint32_t uid, std::uint16_t mode) const {
    for (const std::uint32_t hint : {last_read_place_, last_listed_place_}) {
        // The place after the hint comes first, since that is the one wanted when going through
        // the group in order. Past the end it has uid 0 and does not fit.
        for (const std::uint32_t place : {hint + 1, hint}) {
            if (hint != 0 && place_fits(place, uid, mode)) {
                return place;
            }
        }
    }
    const std::uint32_t place = area_->ops->uid_to_number(area_, uid, mode);
    // Failure and a place beyond the count both become 0, the one value callers test for.
    return place == bad_handle_result || place > area_->message_count ? 0 : place;
}

std::vector<std::uint32_t> GroupView::numbers(std::uint32_t first, std::uint32_t last,
                                              std::size_t most) const {
    std::vector<std::uint32_t> found;
    first = std::max(first, low_);
    // An open range ending in 0xFFFFFFFF is cut to the highest article here.
    last = std::min(last, high_);
    if (area_ == nullptr || first > last) {
        return found;
    }
    if (squish()) {
        for (std::uint32_t place = place_of(first, uid_at_or_above);
             place != 0 && found.size() < most; ++place) {
            const std::uint32_t uid = uid_at(place);
            if (uid == 0 || uid > last) {
                break;
            }
            // Anything not above the last number taken is skipped, so the result ascends without
            // repeats.
            if (uid >= first && (found.empty() || uid > found.back())) {
                found.push_back(uid);
                // Lets the next call, asking for the numbers after these, go on without an index
                // search.
                last_listed_place_ = place;
            }
        }
        return found;
    }
    // first is at least low_ and so at least 1; first - 1 cannot wrap, and the step from it can
    // land on first itself.
    for (std::optional<std::uint32_t> number = listed_after(first - 1);
         number && *number <= last && found.size() < most; number = listed_after(*number)) {
        found.push_back(*number);
    }
    return found;
}

std::optional<std::uint32_t> GroupView::next_after(std::uint32_t number) const {
    if (area_ == nullptr || number >= high_) {
        return std::nullopt;
    }
    if (!squish()) {
        return listed_after(number);
    }
    // number is below high_, so adding 1 cannot wrap. If no place is found, uid_at turns the 0
    // into uid 0, and the answer is none.
    const std::uint32_t uid = uid_at(place_of(std::max(number + 1, low_), uid_at_or_above));
    return uid != 0 && uid <= high_ ? std::make_optional(uid) : std::nullopt;
}

std::optional<std::uint32_t> GroupView::previous_before(std::uint32_t number) const {
    if (area_ == nullptr || number <= low_) {
        return std::nullopt;
    }
    if (squish()) {
        // A number above the group starts the search at high_ instead.
        const std::uint32_t uid = uid_at(place_of(std::min(number - 1, high_), uid_at_or_below));
        return uid != 0 && uid >= low_ ? std::make_optional(uid) : std::nullopt;
    }
    area_->current_number = number;
    MessageHandle* message = area_->ops->open_message(area_, open_read, msg_previous);
    if (message != nullptr) {
        area_->ops->close_message(message);
    }
    // The backward step found nothing lower, so there is no earlier article.
    if (area_->current_number >= number) {
        return std::nullopt;
    }
    return area_->current_number;
}

bool GroupView::read(std::uint32_t number, WholeMessage& message) const {
    if (area_ == nullptr || number < low_ || number > high_) {
        return false;
    }
    std::string problem;
    if (!squish()) {
        if (!read_whole_message(area_, number, message, problem)) {
            return false;
        }
        message.control = without_folded_addresses(message.control, message.summary.header);
        return true;
    }
    // A message that another process's kill moved between the look-up and the read is
    // looked up once more through the whole index.
    for (std::uint32_t place = place_of(number, uid_exact), looks = 0; place != 0 && looks < 2;
         place = area_->ops->uid_to_number(area_, number, uid_exact), ++looks) {
        if (!read_whole_message(area_, place, message, problem)) {
            return false;
        }
        // The place may hold another message by the time it is read, so the uid that came with the
        // message decides. Only a place confirmed this way is remembered.
        if (message.summary.uid == number) {
            last_read_place_ = place;
            return true;
        }
    }
    // The uid has left the index, or both looks met a different message.
    return false;
}

}  // namespace msgbase::cli::nntp
