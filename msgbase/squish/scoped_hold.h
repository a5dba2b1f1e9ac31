// A hold let go of when it goes out of scope, unless kept: the byte lock, a held index.
#pragma once

namespace msgbase::squish {

template <typename Held, void (Held::*let_go)()>
class ScopedHold {
  public:
    explicit ScopedHold(Held& held) : held_(held) {}
    ~ScopedHold() {
        if (!kept_) {
            (held_.*let_go)();
        }
    }
    ScopedHold(const ScopedHold&) = delete;
    ScopedHold& operator=(const ScopedHold&) = delete;

    // The hold outlives the scope: someone else lets go of it later.
    void keep() { kept_ = true; }

  private:
    Held& held_;
    bool kept_ = false;
};

}  // namespace msgbase::squish
