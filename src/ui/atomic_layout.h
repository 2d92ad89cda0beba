// Groups window operations that change several panes: however deeply such
// operations nest, the preview split is restored once, after the outermost
// one ends (also when it fails), and never while the window is closing.
#pragma once

#include <functional>
#include <utility>

namespace bf::ui {

class AtomicLayout {
public:
    // `schedule` runs its argument later (on the interface thread, for
    // example through TkSession::when_idle); `restore` puts the preview
    // split back; `closing` tells whether the window is going away.
    AtomicLayout(std::function<void(std::function<void()>)> schedule, std::function<void()> restore,
                 std::function<bool()> closing);

    class Scope {
    public:
        explicit Scope(AtomicLayout& layout) : layout_(&layout) { ++layout_->depth_; }
        Scope(Scope&& other) noexcept : layout_(std::exchange(other.layout_, nullptr)) {}
        ~Scope() {
            if (layout_ != nullptr) layout_->leave();
        }
        Scope(const Scope&) = delete;
        Scope& operator=(const Scope&) = delete;
        Scope& operator=(Scope&&) = delete;

    private:
        AtomicLayout* layout_;
    };

    Scope enter() { return Scope(*this); }
    template <typename Operation>
    decltype(auto) run(Operation&& operation) {
        const Scope scope = enter();
        return std::forward<Operation>(operation)();
    }

    int depth() const { return depth_; }
    bool restore_pending() const { return pending_; }

private:
    void leave();

    std::function<void(std::function<void()>)> schedule_;
    std::function<void()> restore_;
    std::function<bool()> closing_;
    int depth_ = 0;
    bool pending_ = false;
};

}  // namespace bf::ui
