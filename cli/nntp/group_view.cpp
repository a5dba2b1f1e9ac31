#include "cli/nntp/group_view.h"

#include "cli/address_kludges.h"

namespace msgbase::cli::nntp {

GroupView::~GroupView() {
    close();
}

bool GroupView::open(const AreaChoice& area, std::string& problem) {
    close();
    area_ = open_area(area.path.c_str(), area_read_only, area.storage_type);
    if (area_ == nullptr) {
        problem = "cannot open the area: " + std::string(error_text(last_error()));
        return false;
    }
    low_ = squish() || area_->message_count == 0 ? 1 : listed_after(0).value_or(1);
    if (area_->message_count == 0) {
        low_ = high() + 1;
    }
    return true;
}

void GroupView::close() {
    if (area_ != nullptr) {
        area_->ops->close_area(area_);
        area_ = nullptr;
    }
    low_ = 1;
}

bool GroupView::squish() const {
    return (area_->type & type_squish) != 0;
}

std::uint32_t GroupView::count() const {
    return area_ != nullptr ? area_->message_count : 0;
}

std::uint32_t GroupView::high() const {
    return area_ != nullptr ? area_->highest_number : 0;
}

std::optional<std::uint32_t> GroupView::listed_after(std::uint32_t number) const {
    // A *.MSG step takes the next number of the list made at open after the current one,
    // whether its file can still be opened or not.
    area_->current_number = number;
    MessageHandle* message = area_->ops->open_message(area_, open_read, msg_next);
    if (message != nullptr) {
        area_->ops->close_message(message);
    }
    if (area_->current_number <= number) {
        return std::nullopt;
    }
    return area_->current_number;
}

std::vector<std::uint32_t> GroupView::numbers(std::uint32_t first, std::uint32_t last,
                                              std::size_t most) const {
    std::vector<std::uint32_t> found;
    first = std::max(first, low_);
    last = std::min(last, high());
    if (area_ == nullptr || first > last) {
        return found;
    }
    if (squish()) {
        for (std::uint32_t number = first; number <= last && found.size() < most; ++number) {
            found.push_back(number);
        }
        return found;
    }
    for (std::optional<std::uint32_t> number = listed_after(first - 1);
         number && *number <= last && found.size() < most; number = listed_after(*number)) {
        found.push_back(*number);
    }
    return found;
}

std::optional<std::uint32_t> GroupView::next_after(std::uint32_t number) const {
    if (area_ == nullptr) {
        return std::nullopt;
    }
    if (squish()) {
        return number < high() ? std::make_optional(std::max(number + 1, low_)) : std::nullopt;
    }
    return listed_after(number);
}

std::optional<std::uint32_t> GroupView::previous_before(std::uint32_t number) const {
    if (area_ == nullptr || number <= low_) {
        return std::nullopt;
    }
    if (squish()) {
        return std::min(number - 1, high());
    }
    area_->current_number = number;
    MessageHandle* message = area_->ops->open_message(area_, open_read, msg_previous);
    if (message != nullptr) {
        area_->ops->close_message(message);
    }
    if (area_->current_number >= number) {
        return std::nullopt;
    }
    return area_->current_number;
}

bool GroupView::read(std::uint32_t number, WholeMessage& message) const {
    if (area_ == nullptr || number < low_ || number > high()) {
        return false;
    }
    std::string problem;
    if (!read_whole_message(area_, number, message, problem)) {
        return false;
    }
    if (!squish()) {
        message.control = without_folded_addresses(message.control, message.summary.header);
    }
    return true;
}

std::optional<std::uint32_t> GroupView::number_of_uid(std::uint32_t uid) const {
    if (area_ == nullptr) {
        return std::nullopt;
    }
    const std::uint32_t number = area_->ops->uid_to_number(area_, uid, uid_exact);
    if (number == 0 || number == bad_handle_result) {
        return std::nullopt;
    }
    return number;
}

}  // namespace msgbase::cli::nntp
