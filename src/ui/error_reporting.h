// Connects the interface to start-up's error handling. A failure that
// escapes a callback goes to the callback-error handler (a crash log of
// category "GUI callback" and an alert with its path), and the program
// keeps running; while an ErrorAlerts object lives, alerts raised on the
// interface thread appear as error dialogs instead of lines on standard
// error.
#pragma once

#include <exception>
#include <thread>

#include "ui/dialogs.h"

namespace bf::ui {

// The bridge's callback-error handler unless another one is installed.
void report_to_start_up(std::exception_ptr error) noexcept;

class ErrorAlerts {
public:
    explicit ErrorAlerts(DialogService& dialogs);
    ~ErrorAlerts();
    ErrorAlerts(const ErrorAlerts&) = delete;
    ErrorAlerts& operator=(const ErrorAlerts&) = delete;
};

}  // namespace bf::ui
