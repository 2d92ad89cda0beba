#include "ui/error_reporting.h"

#include <stdexcept>

#include "app/runtime_bootstrap.h"

namespace bf::ui {

void report_to_start_up(std::exception_ptr error) noexcept {
    try {
        std::rethrow_exception(error);
    } catch (const std::exception& failure) {
        app::show_callback_error(failure);
    } catch (...) {
        app::show_callback_error(
            std::runtime_error("A callback failed with a value that is not an exception"));
    }
}

ErrorAlerts::ErrorAlerts(DialogService& dialogs) {
    // Tk may only be used on the thread that owns the window; an alert from
    // any other thread goes to standard error.
    app::set_alert_presenter([&dialogs, owner = std::this_thread::get_id()](const core::Message& title,
                                                                            const core::Message& details) {
        if (std::this_thread::get_id() != owner) return false;
        dialogs.show_error(title, details);
        return true;
    });
}

ErrorAlerts::~ErrorAlerts() {
    app::set_alert_presenter({});
}

}  // namespace bf::ui
