// The component checks of the self-check. Each one exercises the real
// thing (a TLS context, a signature, the catalogues, a helper program run
// with a version query) and answers false when it is missing or its
// subsystem is not part of this build; none of them changes anything.
#pragma once

#include <span>
#include <string_view>

namespace bf::app {

struct ComponentCheck {
    std::string_view key;
    bool required;
    bool (*probe)();
};

// In the order of the report. A probe may throw; the caller counts that as
// false.
std::span<const ComponentCheck> component_checks();

}  // namespace bf::app
