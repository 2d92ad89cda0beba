#include "app/branding.h"

#include "app/version.h"

namespace bf::app {

std::string_view app_version() { return BF_APP_VERSION; }

}  // namespace bf::app
