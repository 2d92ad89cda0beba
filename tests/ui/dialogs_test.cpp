// Dialog texts, the typed-confirmation rule, and the desktop opener run as
// a real process with its path as one argument.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "core/i18n.h"
#include "support/temp_dir.h"
#include "ui/dialogs.h"

namespace bf::ui {
namespace {

// Checks the parts of the dialog code that need no window: turning stored texts into the current
// language, comparing a typed token and starting the desktop opener. For the last,
// DesktopOpenerTest puts a small shell script named xdg-open on PATH. It records its argument
// count and first argument in a file, which the tests wait for and compare.
class DialogTextTest : public ::testing::Test {
protected:
    void SetUp() override { core::set_language("en", std::nullopt, false); }
    void TearDown() override { core::set_language("ru", std::nullopt, false); }
};

TEST_F(DialogTextTest, CanonicalTextsAreMappedBackToTheirMessage) {
    EXPECT_EQ(dialog_text("Неизвестная тема"), "Unknown theme");
    // Only the known beginning is translated; the path after it stays as it is.
    EXPECT_EQ(dialog_text("Не удалось открыть папку отчётов: /data/[x]"),
              "The reports folder could not be opened: /data/[x]");
    EXPECT_EQ(dialog_text(core::msg("dialogs.ask_yes_no.93e6073f90")), "Yes");
    // A path that merely ends in a known text is left alone.
    EXPECT_EQ(dialog_text("/archive/Неизвестная тема"), "/archive/Неизвестная тема");
}

TEST(TypedConfirmation, OnlyTheExactTokenConfirms) {
    EXPECT_TRUE(typed_confirmation_matches("DELETE", "DELETE"));
    for (const char* typed : {"delete", "DELETE ", " DELETE", "DELET", ""}) {
        EXPECT_FALSE(typed_confirmation_matches(typed, "DELETE")) << typed;
    }
}

class DesktopOpenerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto opener = bin / "xdg-open";
        // Writes to a .tmp name and renames it, so a waiting test cannot read a half-written file.
        // mv has a full path because PATH holds only the bin folder.
        bf::testing::write_text(opener, "#!/bin/sh\nprintf '%s\\n' \"$#\" \"$1\" > \"" +
                                            (dir / "args").string() + ".tmp\"\n/bin/mv \"" +
                                            (dir / "args").string() + ".tmp\" \"" + (dir / "args").string() +
                                            "\"\n");
        ::chmod(opener.c_str(), 0755);
    }

    std::string wait_for_args() {
        // Waits at most 300 * 10 ms = 3 seconds, as the opener may still be running when
        // open_with_desktop returns.
        for (int i = 0; i < 300 && !std::filesystem::exists(dir / "args"); ++i) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return bf::testing::read_text(dir / "args");
    }

    bf::testing::TempDir dir;
    std::filesystem::path bin = dir / "bin";
};

TEST_F(DesktopOpenerTest, ThePathIsOneAbsoluteArgument) {
    const bf::testing::ScopedEnv path("PATH", bin.string());
    const auto target = dir / "report $(touch PWNED) ; x.csv";
    ASSERT_TRUE(open_with_desktop(target));
    // The count of 1 shows that the spaces and the semicolon did not split the path, and the
    // unchanged text that no shell expanded it.
    EXPECT_EQ(wait_for_args(), "1\n" + target.string() + "\n");
    EXPECT_FALSE(std::filesystem::exists(dir / "PWNED"));
}

TEST_F(DesktopOpenerTest, ARelativePathIsMadeAbsolute) {
    const bf::testing::ScopedEnv path("PATH", bin.string());
    // Made absolute, the name no longer begins with a dash and cannot be taken for an option.
    ASSERT_TRUE(open_with_desktop("-reports"));
    EXPECT_EQ(wait_for_args(), "1\n" + (std::filesystem::current_path() / "-reports").string() + "\n");
}

TEST_F(DesktopOpenerTest, AMissingOpenerIsReported) {
    const bf::testing::ScopedEnv path("PATH", (dir / "empty").string());
    EXPECT_FALSE(open_with_desktop(dir.path()));
}

}  // namespace
}  // namespace bf::ui
