#include "ui/desktop_launch.h"

#include <memory>
#include <vector>

#include "app/app_paths.h"
#include "ui/archive_compare_gui.h"
#include "ui/error_reporting.h"
#include "ui/tk_bridge.h"

namespace bf::ui {

void run_desktop(const app::DesktopLaunch& launch) {
    TkSession tk;
    const std::shared_ptr<Ui> ui = Ui::create(tk);
    tk.call({"wm", "withdraw", "."});
    ui->install_window_icons();
    const std::unique_ptr<DialogService> dialogs = make_tk_dialogs(*ui, ui->root());
    MainWindowOptions options;
    options.paths.data_dir = app::user_data_dir();
    options.dialogs = dialogs.get();
    MainWindow window(*ui, ui->root(), options);
    if (launch.register_window) launch.register_window(window.raise_request());
    std::vector<Timer> deferred;
    for (const app::DeferredTask& task : launch.deferred)
        deferred.push_back(tk.after(task.delay_ms, task.run));
    // Failures of event handlers reach start-up's crash log through the
    // bridge's default handler; alerts become dialogs while the window runs.
    const ErrorAlerts alerts(*dialogs);
    tk.main_loop();
}

}  // namespace bf::ui
