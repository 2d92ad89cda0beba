/*
 * Checks how a transfer plan is built from a comparison result, altered by approvals and
 * selections, and then validated or exported. The fixtures write small files, read them back as
 * entries and place those in a scan result filled in by hand, so no comparison is run. Building
 * turns the scan into items, which the tests approve and select by index; refreshing and
 * validating then judge the items again. Since the plan also looks at the folders themselves,
 * files must be on disk before it is built, and a file the scan does not mention can still cause a
 * conflict.
 */
#include "transfer/transfer_plan.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "base/subprocess.h"
#include "core/i18n.h"
#include "support/temp_dir.h"

namespace bf::transfer {
namespace {

namespace fs = std::filesystem;
using compare::Entry;
using testing::TempDir;
using testing::write_text;

// One object of a tree as the kernel describes it without following links.
using Manifest = std::map<std::string, std::tuple<std::uint64_t, std::int64_t, std::int64_t, std::int64_t>>;

// Widens the seconds to 64 bits before multiplying, so the product cannot overflow a narrower time
// type: 2 s and 5 ns give 2,000,000,005.
std::int64_t ns(const struct timespec& time) {
    return std::int64_t(time.tv_sec) * 1'000'000'000 + time.tv_nsec;
}

// Takes a fingerprint of everything below root, though not of root itself. The change time reveals
// edits that put the modification time back, and the access time is left out because plain reading
// may alter it. Links are recorded as links: lstat does not follow them, and the iterator does not
// descend into them.
Manifest manifest_of(const fs::path& root) {
    Manifest manifest;
    for (const auto& item : fs::recursive_directory_iterator(root)) {
        struct stat st {};
        EXPECT_EQ(::lstat(item.path().c_str(), &st), 0);
        manifest[item.path().string()] = {st.st_ino, st.st_size, ns(st.st_mtim), ns(st.st_ctim)};
    }
    return manifest;
}

// Keeps order and repeats, so a comparison with the result also fixes the sequence in which
// problems are reported.
std::vector<std::string> canonical(const std::vector<core::Message>& messages) {
    std::vector<std::string> texts;
    for (const core::Message& message : messages) texts.push_back(message.canonical());
    return texts;
}

// The failure text of an action, or "none".
template <typename Failure, typename Action>
std::string failure_of(Action&& action) {
    // Catches the given type alone; any other exception passes through and fails the test instead
    // of being taken for the expected refusal.
    try {
        action();
    } catch (const Failure& failure) {
        return failure.message().canonical();
    }
    return "none";
}

// Keeps exported files in output, apart from the tree with both archives, so that writing a CSV
// cannot show up as a change in an archive.
class TransferPlanTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(tree / "main");
        fs::create_directories(tree / "copy");
        // Expected paths are built from the normalized roots, because many checks compare paths as
        // plain text.
        main = compare::normalized(tree / "main");
        copy = compare::normalized(tree / "copy");
    }

    // Takes the root as an argument so that a test can also make an entry that lies in neither
    // archive.
    static Entry add(const fs::path& root, const std::string& rel, const std::string& content) {
        fs::create_directories((root / rel).parent_path());
        write_text(root / rel, content);
        return compare::file_info(root / rel, root);
    }

    // The result counts as a complete and unrestricted comparison: no issues, not aborted, no
    // scope. Tests for refusals start from it and spoil one field at a time.
    compare::ScanResult scan_with(std::vector<Entry> new_files, std::vector<Entry> main_only = {}) const {
        compare::ScanResult scan;
        scan.main_root = main;
        scan.copy_root = copy;
        scan.new_files = std::move(new_files);
        scan.main_only_files = std::move(main_only);
        return scan;
    }

    // Plans from copy to main; tests of the opposite direction call build_transfer_plan
    // themselves.
    TransferPlan forward(const compare::ScanResult& scan) const {
        return build_transfer_plan(scan, OLD_TO_MAIN);
    }

    TempDir tree;
    TempDir output;
    fs::path main;
    fs::path copy;
};

TEST_F(TransferPlanTest, BuildingRefreshingValidatingAndExportingChangeNothingOnDisk) {
    add(main, "a/photo.jpg", "main photo");
    add(main, "2024/IMG_1.xmp", "main sidecar");
    // Makes the destination of link/x.jpg pass through a symbolic link, so the checks on a blocked
    // item are covered by the comparison of manifests too.
    fs::create_directory_symlink(main / "a", main / "link");
    compare::ScanResult scan =
        scan_with({add(copy, "a/photo.jpg", "other photo"), add(copy, "b/photo.jpg", "b"),
                   add(copy, "2024/IMG_1.JPG", "jpg"), add(copy, "2024/IMG_1.CR2", "raw"),
                   add(copy, "link/x.jpg", "under a link")},
                  {add(main, "only/main.pdf", "main only")});
    // Matches are looked up by the key of the source file's full path; this one belongs to item 1.
    scan.visually_similar[compare::pathkey(copy / "b/photo.jpg")] = {{"a/photo.jpg", 4}};
    // Both manifests are taken after the last write of the setup and before the plan is built, so
    // any difference comes from the plan.
    Manifest main_before = manifest_of(main);
    Manifest copy_before = manifest_of(copy);

    TransferPlan plan = forward(scan);
    // Item 0 clashes with the a/photo.jpg already in main and needs consent to its name, while
    // item 1 has a visual match and needs consent to that.
    plan.approve_name(0);
    plan.approve_visual(1);
    plan.select(0);
    plan.refresh_destinations();
    plan.validate();
    plan.export_csv(output / "plan.csv");
    TransferPlan reverse = build_transfer_plan(scan, MAIN_TO_OLD);
    reverse.validate();
    reverse.export_csv(output / "reverse.csv");

    EXPECT_EQ(manifest_of(main), main_before);
    EXPECT_EQ(manifest_of(copy), copy_before);
    EXPECT_EQ(plan.items.size(), 5u);
    // The name a/photo.jpg is taken in main, so the first free numbered name is planned instead.
    EXPECT_EQ(plan.items[0].target_path, main / "a/photo__from_copy_001.jpg");
}

TEST_F(TransferPlanTest, SecondSameNamedCandidateNeedsApprovalThatARefreshRevokesWhenItsConflictsChange) {
    // Nothing is in main yet, so the clash is between the two candidates: the first one claims the
    // name photo.jpg and the second has to ask.
    TransferPlan plan =
        forward(scan_with({add(copy, "a/photo.jpg", "one"), add(copy, "b/photo.jpg", "two")}));
    // These references are used until the end of the test, so selecting and refreshing must update
    // the items in place and not rebuild the vector.
    PlanItem& first = plan.items[0];
    PlanItem& second = plan.items[1];
    EXPECT_TRUE(first.selected);
    EXPECT_FALSE(second.selected);
    EXPECT_TRUE(second.needs_name_approval());
    EXPECT_EQ(second.planned_name_matches, (std::vector<std::string>{(main / "a/photo.jpg").string()}));
    // The name clashes across folders, but the path itself is free, so no suffix is added.
    EXPECT_EQ(second.target_path, main / "b/photo.jpg");
    ReviewCounts counts = review_counts(plan);
    // b/photo.jpg accounts for the conflict, the awaited consent and the exclusion all at once;
    // a/photo.jpg is the selected one.
    EXPECT_EQ(std::tie(counts.candidates, counts.selected, counts.conflicts, counts.awaiting_consent,
                       counts.excluded),
              std::make_tuple(2u, 1u, 1u, 1u, 1u));

    plan.approve_name(1);
    plan.select(1);
    plan.deselect(0);
    // An approval stores the conflicting paths it was given for. That list is what allows a
    // refresh to notice that the situation has changed.
    EXPECT_EQ(second.approved_name_for, (std::vector<std::string>{(main / "a/photo.jpg").string()}));
    EXPECT_EQ(review_counts(plan).selected_with_consent, 1u);

    plan.refresh_destinations();
    // Item 0 was deselected after the approval, so the refresh drops the consent, its list of
    // paths and the selection that rested on it. It does not select item 0 again either: that was
    // a choice of the user.
    EXPECT_FALSE(second.approved_name);
    EXPECT_TRUE(second.approved_name_for.empty());
    EXPECT_FALSE(second.selected);
    EXPECT_FALSE(first.selected);
}

TEST_F(TransferPlanTest, ApprovalThatStillCoversTheConflictsSurvivesARefresh) {
    // The clash is with a file on disk in another folder. Unlike a clash with a planned item it
    // does not depend on what is selected, so the refresh finds the same conflict and the consent
    // holds.
    add(main, "x/photo.jpg", "existing");
    TransferPlan plan = forward(scan_with({add(copy, "y/photo.jpg", "new")}));
    EXPECT_FALSE(plan.items[0].selected);
    EXPECT_EQ(plan.items[0].existing_names, (std::vector<std::string>{(main / "x/photo.jpg").string()}));
    plan.approve_name(0);
    plan.select(0);
    plan.refresh_destinations();
    EXPECT_TRUE(plan.items[0].selected);
    EXPECT_TRUE(plan.items[0].actionable());
    EXPECT_TRUE(plan.validate().empty());
}

TEST_F(TransferPlanTest, ObstructionsOfTheDestinationFolderChain) {
    fs::create_directories(tree / "elsewhere");
    fs::create_directory_symlink(tree / "elsewhere", main / "linked");
    add(main, "file", "a file where a folder belongs");
    fs::create_directories(main / "real/deeper");
    // An empty text means the way is free, which includes folders that do not exist yet. The link
    // counts where it really stands: real/deeper/linked does not exist and passes. The path with
    // two dots is refused although it would end inside main.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"linked/x.jpg", "Ссылка или junction в пути назначения: " + (main / "linked").string()},
        {"real/deeper/linked/x.jpg", ""},
        {"file/x.jpg", "Часть пути назначения является файлом: " + (main / "file").string()},
        {"real/../x.jpg", "Недопустимая часть пути к папке"},
        {"missing/deeper/x.jpg", ""},
        {"x.jpg", ""},
    };
    for (const auto& [rel, text] : cases) EXPECT_EQ(obstruction(main, rel).canonical(), text) << rel;
}

TEST_F(TransferPlanTest, LinkInTheDestinationChainBlocksTheItem) {
    fs::create_directories(tree / "elsewhere");
    fs::create_directory_symlink(tree / "elsewhere", main / "album");
    TransferPlan plan = forward(scan_with({add(copy, "album/photo.jpg", "new")}));
    const PlanItem& item = plan.items[0];
    EXPECT_FALSE(item.selected);
    // A blocked item counts as a conflict even though no name clashes.
    EXPECT_TRUE(is_conflict(item));
    // The language is global to the process, so it is saved here and restored below before the
    // other texts are compared.
    std::string saved = core::current_language();
    core::set_language("en", std::nullopt, false);
    EXPECT_EQ(core::render(item.blocked),
              "Symbolic link in the destination path: " + (main / "album").string());
    core::set_language(saved, std::nullopt, false);

    // Selecting a blocked item raises no error at this point; it is validate() that reports it,
    // with the relative path in front of the reason.
    plan.select(0);
    std::vector<std::string> problems = canonical(plan.validate());
    EXPECT_EQ(problems.front(), "album/photo.jpg: " + item.blocked.canonical());
    // Blocked items are counted apart from those awaiting consent, because no approval can clear
    // an obstruction.
    EXPECT_EQ(review_counts(plan).blocked, 1u);
    EXPECT_EQ(review_counts(plan).awaiting_consent, 0u);
}

TEST_F(TransferPlanTest, SourceTouchedAfterTheScanIsBlocked) {
    Entry entry = add(copy, "photo.jpg", "as scanned");
    // The entry was read before this write. The content grows from 10 to 22 bytes, so the change
    // shows in the size even where the clock is too coarse for the modification time.
    write_text(copy / "photo.jpg", "touched after the scan");
    TransferPlan plan = forward(scan_with({entry}));
    EXPECT_EQ(plan.items[0].blocked.canonical(), "Источник изменился после сравнения");
    EXPECT_FALSE(plan.items[0].selected);
    EXPECT_FALSE(plan.items[0].actionable());
    plan.select(0);
    // Two messages are expected for one file: the block noted when the plan was built, then the
    // fresh check of the source that validate() makes.
    EXPECT_EQ(canonical(plan.validate()), (std::vector<std::string>{
                                              "photo.jpg: Источник изменился после сравнения",
                                              "photo.jpg: источник изменился после сканирования",
                                          }));
}

TEST_F(TransferPlanTest, NothingSelectedValidatesToExactlyNoFilesSelected) {
    TransferPlan plan = forward(scan_with({add(copy, "a.jpg", "a"), add(copy, "b.jpg", "b")}));
    // Both files start out selected, since neither has a conflict. With both deselected, the
    // single message shows that unselected items add no problems of their own.
    plan.deselect(0);
    plan.deselect(1);
    EXPECT_EQ(canonical(plan.validate()), std::vector<std::string>{"Файлы не выбраны"});
}

TEST_F(TransferPlanTest, ReversePlanHasNoVisualMatchesAndUsesTheMainSuffix) {
    // This file is left out of the scan lists, so the name conflict below can be found by looking
    // at the destination folder alone.
    add(copy, "docs/report.pdf", "the copy's own report");
    Entry main_only = add(main, "docs/report.pdf", "main report");
    compare::ScanResult scan = scan_with({add(copy, "new.jpg", "new")}, {main_only});
    // Given a match on purpose, so that the empty list in the reverse plan shows that matches are
    // ignored in that direction and not merely absent.
    scan.visually_similar[compare::pathkey(main_only.path)] = {{"docs/report.pdf", 1}};
    scan.visually_similar[compare::pathkey(copy / "new.jpg")] = {{"similar.jpg", 2}};

    TransferPlan reverse = build_transfer_plan(scan, MAIN_TO_OLD);
    EXPECT_TRUE(reverse.reverse());
    EXPECT_EQ(reverse.source_root, main);
    EXPECT_EQ(reverse.dest_root, copy);
    const PlanItem& item = reverse.items[0];
    EXPECT_TRUE(item.visual_matches.empty());
    EXPECT_EQ(item.existing_names, (std::vector<std::string>{(copy / "docs/report.pdf").string()}));
    EXPECT_EQ(item.target_path, copy / "docs/report__from_main_001.pdf");

    // The same scan planned forward does use its matches, so the difference comes from the
    // direction.
    TransferPlan forward_plan = forward(scan);
    ASSERT_EQ(forward_plan.items[0].visual_matches.size(), 1u);
    EXPECT_EQ(forward_plan.items[0].visual_matches[0].path, "similar.jpg");
    EXPECT_TRUE(forward_plan.items[0].needs_visual_approval());
    forward_plan.approve_visual(0);
    forward_plan.select(0);
    // The visual match is unchanged, so both the approval and the selection outlive the refresh.
    forward_plan.refresh_destinations();
    EXPECT_TRUE(forward_plan.items[0].selected);
}

TEST_F(TransferPlanTest, SuffixedNameHeldOnDiskByAFolderOrALinkIsNeverOffered) {
    add(main, "p/photo.jpg", "existing");
    fs::create_directories(main / "p/photo__from_copy_001.jpg");
    // The link points nowhere, so a test that follows links would call the name free. Numbers 001
    // and 002 are both occupied, which leaves 003.
    fs::create_symlink("nowhere", main / "p/photo__from_copy_002.jpg");
    TransferPlan plan = forward(scan_with({add(copy, "p/photo.jpg", "new")}));
    EXPECT_EQ(plan.items[0].target_path, main / "p/photo__from_copy_003.jpg");
    plan.approve_name(0);
    plan.select(0);
    EXPECT_TRUE(plan.validate().empty());
}

TEST_F(TransferPlanTest, RelatedFilesOfACandidateAreLinked) {
    add(main, "r/IMG_1.xmp", "sidecar already in main");
    // The sidecar is in both archives and so is no candidate, yet it is expected among the members
    // of the group, which shows that they are gathered from the source folder and not just from
    // the plan.
    add(copy, "r/IMG_1.xmp", "sidecar already in main");
    TransferPlan plan = forward(scan_with({add(copy, "r/IMG_1.JPG", "jpg"), add(copy, "r/IMG_1.CR2", "raw"),
                                           add(copy, "r/other.jpg", "alone")}));
    const PlanItem& jpg = plan.items[0];
    EXPECT_EQ(jpg.linked_kind.canonical(), "RAW + фото");
    EXPECT_EQ(jpg.linked_members, (std::vector<std::string>{"r/IMG_1.CR2", "r/IMG_1.JPG", "r/IMG_1.xmp"}));
    EXPECT_EQ(plan.items[1].linked_id, jpg.linked_id);
    EXPECT_TRUE(plan.items[2].linked_id.empty());
    // Counts the items of the plan in the group, the item itself included; the sidecar is a member
    // but not an item.
    EXPECT_EQ(plan.linked_items(jpg).size(), 2u);
    EXPECT_TRUE(plan.linked_items(plan.items[2]).empty());
    EXPECT_TRUE(plan.incomplete_linked_groups().empty());

    plan.deselect(1);
    std::vector<TransferPlan::IncompleteGroup> incomplete = plan.incomplete_linked_groups();
    ASSERT_EQ(incomplete.size(), 1u);
    // One of the two planned items is still selected. The sidecar does not count, or the second
    // number would be 3.
    EXPECT_EQ(std::tie(incomplete[0].selected, incomplete[0].members), std::make_tuple(1u, 2u));
    EXPECT_EQ(incomplete[0].kind.canonical(), "RAW + фото");
    EXPECT_EQ(review_counts(plan).incomplete_bundles, 1u);
}

TEST_F(TransferPlanTest, RefusesWhatCannotBePlanned) {
    Entry entry = add(copy, "x.jpg", "x");
    // One recorded issue is enough: a comparison that could not read everything may call a file
    // new when it is not, so it is refused like an aborted one.
    compare::ScanResult unsafe = scan_with({entry});
    unsafe.issues.push_back(core::literal("unreadable"));
    compare::ScanResult aborted = scan_with({entry});
    aborted.aborted = true;
    EXPECT_EQ(failure_of<PlanError>([&] { forward(unsafe); }), "Сравнение неполное: перенос запрещён");
    EXPECT_EQ(failure_of<PlanError>([&] { forward(aborted); }), "Сравнение неполное: перенос запрещён");
    EXPECT_EQ(failure_of<PlanError>([&] { build_transfer_plan(scan_with({entry}), "sideways"); }),
              "Недопустимое направление переноса");
    // The scan lists new files but none that exist in main alone, so there is nothing to plan in
    // reverse.
    EXPECT_EQ(failure_of<PlanError>([&] { build_transfer_plan(scan_with({entry}), MAIN_TO_OLD); }),
              "Нет файлов-кандидатов для этого направления");
    // An entry outside the source root does not stop the build. It is left out of the items and
    // reported by validate(), followed by the message that nothing is selected.
    compare::ScanResult foreign = scan_with({add(tree.path(), "elsewhere/y.jpg", "y")});
    TransferPlan plan = forward(foreign);
    EXPECT_TRUE(plan.items.empty());
    EXPECT_EQ(canonical(plan.validate()), (std::vector<std::string>{"Путь кандидата вне исходной папки: " +
                                                                        (tree / "elsewhere/y.jpg").string(),
                                                                    "Файлы не выбраны"}));
}

// Plans as an unprivileged user, for whom an unreadable folder really is
// unreadable (root ignores permissions).
std::string plan_as_other_user(const fs::path& main, const fs::path& copy, const std::string& rel) {
    std::vector<std::string> argv;
    // Changing the user needs root. Without root the probe runs as the current user, for whom
    // permissions already apply.
    if (::geteuid() == 0) argv = {"setpriv", "--reuid=65534", "--regid=65534", "--clear-groups"};
    argv.insert(argv.end(), {BF_PLAN_PROBE, main.string(), copy.string(), rel});
    base::SubprocessOptions options;
    options.timeout = std::chrono::seconds(60);
    base::SubprocessResult result = base::run_subprocess(argv, options);
    EXPECT_TRUE(result.ok()) << result.err;
    return result.out;
}

TEST_F(TransferPlanTest, TreeThatCannotBeReadCompletelyRefusesThePlan) {
    add(copy, "x.jpg", "new");
    add(main, "locked/a.jpg", "a");
    add(copy, "sealed/b.jpg", "b");
    // The other user has to pass through the temporary folder to reach both archives, and such
    // folders are often closed to others.
    for (const fs::path& folder : {tree.path(), main, copy}) ::chmod(folder.c_str(), 0755);
    std::string denied = std::error_code(EACCES, std::generic_category()).message();

    // Shows first that the probe can plan while everything is readable, so the failures below come
    // from the permissions alone.
    EXPECT_EQ(plan_as_other_user(main, copy, "x.jpg"), "planned\n");
    fs::permissions(copy / "sealed", fs::perms::none);
    EXPECT_EQ(plan_as_other_user(main, copy, "x.jpg"),
              "PlanError\tИсходную папку не удаётся проиндексировать полностью: " +
                  (copy / "sealed").string() + ": " + denied + "\n");
    // copy/sealed is still closed at this point, so the expected text also shows that an
    // unreadable destination is reported ahead of an unreadable source.
    fs::permissions(main / "locked", fs::perms::none);
    EXPECT_EQ(plan_as_other_user(main, copy, "x.jpg"),
              "PlanError\tПапку назначения не удаётся прочитать полностью: " + (main / "locked").string() +
                  ": " + denied + "\n");
}

class RestrictedPlanTest : public TransferPlanTest {
protected:
    // Sets the scope and a binding made from the same scope and roots. Both have to agree before a
    // plan is accepted, and the tests below break one of them at a time.
    compare::ScanResult restricted(std::vector<Entry> new_files) const {
        compare::ScanResult scan = scan_with(std::move(new_files));
        scan.selection_scope = scope;
        scan.scope_binding = compare::SessionScopeBinding({main, copy}, scope);
        return scan;
    }

    compare::ScanScope scope = compare::ScanScope::standard_types({".pdf"});
};

TEST_F(RestrictedPlanTest, ScanMustCarryItsOwnScopeAndRoots) {
    compare::ScanResult scan = restricted({add(copy, "a.pdf", "a")});
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { require_scan_scope(scan, scope); }), "none");
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { require_scan_scope(scan, compare::ScanScope::full()); }),
              "Выбор изменился; сравните папки заново");
    compare::ScanResult unbound = scan;
    // The scope is right, but the binding was made for another copy folder, so the scan must not
    // be used for these roots.
    unbound.scope_binding = compare::SessionScopeBinding({main, tree / "other"}, scope);
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { require_scan_scope(unbound, scope); }),
              "Выбор или папки сравнения изменились; сравните папки заново");
    // An unrestricted scan that still carries a binding contradicts itself and is refused, even
    // though no scope was asked for.
    compare::ScanResult full = scan_with({});
    full.scope_binding = scan.scope_binding;
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { require_scan_scope(full, std::nullopt); }),
              "Неожиданное происхождение ограниченного сравнения");
    // The scope admits .pdf files, so a .jpg candidate stops the build with an exception instead
    // of being skipped.
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { forward(restricted({add(copy, "b.jpg", "b")})); }),
              "Кандидат вне выбора сравнения: b.jpg");
}

TEST_F(RestrictedPlanTest, PlanWhoseScopeOrRootsChangedCannotBeValidatedOrExported) {
    TransferPlan plan = forward(restricted({add(copy, "a.pdf", "a")}));
    EXPECT_TRUE(plan.validate().empty());
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { plan.require_scope(std::nullopt); }),
              "Выбор изменился; подготовьте новый план переноса");

    // The same two folders in swapped roles: the order of the roots is part of the binding.
    // validate() returns the problem as its one message, while the export throws before it creates
    // a file.
    plan.scope_binding = compare::SessionScopeBinding({copy, main}, scope);
    EXPECT_EQ(canonical(plan.validate()),
              std::vector<std::string>{"Выбор или папки плана изменились; подготовьте новый план"});
    EXPECT_EQ(failure_of<ScopeMismatch>([&] { plan.export_csv(output / "plan.csv"); }),
              "Выбор или папки плана изменились; подготовьте новый план");
    EXPECT_FALSE(fs::exists(output / "plan.csv"));

    // Puts the valid binding back, so that the changed name of the item is the one thing left to
    // report.
    plan.scope_binding = compare::SessionScopeBinding({main, copy}, scope);
    plan.items[0].entry.rel = "a.jpg";
    EXPECT_EQ(canonical(plan.validate()), std::vector<std::string>{"Элемент плана вне выбора: a.jpg"});
}

TEST_F(RestrictedPlanTest, ExportWritesOneRowPerItemAndTheScopeRow) {
    // Shares its name with new/a.pdf in another folder, so that item waits for consent and is
    // exported as not selected, while b.pdf is ready.
    add(main, "old/a.pdf", "existing");
    TransferPlan plan = forward(restricted({add(copy, "new/a.pdf", "a"), add(copy, "b.pdf", "b")}));
    plan.export_csv(output / "plan.csv");
    std::string text = testing::read_text(output / "plan.csv");
    std::string a_row = "НЕТ;old_to_main;" + (copy / "new/a.pdf").string() + ";new/a.pdf;" +
                        (main / "new/a.pdf").string() + ";1;Ожидает согласия;" +
                        (main / "old/a.pdf").string() + ";;;\r\n";
    std::string b_row = "ДА;old_to_main;" + (copy / "b.pdf").string() + ";b.pdf;" +
                        (main / "b.pdf").string() + ";1;Готов;;;;\r\n";
    // The scope row follows the items and has its own columns. Its last field is quoted because
    // the text contains a semicolon, which is the separator.
    std::string scope_row = "SELECTION_SCOPE;standard;;.pdf;" + scope.fingerprint() + ";" + main.string() +
                            ";" + copy.string() +
                            ";\"Ограниченное сравнение; исключённые файлы не проверялись\"\r\n";
    EXPECT_EQ(text,
              "\xEF\xBB\xBFВыбран;Направление;Исходный файл;Относительный путь;Планируемое место;Байт;Статус;"
              "Конфликт имени;Визуальные совпадения;Связанный комплект;Спутники в исходной папке\r\n" +
                  a_row + b_row + scope_row);
    // The first export left a file at this path, and a second one must fail instead of replacing
    // it.
    EXPECT_THROW(plan.export_csv(output / "plan.csv"), std::system_error);
}

TEST(HumanSize, LargestUnitNotExceedingTheSizeWithOneDecimal) {
    // Bytes have no decimal place and larger units have one: 1536 / 1024 gives 1.5. The terabyte
    // is the last unit, so 1500 of them stay in it and get a thousands separator. The casts to 64
    // bits come before the shifts, which would overflow an int.
    const std::vector<std::pair<std::int64_t, std::string>> cases = {
        {0, "0 Б"},
        {1023, "1,023 Б"},
        {1024, "1.0 КБ"},
        {1536, "1.5 КБ"},
        {5 * (std::int64_t(1) << 20), "5.0 МБ"},
        {(std::int64_t(1) << 30) * 3 / 2, "1.5 ГБ"},
        {(std::int64_t(1) << 40) * 1500, "1,500.0 ТБ"},
    };
    for (const auto& [bytes, text] : cases) EXPECT_EQ(human_size(bytes).canonical(), text) << bytes;
}

}  // namespace
}  // namespace bf::transfer
