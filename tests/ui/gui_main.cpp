// The interface tests run under their own X server (xvfb-run); the Tk
// session is created once for the whole process.
#include <gtest/gtest.h>

#include "support/gui_fixture.h"

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    bf::ui::testing::install_gui_environment();
    return RUN_ALL_TESTS();
}
