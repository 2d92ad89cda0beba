/*
 * Joins the user's data folder to file names defined by the compare code, which keeps that header
 * out of data_folder.h.
 */
#include "app/data_folder.h"

#include "app/app_paths.h"
#include "compare/file_type_profiles.h"

namespace bf::app {

DataFolder DataFolder::of_user() {
    return DataFolder{user_data_dir()};
}

std::filesystem::path DataFolder::profiles() const {
    return data_dir / compare::PROFILE_FILE_NAME;
}

std::filesystem::path DataFolder::selection() const {
    return data_dir / compare::SELECTION_FILE_NAME;
}

}  // namespace bf::app
