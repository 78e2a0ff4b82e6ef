// A CHAIN argument as a path or a look's name, and which folder's look a name finds.
#include "cli/looks/look_names.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <fstream>

#include "cli/failure.h"

namespace tonalith::cli {
namespace {

namespace fs = std::filesystem;

// The cases fix the rule by form alone. A slash, a lone dash, or a .json, .txt or .bin ending in
// any letter case makes a path. Other endings such as .cube or .v2, and a bare word like json, are
// read as look names.
TEST(LookNames, PathsAreToldFromNamesByTheirForm) {
    const struct {
        const char* argument;
        bool path;
    } cases[] = {
        {"warm-film", false}, {"./warm-film", true}, {"looks/warm-film", true}, {"/abs/look", true},
        {"look.json", true},          {"LOOK.JSON", true},   {"look.txt", true},        {"look.Bin", true},
        {"-", true},                  {"look.cube", false},  {"film.v2", false},        {"json", false},
    };
    for (const auto& c : cases) EXPECT_EQ(IsChainPath(c.argument), c.path) << c.argument;
}

// Builds two look folders, installed then user, and both hold warm.json. It then moves into an
// empty here folder, so that relative names given to the resolver are looked up there.
class LookFolderSet : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/look-names-XXXXXX";
        ASSERT_NE(mkdtemp(name), nullptr);
        root_ = name;
        fs::create_directories(root_ / "installed");
        fs::create_directories(root_ / "user");
        fs::create_directories(root_ / "here");
        Write(root_ / "installed" / "warm.json");
        Write(root_ / "installed" / "print.json");
        Write(root_ / "installed" / "notes.txt");
        Write(root_ / "user" / "warm.json");
        // Only files count as looks, so this entry and notes.txt must stay out of the two looks
        // the tests expect.
        fs::create_directories(root_ / "user" / "folder.json");  // a folder is no look
        previous_ = fs::current_path();
        // The working directory is shared by the whole process. TearDown puts previous_ back
        // before it removes root_.
        fs::current_path(root_ / "here");
    }
    void TearDown() override {
        fs::current_path(previous_);
        fs::remove_all(root_);
    }
    static void Write(const fs::path& path) { std::ofstream(path) << R"({"stages": [{"model": "RGB"}]})"; }
    std::vector<fs::path> Folders() const { return {root_ / "installed", root_ / "user"}; }

    fs::path root_, previous_;
};

TEST_F(LookFolderSet, ALaterFolderHidesAnEarlierOnesName) {
    // Folders() lists user after installed, so user's warm is the one found. Print exists only in
    // installed and keeps that folder.
    const auto looks = ScanLooks(Folders());
    ASSERT_EQ(looks.size(), 2u);
    EXPECT_EQ(looks.at("warm").folder, root_ / "user");
    EXPECT_EQ(looks.at("print").folder, root_ / "installed");
    const std::string listing = LooksListing(Folders());
    EXPECT_NE(listing.find("(in " + (root_ / "user").string() + "; hides the one in " + (root_ / "installed").string() + ")"),
              std::string::npos)
        << listing;
}

TEST_F(LookFolderSet, AFileHereNeverStandsInForALook) {
    const ChainArgument plain = ResolveChainArgument("warm", Folders());
    EXPECT_EQ(plain.path, (root_ / "user" / "warm.json").string());
    EXPECT_FALSE(plain.note);
    // Once ./warm exists the look still wins, and the note says how to reach the file instead.
    Write(root_ / "here" / "warm");
    const ChainArgument shadowed = ResolveChainArgument("warm", Folders());
    EXPECT_EQ(shadowed.path, (root_ / "user" / "warm.json").string());
    ASSERT_TRUE(shadowed.note);
    EXPECT_EQ(*shadowed.note, "./warm exists; the look \"warm\" is used; give ./warm to use the file");
    EXPECT_EQ(ResolveChainArgument("./warm", Folders()).path, "./warm");
    // A name no look has is no look's to shadow: a file of that name here is read, without a note.
    try {
        ResolveChainArgument("mine", Folders());
        FAIL() << "a name that is neither a look nor a file was taken";
    } catch (const Failure& e) {
        // The message lists the known looks by name in sorted order, print before warm.
        EXPECT_STREQ(e.what(), "no look \"mine\" and no such file (looks: print, warm)");
    }
    Write(root_ / "here" / "mine");
    // With no look of that name, the relative name comes back exactly as given.
    const ChainArgument mine = ResolveChainArgument("mine", Folders());
    EXPECT_EQ(mine.path, "mine");
    EXPECT_FALSE(mine.note);
}

}  // namespace
}  // namespace tonalith::cli
