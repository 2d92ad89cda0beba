/*
 * Schedules one deferred restore when the outermost nested operation ends, and checks for closing
 * both at that moment and when the restore is due.
 */
#include "ui/atomic_layout.h"

namespace bf::ui {

AtomicLayout::AtomicLayout(std::function<void(std::function<void()>)> schedule, std::function<void()> restore,
                           std::function<bool()> closing)
    : schedule_(std::move(schedule)), restore_(std::move(restore)), closing_(std::move(closing)) {}

void AtomicLayout::leave() {
    if (--depth_ > 0 || pending_ || closing_()) return;
    pending_ = true;
    schedule_([this] {
        // Cleared first, so a scope that ends inside restore_ can schedule another one.
        pending_ = false;
        if (!closing_()) restore_();
    });
}

}  // namespace bf::ui
