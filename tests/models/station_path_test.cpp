/*
 * Tests how StationPath finds the station folder: a trimmed pointer file in the home folder wins
 * over the StationFolderPath string in a shared JSON settings file, and "/Station" is used when
 * neither gives a non-empty path. The fixture removes both files before and after each test, so no
 * case sees another's leftovers. save writes the pointer file as given, and load sees the change
 * at once.
 */
#include "models/station_path.h"

#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

using ondaline::StationPath;
using ondaline::test::tempRoot;

namespace {

class StationPathTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        std::filesystem::remove(pointerFile());
        std::filesystem::remove(suiteFile());
    }
    // Runs the same removal after the test, so files a test wrote cannot reach later tests.
    void TearDown() override { SetUp(); }

    static std::string pointerFile() { return tempRoot() + "/home/.ondaline_station"; }
    static std::string suiteFile() { return tempRoot() + "/config/com.quillmere.shared.json"; }

    static void write(const std::string& path, const std::string& text) { std::ofstream(path) << text; }
    static std::string read(const std::string& path)
    {
        std::ifstream in(path);
        // Reads the whole file; a missing file gives an empty string.
        return std::string(std::istreambuf_iterator<char>(in), {});
    }
};

}  // namespace

TEST_F(StationPathTest, PointerFileLivesInTheHomeFolderForTheWholeProcess)
{
    EXPECT_EQ(StationPath::dotFile(), pointerFile());
    const std::string home = std::getenv("HOME");
    ::setenv("HOME", "/elsewhere", 1);
    // The pointer file's place does not follow a later change of HOME, which is put back after so
    // other tests see the original.
    EXPECT_EQ(StationPath::dotFile(), pointerFile());
    ::setenv("HOME", home.c_str(), 1);
}

TEST_F(StationPathTest, PointerFileIsTrimmedAndWinsOverTheSuite)
{
    write(suiteFile(), R"({"StationFolderPath": "/srv/suite"})");
    write(pointerFile(), "  /srv/station one\n");
    EXPECT_EQ(StationPath::load(), "/srv/station one");
}

TEST_F(StationPathTest, BlankPointerFileFallsToTheSuiteValueUntrimmed)
{
    write(pointerFile(), "\n");
    write(suiteFile(), R"({"StationFolderPath": " /srv/suite "})");
    // Unlike the pointer file, the suite's value keeps its surrounding spaces.
    EXPECT_EQ(StationPath::load(), " /srv/suite ");
}

TEST_F(StationPathTest, DefaultsWhenNeitherSourceGivesAPath)
{
    EXPECT_EQ(StationPath::load(), "/Station");
    // An empty string, a number, an array, invalid JSON and a missing key each fall back to the
    // default.
    for (const char* suite : {R"({"StationFolderPath": ""})", R"({"StationFolderPath": 42})", R"(["/srv"])", "not json",
                              R"({"Other": "/srv"})"}) {
        write(suiteFile(), suite);
        EXPECT_EQ(StationPath::load(), "/Station") << suite;
    }
    write(pointerFile(), "\xff\xfe/srv/bad");  // not UTF-8
    EXPECT_EQ(StationPath::load(), "/Station");
}

TEST_F(StationPathTest, SaveWritesThePathUnchangedAndTakesEffectAtOnce)
{
    StationPath::save(" /srv/a ");
    EXPECT_EQ(read(pointerFile()), " /srv/a ");
    // Saved with its spaces, read back trimmed: " /srv/a " loads as "/srv/a".
    EXPECT_EQ(StationPath::load(), "/srv/a");

    StationPath::save("/srv/does/not/exist/");
    EXPECT_EQ(StationPath::load(), "/srv/does/not/exist/");

    // An empty save leaves an empty pointer file in place, and load then falls back to the
    // default.
    StationPath::save("");
    EXPECT_TRUE(std::filesystem::exists(pointerFile()));
    EXPECT_EQ(read(pointerFile()), "");
    EXPECT_EQ(StationPath::load(), "/Station");
}

TEST_F(StationPathTest, SaveIntoAnUnwritablePlaceIsIgnored)
{
    // A folder where the pointer file should be: nothing can be written there.
    std::filesystem::create_directory(pointerFile());
    StationPath::save("/srv/x");
    EXPECT_EQ(StationPath::load(), "/Station");
    std::filesystem::remove(pointerFile());
}
