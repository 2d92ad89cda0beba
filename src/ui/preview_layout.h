// The share of the result area the preview pane takes, kept between runs
// in `preview_layout.json`: {"preview_fraction": 0.5}.
#pragma once

#include <array>
#include <filesystem>

namespace bf::ui {

inline constexpr double MIN_PREVIEW_FRACTION = 0.25;
inline constexpr double MAX_PREVIEW_FRACTION = 0.65;
inline constexpr double DEFAULT_PREVIEW_FRACTION = 0.5;
// The choices offered in the preview pane, in percent.
inline constexpr std::array<int, 4> PREVIEW_CHOICES = {30, 40, 50, 60};

// Bounded to 0.25..0.65; a non-finite value gives the default.
double bounded_preview_fraction(double fraction);
// The stored fraction, bounded; 0.5 when the file is missing or invalid.
double load_preview_fraction(const std::filesystem::path& file);
// Stores the bounded fraction through the atomic writer of the settings
// store. A layout that cannot be saved is not worth a dialog: failures are
// ignored and the file keeps its previous content.
void store_preview_fraction(const std::filesystem::path& file, double fraction) noexcept;

}  // namespace bf::ui
