#include "cli/area_writer.h"

#include "cli/escape.h"
#include "msgbase/area_file.h"

namespace msgbase::cli {

namespace {

// How long one stretch holds the lock: well below the wait of other writers.
constexpr std::chrono::milliseconds longest_hold{200};

}  // namespace

AreaWriter::~AreaWriter() {
    std::string ignored;
    close(ignored);
}

bool AreaWriter::open(const AreaChoice& choice, std::string& problem) {
    // A program that shares the library between threads (the news server writes posts from
    // threads of their own) opens the interface before them: it is then only read here.
    if (interface_settings().default_zone != area_default_zone) {
        InterfaceSettings settings{};
        settings.default_zone = area_default_zone;
        open_interface(settings);
        interface_open_ = true;
    }
    area_ = open_area(choice.path.c_str(), area_open_or_create, choice.storage_type);
    if (area_ == nullptr) {
        problem = "cannot open or make the area " + terminal_line(choice.path) + ": " +
                  error_text(last_error());
        return false;
    }
    return true;
}

bool AreaWriter::release(std::string& problem) {
    if (!locked_) {
        return true;
    }
    locked_ = false;
    if (area_->ops->unlock_area(area_) != 0) {
        problem =
            std::string("cannot write the area's index and header: ") + error_text(last_error());
        return false;
    }
    return true;
}

bool AreaWriter::append(const MessageHeader& header, std::string_view control,
                        std::string_view text, std::string& problem) {
    const auto now = std::chrono::steady_clock::now();
    if (locked_ && now - locked_at_ > longest_hold && !release(problem)) {
        return false;
    }
    // When another writer holds the lock, write_message waits for it message by message.
    if (!locked_ && area_->ops->lock_area(area_) == 0) {
        locked_ = true;
        locked_at_ = now;
    }
    MessageHandle* message = area_->ops->open_message(area_, open_create, 0);
    if (message == nullptr) {
        problem = std::string("cannot make a new message: ") + error_text(last_error());
        return false;
    }
    const auto text_length = static_cast<std::uint32_t>(text.size());
    const std::string control_text(control);  // NUL-ended for the drivers
    const bool written =
        area_->ops->write_message(message, 0, &header, text.data(), text_length, text_length,
                                  static_cast<std::uint32_t>(control_text.size()),
                                  control_text.c_str()) == 0;
    const std::uint16_t write_error = last_error();
    const bool closed = area_->ops->close_message(message) == 0;
    if (!written || !closed) {
        problem = std::string("cannot write message ") + std::to_string(area_->highest_number) +
                  ": " + error_text(written ? last_error() : write_error);
        return false;
    }
    return true;
}

bool AreaWriter::close(std::string& problem) {
    bool closed = true;
    if (area_ != nullptr) {
        closed = release(problem);
        if (area_->ops->close_area(area_) != 0) {
            problem = std::string("cannot close the area: ") + error_text(last_error());
            closed = false;
        }
        area_ = nullptr;
    }
    if (interface_open_) {
        close_interface();
        interface_open_ = false;
    }
    return closed;
}

}  // namespace msgbase::cli
