/*
 * Loading and storing pass the number through the same bounding function, so neither the caller
 * nor an edited file can give the pane a share outside its limits.
 */
#include "ui/preview_layout.h"

#include <algorithm>
#include <cmath>
#include <nlohmann/json.hpp>

#include "core/preferences.h"

namespace bf::ui {

double bounded_preview_fraction(double fraction) {
    // Tested before the clamp because NaN fails comparisons with both limits; an infinity also
    // gives 0.5, not the nearer limit.
    if (!std::isfinite(fraction)) return DEFAULT_PREVIEW_FRACTION;
    return std::clamp(fraction, MIN_PREVIEW_FRACTION, MAX_PREVIEW_FRACTION);
}

double load_preview_fraction(const std::filesystem::path& file) {
    const core::Json stored = core::read_settings(file);
    const auto found = stored.find("preview_fraction");
    if (found == stored.end() || !found->is_number()) return DEFAULT_PREVIEW_FRACTION;
    return bounded_preview_fraction(found->get<double>());
}

void store_preview_fraction(const std::filesystem::path& file, double fraction) noexcept {
    try {
        core::write_json(file, core::Json{{"preview_fraction", bounded_preview_fraction(fraction)}});
    } catch (...) {
    }
}

}  // namespace bf::ui
