// Never losing work: the recovery file follows the scene a few seconds after each change, is
// never left half written, is offered at the next start and goes at a clean end; the title names
// the file and marks unsaved changes.
#include "BuilderFixture.h"

#include <History.h>
#include <Recovery.h>
#include <SavePanel.h>

#include <kaleon/archive/SavedFile.h>
#include <kaleon/platform/GLinterface.h>

#include <support/Files.h>
#include <support/Pointing.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

// The top-level constructs a scene file holds, by class name, in order.
std::string classesIn(const std::string& path) {
    SavedFile* file = send(kaleon::alloc<SavedFile>(), initLoad_, kaleon::str(path.c_str()));
    if (!file) return "unreadable";
    std::string out;
    for (NSUInteger i = 1; i < send(file->ObjectArray, count_); ++i)
        out += std::string(class_getName(static_cast<id>(send(file->ObjectArray, objectAtIndex_, i))->isa)) + ";";
    send(file, release_);
    return out;
}

TEST_F(BuilderPanels, TheRecoveryFileFollowsTheSceneAndIsNeverLeftHalfWritten) {
    kaleon::test::ManualClock clock;
    std::string path = builder::RecoveryPath();
    EXPECT_EQ(path, configuration() + "/state/kaleon/recovery.kal") << "under XDG_STATE_HOME";
    fs::remove(path);
    builder::EndRecovery();
    SelectConstruct(world);
    make("Lozenge");
    frames();
    EXPECT_TRUE(builder::UnsavedChanges());
    EXPECT_FALSE(fs::exists(path)) << "not at once: a burst of edits is written once";
    clock.advance(builder::kRecoveryDelay + 0.1);
    frames();
    ASSERT_TRUE(fs::exists(path));
    EXPECT_EQ(classesIn(path), "Lozenge;");
    EXPECT_FALSE(builder::KeepRecovery()) << "nothing new to write";

    // A write cut off half way (files may grow no larger than a few bytes, as when the disk
    // fills or the program is killed mid-write) leaves the last good file as it was.
    std::string good = kaleon::test::readBytes(path);
    make("Caption");
    clock.advance(builder::kRecoveryDelay + 0.1);
    rlimit before{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit small = before;
    small.rlim_cur = 64;
    auto* previous = std::signal(SIGXFSZ, SIG_IGN);  // a write past the limit fails instead
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    bool wrote = builder::KeepRecovery();
    setrlimit(RLIMIT_FSIZE, &before);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(wrote);
    EXPECT_EQ(kaleon::test::readBytes(path), good);
    size_t left = 0;
    for (const fs::directory_entry& e : fs::directory_iterator(fs::path(path).parent_path())) left += e.path() != path;
    EXPECT_EQ(left, 0u) << "no half-written file left beside it";
    make("Panel");
    clock.advance(builder::kRecoveryDelay + 0.1);
    frames();
    EXPECT_EQ(classesIn(path), "Lozenge;Caption;Panel;");

    // A save clears the mark; a clean end takes the file away.
    std::string saved = configuration() + "/saved.kal";
    builder::SetCaptionText(FilePath, saved.c_str());
    send(TheSavePanel, save_);
    EXPECT_FALSE(builder::UnsavedChanges());
    builder::EndRecovery();
    EXPECT_FALSE(fs::exists(path));
}

TEST_F(BuilderPanels, ARecoveryFileLeftByAnUncleanEndIsOfferedAndLoadBringsItBack) {
    std::string path = builder::RecoveryPath();
    fs::create_directories(fs::path(path).parent_path());
    Construct* kept = builder::Make("Label");
    auto* list = kaleon::make<NSMutableArray>();
    auto* names = kaleon::make<NSMutableDictionary>();
    send(list, addObject_, static_cast<id>(names));
    send(list, addObject_, static_cast<id>(kept));
    ASSERT_TRUE(send(kaleon::classOf<SavedFile>(), Save_Path_, static_cast<NSArray*>(list), kaleon::str(path.c_str())));
    send(names, release_);
    send(list, release_);
    send(kept, release_);

    EXPECT_TRUE(builder::OfferRecovery());
    EXPECT_EQ(builder::CaptionText(FilePath), path) << "the save panel's path holds it";
    EXPECT_NE(std::string(send(SaveStatus, asciistring_)).find("did not end cleanly"), std::string::npos);
    send(TheSavePanel, load_);
    ASSERT_NE(TheConstructTree->childConstruct, nullptr);
    EXPECT_STREQ(class_getName(static_cast<ConstructTree*>(TheConstructTree->childConstruct)->theConstruct->isa), "Label");
    builder::EndRecovery();
    EXPECT_FALSE(builder::OfferRecovery()) << "nothing left to offer";
}

}  // namespace
