// The comparison's result view without a display, on real compared
// folders: the cards and their next step, the export of the table as shown,
// the copy of a report (never onto itself), the detailed report, the
// reports folder and the full verification's question.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <thread>

#include "core/i18n.h"
#include "support/compare_fixture.h"
#include "support/scripted_dialogs.h"
#include "support/temp_dir.h"
#include "ui/archive_compare_model.h"
#include "ui/result_dashboard.h"
#include "ui/result_files.h"

namespace bf::ui {
namespace {

namespace fs = std::filesystem;

// Drives a MainWindowModel through scripted dialogs and checks the texts it hands to the view, the
// files it writes and the dialogs it raises. The fixture points the model at two folders on disk;
// compare() starts a scan and polls until the model is idle, after which scan_result() and
// overview() can be read. Replies are queued in dialogs.paths or dialogs.answers before the call
// that asks for them, and dialogs.shown records what appeared. Cards are flattened to "heading |
// value | hint", so one vector comparison covers their texts and their order.
std::vector<std::string> card_texts(const std::vector<CardView>& cards) {
    std::vector<std::string> texts;
    for (const CardView& card : cards)
        texts.push_back(core::render(card.heading) + " | " + core::render(card.value) + " | " +
                        core::render(card.hint));
    return texts;
}

class ResultView : public ::testing::Test {
protected:
    // The expected strings are mostly English, so the language is chosen before the model is
    // built.
    void SetUp() override {
        core::set_language("en", std::nullopt, false);
        model = std::make_unique<MainWindowModel>(WindowPaths{data.path()}, dialogs);
        model->edit_folders(pair.main.string(), pair.second.string());
    }
    // The model goes first, while the dialogs and folders it works with still exist. The language
    // outlives the fixture, so it is set to Russian to keep a test's English or German from
    // carrying over.
    void TearDown() override {
        model.reset();
        core::set_language("ru", std::nullopt, false);
    }

    // The scan is driven by calling poll() every 5 ms, for at most 20 seconds, so a scan that
    // hangs fails the test instead of blocking it. A failed ASSERT leaves only this helper; the
    // calling test carries on.
    void compare() {
        model->start_scan();
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        while (model->busy() && std::chrono::steady_clock::now() < deadline) {
            model->poll();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        ASSERT_FALSE(model->busy());
        ASSERT_TRUE(model->scan_result());
    }

    testing::ArchivePair pair;
    bf::testing::TempDir data;
    testing::ScriptedDialogs dialogs;
    std::unique_ptr<MainWindowModel> model;
};

TEST_F(ResultView, CardsShowDashesBeforeAResultAndTheCountsAfterIt) {
    // A null overview stands for "no comparison yet": the counts become dashes and the last hint
    // omits the figure for the main archive.
    EXPECT_EQ(card_texts(comparison_cards(nullptr)),
              (std::vector<std::string>{"New files | — | Missing from the main archive",
                                        "Only in the main archive | — | Missing from the second folder",
                                        "Exact matches | — | Files of the second folder (SHA-256)",
                                        "Extra copies | — | In the second folder"}));
    // Each file holds its own index as text, so no two are copies of each other. With the pair's
    // own two new files that makes 1234 + 2 = 1236, large enough to need a thousands separator.
    for (int index = 0; index < 1234; ++index)
        bf::testing::write_text(pair.second / "many" / (std::to_string(index) + ".txt"),
                                std::to_string(index));
    compare();
    ASSERT_TRUE(model->overview());
    EXPECT_EQ(card_texts(comparison_cards(&*model->overview())),
              (std::vector<std::string>{"New files | 1,236 | Missing from the main archive",
                                        "Only in the main archive | 1 | Missing from the second folder",
                                        "Exact matches | 1 | Files of the second folder (SHA-256)",
                                        "Extra copies | 0 | In the second folder; in the main archive: 0"}));
    core::set_language("de", std::nullopt, false);
    // The separator follows the current language without another comparison: the same 1236 now
    // reads 1.236.
    EXPECT_EQ(core::render(comparison_cards(&*model->overview()).front().value), "1.236");
    const NextStepView step = next_step(*model->scan_result(), *model->overview());
    EXPECT_EQ(step.action, "new");
    EXPECT_FALSE(step.button_visible) << "the new files' tab is already shown";
    // The boundary is inclusive: 980 gives four cards per row, 979 still two.
    EXPECT_EQ(cards_per_row(979), 2);
    EXPECT_EQ(cards_per_row(980), 4);
}

TEST_F(ResultView, TheWorkflowHeadingSaysWhatCanBeAdded) {
    // A null result is accepted here as well and gives a placeholder heading.
    const WorkflowHeading none = scan_summary(nullptr);
    EXPECT_EQ(core::render(none.title), "No comparison has been run yet.");
    compare();
    // The pair holds one file common to both sides, one only in the main archive, and new1.txt and
    // new2.txt only in the second folder.
    WorkflowHeading heading = scan_summary(model->scan_result().get());
    EXPECT_EQ(core::render(heading.title), "You can add 2 new files to the main archive");
    EXPECT_EQ(
        core::render(heading.detail),
        "On both sides: 1 files; only in the main archive: 1; extra copies in the second folder: 0.");
    // canonical() gives the Russian text even while English is active, with the noun form Russian
    // uses after 2.
    EXPECT_EQ(heading.title.canonical(), "В основной архив можно добавить 2 новых файла");
    // Going from 2 to 1 to 0 new files passes through the plural, the singular and the
    // nothing-to-transfer wording; the folders are compared again after each deletion.
    fs::remove(pair.second / "new2.txt");
    compare();
    heading = scan_summary(model->scan_result().get());
    EXPECT_EQ(core::render(heading.title), "You can add 1 new file to the main archive");
    fs::remove(pair.second / "new1.txt");
    compare();
    heading = scan_summary(model->scan_result().get());
    EXPECT_EQ(core::render(heading.title), "No new files to transfer");
    // The leading space in the searched text shows that this sentence is appended to other details
    // and does not replace them.
    EXPECT_NE(core::render(heading.detail).find(" The content of every file of the second folder is already in the main archive."),
              std::string::npos);
}

TEST_F(ResultView, TheExportHoldsTheShownRowsInTheShownOrderWithBomSemicolonsAndCrLf) {
    // This file is new as well, but its type keeps it out of the export below.
    bf::testing::write_text(pair.second / "new3.jpg", "a third new file, the longest");
    bf::testing::write_text(pair.second / "=sum.txt", "formula!!!!");
    compare();
    model->table().set_type_choice(2);  // All files, JPG, TXT
    // Asking twice for the same column ends with the largest first: 11 bytes ahead of the two
    // files of 7, which stay in the order new1, new2.
    model->table().sort_by(Column::size);
    model->table().sort_by(Column::size);
    const fs::path target = data / "export.csv";
    dialogs.paths.push_back(target);
    model->export_result_csv();
    // The save prompt comes first, with the suggested file name as its message, then the
    // confirmation with the chosen path.
    ASSERT_EQ(dialogs.shown.size(), 2u);
    EXPECT_EQ(dialogs.shown[0].kind, "save");
    EXPECT_EQ(dialogs.shown[0].message, "Brindlefold_new.csv");
    EXPECT_EQ(dialogs.shown[1].message, "Saved: " + target.string());
    // The apostrophe before =sum.txt makes a spreadsheet read the name as text and not as a
    // formula. Empty fields keep their separators, so each row has five columns like the header.
    EXPECT_EQ(bf::testing::read_text(target),
              "\xEF\xBB\xBFResult;File in the second folder;Size, bytes;Properties / dates;Related file\r\n"
              "NEW;'=sum.txt;11;;\r\n"
              "NEW;new1.txt;7;;\r\n"
              "NEW;new2.txt;7;;\r\n");
    // The model keeps its own data in this folder too, so only names starting with a dot count as
    // something the export left behind.
    std::vector<std::string> leftovers;
    for (const auto& entry : fs::directory_iterator(data.path()))
        if (entry.path().filename().string().starts_with(".")) leftovers.push_back(entry.path().string());
    EXPECT_TRUE(leftovers.empty());

    // A search without hits empties the table, and the export then ends in a message; no path is
    // queued for this call.
    model->table().set_search("nothing at all");
    model->export_result_csv();
    EXPECT_EQ(dialogs.shown.back().message, "There are no rows to export.");
}

TEST_F(ResultView, AReportCopiedOntoItselfThroughAnotherSpellingOrAHardLinkKeepsItsBytes) {
    compare();
    const fs::path report = model->scan_result()->report;
    const std::string bytes = bf::testing::read_text(report);
    // Guards the comparisons below: with an empty report, "unchanged" would prove nothing.
    ASSERT_GT(bytes.size(), 100u);
    fs::create_hard_link(report, data / "linked.csv");
    fs::create_directory_symlink(report.parent_path(), data / "reports-link");
    // Each path leads to the report's own file: through ".", through "..", through a linked folder
    // and through a second hard link. Comparing the paths as text would miss this, and opening
    // such a target for writing would truncate the source before it was read.
    const fs::path spellings[] = {
        report.parent_path() / "." / report.filename(),
        report.parent_path() / ".." / "reports" / report.filename(),
        data / "reports-link" / report.filename(),
        data / "linked.csv",
    };
    for (const fs::path& target : spellings) {
        dialogs.paths.push_back(target);
        model->save_report();
        EXPECT_EQ(bf::testing::read_text(report), bytes) << target;
        // The confirmation repeats the path as it was chosen, not a resolved form of it.
        EXPECT_EQ(dialogs.shown.back().message, "Saved: " + target.string());
    }
    // Two links are the report and linked.csv. Writing a temporary file and renaming it over
    // linked.csv would keep the bytes equal but drop this count to 1.
    struct stat own {};
    ASSERT_EQ(::stat(report.c_str(), &own), 0);
    EXPECT_EQ(own.st_nlink, 2u) << "the hard link was not replaced either";

    // The opposite case: a target that really is another file has its content replaced.
    const fs::path elsewhere = data / "elsewhere.csv";
    bf::testing::write_text(elsewhere, "older content that is longer than nothing");
    EXPECT_TRUE(copy_report(report, elsewhere));
    EXPECT_EQ(bf::testing::read_text(elsewhere), bytes);
}

TEST_F(ResultView, WithoutAComparisonThereIsNoReportAndNoDetails) {
    model->save_report();
    ASSERT_EQ(dialogs.shown.size(), 1u);
    EXPECT_EQ(dialogs.shown[0].title, "No report.");
    EXPECT_EQ(dialogs.shown[0].message, "Run a comparison or a transfer first.");
    EXPECT_FALSE(model->scan_details());
    // When the scripted file manager refuses to start, open_reports() falls back to a message that
    // gives the path.
    dialogs.opener_starts = false;
    model->open_reports();
    EXPECT_EQ(dialogs.shown.back().message,
              "Path: " + (data / "reports").string() + "\nThe file manager could not be started.");
}

TEST_F(ResultView, TheDetailedReportListsTheCountsAndTheReportPath) {
    compare();
    const std::string text = core::render(*model->scan_details());
    // The main archive counts the common file and its own one, 1 + 1 = 2; the second folder counts
    // the common file and two new ones, 1 + 2 = 3. The pieces are searched for separately, so
    // their order is not checked.
    const std::vector<std::string> lines = {"Detailed comparison results\n\n",
                                            "Files in the main archive: 2\n",
                                            "Files in the second folder: 3\n",
                                            "New content in the second folder: 2\n",
                                            "Not in the second folder: 1\n",
                                            "Access and check errors: 0\n\n",
                                            "CSV: " + model->scan_result()->report.string()};
    for (const std::string& line : lines) {
        EXPECT_NE(text.find(line), std::string::npos) << line << "\n---\n" << text;
    }
}

TEST_F(ResultView, FullVerificationAsksFirstAndThenComparesWithoutTheCache) {
    // No answer is queued, which counts as a refusal: nothing starts and the cache setting stays
    // on.
    model->start_full_verification();
    EXPECT_FALSE(model->busy());
    EXPECT_TRUE(model->use_cache());
    EXPECT_EQ(dialogs.shown.back().title, "Full check in the background.");
    // Agreeing both starts the scan and switches the cache off.
    dialogs.answers.push_back(true);
    model->start_full_verification();
    EXPECT_TRUE(model->busy());
    EXPECT_FALSE(model->use_cache());
    // Polled here and not through compare(), which would call start_scan() itself.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (model->busy() && std::chrono::steady_clock::now() < deadline) {
        model->poll();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_TRUE(model->scan_result());
    EXPECT_EQ(model->scan_result()->new_files.size(), 2u);
}

}  // namespace
}  // namespace bf::ui
