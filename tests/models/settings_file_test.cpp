/*
 * Exercises how ImageScheduleConfig reads and writes its settings file in the station folder that
 * the SettingsFileTest fixture provides. The tests cover path derivation, loading defaults, save
 * and load round trips, and the rule that unreadable, undecodable, foreign or externally edited
 * files are moved aside under stamped names rather than overwritten. Saves report through
 * SettingsSave (written, failure, keptAside, editedElsewhere) and loads through SettingsLoad
 * (problem, scheduleOnly, removedLeftovers, keptAsideCopy). Calling SetUp() again mid-test
 * switches to a fresh station folder, which is how station changes are simulated. A record, and
 * copies of it, carries what it learned at load, and later saves and stationChanged act on that.
 */
#include "models/image_schedule_config.h"
#include "models/station_choice.h"
#include "models/station_path.h"
#include "platform/preferences.h"

#include "settings_file_fixture.h"
#include "support/needs.h"
#include "support/temp_home.h"

#include <gtest/gtest.h>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <functional>
#include <regex>

using namespace ondaline;
using ondaline::test::asNobody;
using ondaline::test::SettingsFileTest;
namespace fs = std::filesystem;

// All three paths are derived from the fixture's station folder, so switching folders with SetUp
// moves them together.
TEST_F(SettingsFileTest, PathsFollowTheStationFolder)
{
    EXPECT_EQ(ImageScheduleConfig::configDir(), settingsDir());
    EXPECT_EQ(ImageScheduleConfig::configFile(), settingsFile());
    EXPECT_EQ(ImageScheduleConfig::streamKeyFile(), settingsDir() + "/ondaline_key");
}

// A fresh fixture has no settings folder at all; load must still return a default-constructed
// record and create the folder as a side effect.
TEST_F(SettingsFileTest, MissingFileLoadsDefaultsAndCreatesTheFolder)
{
    EXPECT_FALSE(fs::exists(settingsDir()));
    EXPECT_EQ(ImageScheduleConfig::load(), ImageScheduleConfig{});
    EXPECT_TRUE(fs::is_directory(settingsDir()));
}

TEST_F(SettingsFileTest, SaveThenLoadGivesTheSameRecord)
{
    ImageScheduleConfig config;
    config.stationName = "Radio Ondes";
    config.hourOffset = -5;
    // The non-ASCII character in the image path checks that such text survives the JSON round trip
    // unchanged.
    config.entries.emplace_back(3, 22, 0, 2, 0, "/img/night €.png");
    config.visualization.enabled = true;
    // An empty font name must come back empty rather than being replaced by a default on load.
    config.crawler.fontName = "";
    config.save();
    // Only the final file may remain, so any temporary used while writing must be gone once save
    // returns.
    EXPECT_EQ(filesInSettingsDir(), std::vector<std::string>{"ondaline_schedule.json"});
    EXPECT_EQ(ImageScheduleConfig::load(), config);
}

// Unknown keys are dropped, not preserved, and keys that are absent fall back to their defaults.
TEST_F(SettingsFileTest, EmptyObjectLoadsDefaultsAndTheNextSaveWritesEveryKey)
{
    fs::create_directories(settingsDir());
    write(settingsFile(), "{\"fromAnotherVersion\": 1}");
    const auto config = ImageScheduleConfig::load();
    EXPECT_EQ(config, ImageScheduleConfig{});
    // save is called on a const record, so saving does not need a mutable object.
    config.save();
    const std::string text = read(settingsFile());
    EXPECT_EQ(text.find("fromAnotherVersion"), std::string::npos);
    // An empty string value still appears in the output, showing that the save writes keys that
    // hold default values.
    EXPECT_NE(text.find("\"audioOutputDeviceUID\":\"\""), std::string::npos);
}

TEST_F(SettingsFileTest, UndecodableFileIsKeptAsideBeforeTheFirstSave)
{
    // Three shapes of undecodable input are tried: valid JSON that is not an object, an empty
    // file, and an object cut off mid-string.
    for (const std::string broken : {"[1, 2]", "", "{\"stationName\": \"cut"}) {
        // Each pass starts from an empty folder, so the two-file count below applies to that pass
        // alone.
        fs::remove_all(settingsDir());
        fs::create_directories(settingsDir());
        write(settingsFile(), broken);
        auto config = ImageScheduleConfig::load();
        EXPECT_EQ(config, ImageScheduleConfig{});
        config.stationName = "New";
        config.save();

        const auto names = filesInSettingsDir();
        ASSERT_EQ(names.size(), 2u) << broken;
        EXPECT_EQ(names[0], "ondaline_schedule.json");
        EXPECT_TRUE(names[1].starts_with("ondaline_schedule.json.unreadable-")) << names[1];
        // The copy holds the original bytes unchanged, including the zero-length case.
        EXPECT_EQ(read(settingsDir() + "/" + names[1]), broken);
        EXPECT_EQ(ImageScheduleConfig::load().stationName, "New");
    }
}

TEST_F(SettingsFileTest, UnwritableRecordLeavesThePreviousFileAsItWas)
{
    ImageScheduleConfig config;
    config.stationName = "Before";
    config.save();
    const std::string before = read(settingsFile());

    config.stationName = "After";
    // A non-finite number makes the record unwritable, so the save must give up before it touches
    // the existing file.
    config.nowPlaying.textX = std::numeric_limits<double>::quiet_NaN();
    config.save();
    EXPECT_EQ(read(settingsFile()), before);
}

TEST_F(SettingsFileTest, WriteFailingHalfwayLeavesThePreviousFileIntact)
{
    ImageScheduleConfig config;
    config.stationName = "Before";
    config.save();
    const std::string before = read(settingsFile());

    // A file size limit makes the write fail partway, as a full disk would.
    struct rlimit original {};
    // The original limit is kept so that it can be restored after each limited save.
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &original), 0);
    // Going past RLIMIT_FSIZE raises SIGXFSZ, whose default action ends the process; ignoring it
    // makes the write fail with an error instead.
    const auto previousHandler = std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit small = original;
    // The limit is smaller than a full record, so writing the new file is cut off partway.
    small.rlim_cur = 200;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);

    config.stationName = "After";
    config.save();

    // The limit and the handler are restored before the checks read any files.
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    std::signal(SIGXFSZ, previousHandler);

    EXPECT_EQ(read(settingsFile()), before);
    EXPECT_EQ(filesInSettingsDir(), std::vector<std::string>{"ondaline_schedule.json"});  // no temporary left
    EXPECT_EQ(ImageScheduleConfig::load().stationName, "Before");

    // A file that is to be kept aside stays at its path as well, so the next
    // start does not find defaults with the user's file hidden beside them.
    write(settingsFile(), "{\"stationName\": \"cut");
    // This load sees a truncated object, so the next save would normally move the file aside
    // before writing.
    config = ImageScheduleConfig::load();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    std::signal(SIGXFSZ, SIG_IGN);
    const SettingsSave saved = config.save();
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &original), 0);
    std::signal(SIGXFSZ, previousHandler);
    EXPECT_FALSE(saved.written);
    // An empty keptAside, together with the single file listed below, shows that no copy exists
    // after the failed save.
    EXPECT_EQ(saved.keptAside, "");
    EXPECT_EQ(read(settingsFile()), "{\"stationName\": \"cut");
    EXPECT_EQ(filesInSettingsDir(), std::vector<std::string>{"ondaline_schedule.json"});
}

TEST_F(SettingsFileTest, ChangeMadeElsewhereIsKeptAsideBeforeTheNextSave)
{
    ImageScheduleConfig config;
    config.stationName = "Ours";
    // The first save from a default record creates the file.
    ASSERT_TRUE(config.save().written);
    config = ImageScheduleConfig::load();
    config.stationName = "Ours again";
    // A save over the file this record itself last loaded is not counted as an outside change.
    EXPECT_EQ(config.save().keptAside, "") << "our own file is not someone else's";

    // A hand, or another instance, writes the file while we run.
    const std::string edited = "{\"stationName\": \"Edited by hand\"}";
    // Overwriting the file after the load makes it differ from what this record last read or
    // wrote.
    write(settingsFile(), edited);
    config.stationName = "Ours once more";
    const SettingsSave saved = config.save();
    EXPECT_TRUE(saved.written);
    EXPECT_TRUE(saved.editedElsewhere);
    // The copy is named after the settings file plus ".edited-" and a date-time stamp of eight and
    // six digits.
    EXPECT_TRUE(std::regex_match(saved.keptAside, std::regex(".*/ondaline_schedule\\.json\\.edited-\\d{8}-\\d{6}")))
        << saved.keptAside;
    EXPECT_EQ(read(saved.keptAside), edited);
    EXPECT_EQ(ImageScheduleConfig::load().stationName, "Ours once more");
    // After that save the file is this record's own again, so the next save moves nothing.
    EXPECT_EQ(config.save().keptAside, "");

    // A file made while there was none is someone else's too.
    fs::remove(settingsFile());
    // Loading with no file present records that there was none, so any file appearing later counts
    // as edited elsewhere.
    config = ImageScheduleConfig::load();
    write(settingsFile(), edited);
    EXPECT_TRUE(config.save().editedElsewhere);
    // Three files are expected: the settings file, the earlier edited copy and this new one.
    EXPECT_EQ(filesInSettingsDir().size(), 3u);
}

TEST_F(SettingsFileTest, LeftoversOfInterruptedSavesAreRemovedAtLoad)
{
    fs::create_directories(settingsDir());
    // Setting a file five minutes back makes it look abandoned; a fresh temporary must survive,
    // since another instance may still be writing it.
    const auto old = fs::file_time_type::clock::now() - std::chrono::minutes(5);
    auto leave = [&](const std::string& name, bool isOld = true) {
        write(settingsDir() + "/" + name, "{}");
        if (isOld) fs::last_write_time(settingsDir() + "/" + name, old);
    };
    leave("ondaline_schedule.json.tmp-a1B2c3");
    leave("ondaline_schedule.json.tmp-Zz9Yy8", false);  // a save of another instance, under way
    // Near misses that must stay: a four-character suffix, a trailing extension, the key file's
    // temporary, and a dot inside the suffix.
    for (const char* theirs : {"ondaline_schedule.json.tmp-a1B2", "ondaline_schedule.json.tmp-a1B2c3.bak",
                               "ondaline_key.tmp-a1B2c3", "ondaline_schedule.json.tmp-a1.2c3"})
        leave(theirs);
    // A directory whose name looks like a temporary is not a file and must not be removed.
    fs::create_directory(settingsDir() + "/ondaline_schedule.json.tmp-Folder");
    // As root, an old temporary owned by another user is added, and it too must be left in place.
    if (geteuid() == 0) {
        leave("ondaline_schedule.json.tmp-NoBody");
        ASSERT_EQ(chown((settingsDir() + "/ondaline_schedule.json.tmp-NoBody").c_str(), 65534, 65534), 0);
    }

    // Each file removed is named, with its size, for the log.
    const std::vector<platform::RemovedFile> removed = ImageScheduleConfig::loadReporting().removedLeftovers;
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0].path, settingsDir() + "/ondaline_schedule.json.tmp-a1B2c3");
    // bytes is the file's size, and "{}" is two bytes.
    EXPECT_EQ(removed[0].bytes, 2u);
    auto names = filesInSettingsDir();
    EXPECT_EQ(std::count(names.begin(), names.end(), "ondaline_schedule.json.tmp-a1B2c3"), 0);
    // Without root, six entries stay: the fresh temporary, four near misses and the directory. The
    // other user's file makes seven.
    EXPECT_EQ(names.size(), geteuid() == 0 ? 7u : 6u);
    // A second load finds nothing left to remove.
    EXPECT_TRUE(ImageScheduleConfig::loadReporting().removedLeftovers.empty());
}

TEST_F(SettingsFileTest, CopiesKeptAsideNeverReplaceOneAnother)
{
    fs::create_directories(settingsDir());
    // Every name this second and the next could give is taken already.
    std::vector<std::string> taken;
    // Both this second and the next are covered, so the test holds even if the clock ticks over
    // during the save.
    for (std::time_t when : {std::time(nullptr), std::time(nullptr) + 1}) {
        std::tm local{};
        localtime_r(&when, &local);
        char stamp[32];
        std::strftime(stamp, sizeof stamp, "%Y%m%d-%H%M%S", &local);
        const std::string base = settingsFile() + ".unreadable-" + stamp;
        // The first name is the bare stamp, then "-2" up to "-120", giving 240 names taken across
        // the two seconds.
        for (int n = 1; n <= 120; ++n) taken.push_back(n == 1 ? base : base + "-" + std::to_string(n));
    }
    // Each file holds its own name, so any overwrite shows up in the final loop.
    for (const std::string& name : taken) write(name, name);
    write(settingsFile(), "not JSON");

    const SettingsSave saved = ImageScheduleConfig::load().save();
    ASSERT_TRUE(saved.written) << saved.failure;
    EXPECT_EQ(std::count(taken.begin(), taken.end(), saved.keptAside), 0) << saved.keptAside;
    EXPECT_EQ(read(saved.keptAside), "not JSON");
    for (const std::string& name : taken) ASSERT_EQ(read(name), name);
}

TEST_F(SettingsFileTest, MissingFileNamesTheNewestCopyKeptAside)
{
    fs::create_directories(settingsDir());
    EXPECT_EQ(ImageScheduleConfig::loadReporting().keptAsideCopy, "");
    // Several copy kinds compete. "-10" beats "-2" on the same stamp, so suffixes compare as
    // numbers, not text. The short "0900" stamp and the ".bak-" kind are not counted, even with a
    // later date.
    for (const char* name :
         {"ondaline_schedule.json.unreadable-20261201-101010", "ondaline_schedule.json.replaced-20261202-090000-2",
          "ondaline_schedule.json.edited-20261202-090000-10", "ondaline_schedule.json.replaced-20261202-090000",
          "ondaline_schedule.json.edited-20261202-0900", "ondaline_schedule.json.bak-20991231-000000"})
        write(settingsDir() + "/" + name, "{}");
    EXPECT_EQ(ImageScheduleConfig::loadReporting().keptAsideCopy,
              settingsDir() + "/ondaline_schedule.json.edited-20261202-090000-10");
    // Once a settings file exists, no copy is named.
    write(settingsFile(), "{}");
    EXPECT_EQ(ImageScheduleConfig::loadReporting().keptAsideCopy, "");
}

TEST_F(SettingsFileTest, ChangingTheStationFolderWritesAnotherFile)
{
    ImageScheduleConfig config;
    config.stationName = "First";
    config.save();
    const std::string firstFile = settingsFile();

    // The record keeps its values while the settings paths move to a new folder.
    SetUp();  // another station folder
    config.stationName = "Second";
    config.save();
    EXPECT_NE(settingsFile(), firstFile);
    // The first station's file is left as it was.
    EXPECT_NE(read(firstFile).find("First"), std::string::npos);
    EXPECT_NE(read(settingsFile()).find("Second"), std::string::npos);
}

TEST_F(SettingsFileTest, AnotherStationsSettingsAreNeverSavedOver)
{
    // This record comes from a station with no file; the user then switches stations while holding
    // it.
    auto config = ImageScheduleConfig::load();
    config.stationName = "From the first station";

    SetUp();  // the user picks a station that has settings of its own
    fs::create_directories(settingsDir());
    const std::string theirs = "{\"stationName\": \"Theirs\"}";
    write(settingsFile(), theirs);
    // stationChanged reports that the new station has settings of its own, so this record must not
    // be written over them.
    EXPECT_EQ(config.stationChanged(), ImageScheduleConfig::StationChange::takeItsOwn);
    const ImageScheduleConfig edited = config;  // a copy, as an editor saves
    // The copy refuses just as the original would, so that decision travels with copies of the
    // record.
    const SettingsSave refused = edited.save();
    EXPECT_FALSE(refused.written);
    EXPECT_EQ(refused.failure, "another station's settings are there, and stay as they are");
    EXPECT_EQ(filesInSettingsDir(), std::vector<std::string>{"ondaline_schedule.json"});
    EXPECT_EQ(read(settingsFile()), theirs);

    SetUp();  // a station without settings: the operator's own record goes along
    // At a station without a file, the record is carried there and may be written.
    EXPECT_EQ(edited.stationChanged(), ImageScheduleConfig::StationChange::carry);
    ASSERT_TRUE(edited.save().written);
    // Saving again, with the folder named through a link, is the same file.
    const std::string link = test::makeTempFolder("link") + "/station";
    fs::create_directory_symlink(station_, link);
    // Pointing the station setting at a link must resolve to the same folder, not count as another
    // station.
    StationPath::save(link);
    ASSERT_TRUE(edited.save().written);
    EXPECT_EQ(filesInSettingsDir(), std::vector<std::string>{"ondaline_schedule.json"});
    // What was carried equals the record as first loaded, with its changed name.
    EXPECT_EQ(ImageScheduleConfig::load(), config);

    // Settings others may change are theirs as a whole: a station with none
    // chosen starts from the defaults, and a copy of theirs goes in no more.
    SetUp();
    fs::create_directories(settingsDir());
    // Opening the Misc folder to everyone makes the settings file one that others may change.
    fs::permissions(station_ + "/Misc", fs::perms::all);
    write(settingsFile(), R"({"nowPlaying": {"filePath": "/root/only.txt"}})");
    ImageScheduleConfig anyones = ImageScheduleConfig::load();
    const ImageScheduleConfig copy = anyones;
    const std::string from = settingsFile();
    SetUp();
    // The record loaded from that open folder is not carried; chooseStation resets it to defaults
    // in place and reports that outcome.
    EXPECT_EQ(chooseStation(anyones, station_).outcome, StationChoice::Outcome::defaults);
    EXPECT_TRUE(anyones == ImageScheduleConfig{});
    // The copy taken before the choice still knows where it came from and refuses to save into the
    // new station.
    EXPECT_EQ(copy.save().failure, "the settings in use are " + from + ", which others may change");
    EXPECT_FALSE(fs::exists(settingsFile()));

    // The log says what was done: carried from no file at all, and the
    // station in use chosen again.
    ImageScheduleConfig fresh = ImageScheduleConfig::load();
    SetUp();
    const std::string now = "Station folder now " + station_;
    // Choosing a folder without settings carries the record in; choosing the same folder again
    // reloads its settings from the file.
    EXPECT_EQ(chooseStation(fresh, station_).line(),
              now + " — it had no settings: yours, never stored, carried into " + settingsFile());
    EXPECT_EQ(chooseStation(fresh, station_).line(),
              now + ", the station in use — its settings taken again from " + settingsFile());
}

TEST_F(SettingsFileTest, StreamKeyFileIsReadTrimmed)
{
    // A missing key file reads as empty.
    EXPECT_EQ(ImageScheduleConfig::readStreamKeyFile(), "");
    fs::create_directories(settingsDir());
    // Surrounding spaces and the trailing newline are trimmed away.
    write(ImageScheduleConfig::streamKeyFile(), "  live_1234-abcd\n");
    EXPECT_EQ(ImageScheduleConfig::readStreamKeyFile(), "live_1234-abcd");
    // Content that is not a usable key yields an empty result rather than the raw bytes.
    write(ImageScheduleConfig::streamKeyFile(), "\xff\xfe");
    EXPECT_EQ(ImageScheduleConfig::readStreamKeyFile(), "");
}

TEST_F(SettingsFileTest, ScheduleWithABadEntryIsKeptAsideBeforeTheFirstSave)
{
    const std::string good =
        R"({"dayOfWeek":2,"startHour":6,"startMinute":0,"endHour":9,"endMinute":0,"imagePath":"/a.png"})";
    // A quoted number and a fractional number each make the second entry's startHour fail to
    // decode.
    for (const std::string& bad : {std::string("\"6\""), std::string("6.5")}) {
        fs::remove_all(settingsDir());
        fs::create_directories(settingsDir());
        const std::string stored = R"({"stationName":"Kept","entries":[)" + good + R"(,{"dayOfWeek":3,"startHour":)" +
                                   bad + R"(,"startMinute":0,"endHour":9,"endMinute":0,"imagePath":"/b.png"}]})";
        write(settingsFile(), stored);

        // A bad entry drops the whole schedule but keeps the other settings, and scheduleOnly
        // marks that narrower loss.
        const SettingsLoad loaded = ImageScheduleConfig::loadReporting();
        EXPECT_EQ(loaded.problem, "an image schedule entry does not decode");
        EXPECT_TRUE(loaded.scheduleOnly);
        EXPECT_TRUE(loaded.config.entries.empty());
        EXPECT_EQ(loaded.config.stationName, "Kept");

        const SettingsSave saved = loaded.config.save();
        EXPECT_TRUE(saved.written);
        // The first save keeps the original aside, because it held valid entries that the loaded
        // record lacks.
        EXPECT_TRUE(saved.keptAside.starts_with(settingsFile() + ".unreadable-")) << saved.keptAside;
        EXPECT_EQ(read(saved.keptAside), stored);  // every valid entry is still there
        // Written in full, the new file is overwritten without a copy.
        EXPECT_TRUE(loaded.config.save().keptAside.empty());
        // The folder holds the settings file and the single unreadable copy.
        EXPECT_EQ(filesInSettingsDir().size(), 2u);
    }

    // Mended by hand while the program runs, the file still holds more than
    // the record loaded from it: the first save keeps the mended file.
    fs::remove_all(settingsDir());
    fs::create_directories(settingsDir());
    // An entry holding only a day, stored as a string, fails to decode.
    write(settingsFile(), R"({"stationName":"Kept","entries":[{"dayOfWeek":"2"}]})");
    const SettingsLoad loaded = ImageScheduleConfig::loadReporting();
    ASSERT_TRUE(loaded.scheduleOnly);
    const std::string mended = R"({"stationName":"Kept","entries":[)" + good + "]}";
    // The file now differs from what was loaded, so the save keeps the mended version aside rather
    // than losing its valid entry.
    write(settingsFile(), mended);
    const SettingsSave saved = loaded.config.save();
    EXPECT_TRUE(saved.written);
    ASSERT_FALSE(saved.keptAside.empty());
    EXPECT_EQ(read(saved.keptAside), mended);
}

TEST_F(SettingsFileTest, FileThatCannotBeReadIsKeptAsideNotOverwritten)
{
    // 17 MiB of trailing spaces push the file past a 16 MiB limit while it stays valid JSON.
    const std::string big = "{\"stationName\":\"Big\"}" + std::string(17 * 1024 * 1024, ' ');
    const std::vector<std::pair<std::string, std::function<void()>>> cases = {
        {"larger than 16 MiB", [&] { write(settingsFile(), big); }},
        {"not a regular file", [&] { ASSERT_EQ(::mkfifo(settingsFile().c_str(), 0644), 0); }},
        {"not a regular file", [&] { fs::create_directory(settingsFile()); }},
    };
    for (const auto& [problem, make] : cases) {
        fs::remove_all(settingsDir());
        fs::create_directories(settingsDir());
        make();
        // The type is recorded before loading so the copy can be checked below: the entry is moved
        // as it is, not read and rewritten.
        const auto type = fs::symlink_status(settingsFile()).type();

        const SettingsLoad loaded = ImageScheduleConfig::loadReporting();  // returns: a FIFO is not opened
        EXPECT_EQ(loaded.problem, problem);
        EXPECT_FALSE(loaded.scheduleOnly);
        EXPECT_EQ(loaded.config, ImageScheduleConfig{});

        const SettingsSave saved = loaded.config.save();
        EXPECT_TRUE(saved.written) << saved.failure;
        ASSERT_TRUE(saved.keptAside.starts_with(settingsFile() + ".unreadable-")) << saved.keptAside;
        // The kept-aside copy keeps its node type, so a FIFO stays a FIFO and a directory stays a
        // directory.
        EXPECT_EQ(fs::symlink_status(saved.keptAside).type(), type);
        if (type == fs::file_type::regular) {
            EXPECT_EQ(fs::file_size(saved.keptAside), big.size());
        }
        // After the save, the new settings file loads without a problem.
        EXPECT_EQ(ImageScheduleConfig::loadReporting().problem, "");
    }
}

TEST_F(SettingsFileTest, FileTheUserMayNotReadIsKeptAside)
{
    // The test is skipped unless it runs as root.
    ONDALINE_NEEDS(::geteuid() == 0, "changing to the user nobody needs root");
    openToNobody(fs::perms::all);
    write(settingsFile(), "{\"stationName\":\"Mine\"}");
    // root's and closed to others, but not read-only: nobody may replace it
    // in this folder.
    fs::permissions(settingsFile(), fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);

    // The checks run through asNobody and its result is compared with 0; the lambda returns false
    // at the first condition that fails.
    EXPECT_EQ(asNobody([] {
                  const SettingsLoad loaded = ImageScheduleConfig::loadReporting();
                  if (loaded.problem != "cannot be read (Permission denied)") return false;
                  ImageScheduleConfig config = loaded.config;
                  config.stationName = "New";
                  const SettingsSave saved = config.save();
                  return saved.written && saved.keptAside.find(".unreadable-") != std::string::npos &&
                         ImageScheduleConfig::loadReporting().problem.empty();
              }),
              0);
    const auto names = filesInSettingsDir();
    ASSERT_EQ(names.size(), 2u);
    fs::permissions(settingsDir() + "/" + names[1], fs::perms::owner_read);
    EXPECT_EQ(read(settingsDir() + "/" + names[1]), "{\"stationName\":\"Mine\"}");
    // The new file is nobody's, as private as root's was: root's group,
    // which nobody may not give it, gets no access either.
    struct stat saved {};
    ASSERT_EQ(::stat(settingsFile().c_str(), &saved), 0);
    EXPECT_EQ(saved.st_uid, 65534u);
    // Only the owner keeps read and write access; group and others get none.
    EXPECT_EQ(saved.st_mode & 07777, 0600u);
}

TEST_F(SettingsFileTest, SaveThroughASymbolicLinkWritesItsTarget)
{
    const std::string elsewhere = test::makeTempFolder("elsewhere");
    const std::string target = elsewhere + "/settings.json";
    fs::create_directories(settingsDir());
    write(target, "{\"stationName\":\"Old\"}");
    // The settings path becomes a link to a file in another folder.
    fs::create_symlink(target, settingsFile());

    auto config = ImageScheduleConfig::load();
    EXPECT_EQ(config.stationName, "Old");
    config.stationName = "New";
    EXPECT_TRUE(config.save().written);
    // The save replaces the target's contents and leaves the link in place.
    EXPECT_TRUE(fs::is_symlink(settingsFile()));
    EXPECT_EQ(ImageScheduleConfig::load().stationName, "New");
    EXPECT_NE(read(target).find("New"), std::string::npos);

    // What is kept aside is the target, in its own folder; the link stays.
    write(target, "not json");
    const SettingsSave saved = config.save();
    EXPECT_TRUE(saved.written);
    // The copy is placed beside the target, in its folder, not in the settings folder.
    EXPECT_EQ(fs::path(saved.keptAside).parent_path(), elsewhere);
    EXPECT_EQ(read(saved.keptAside), "not json");
    EXPECT_TRUE(fs::is_symlink(settingsFile()));
    // The settings folder still holds only the link.
    EXPECT_EQ(filesInSettingsDir(), std::vector<std::string>{"ondaline_schedule.json"});

    // A link that leads nowhere is a failed save, and nothing is made.
    fs::remove(settingsFile());
    fs::create_symlink(elsewhere + "/gone/settings.json", settingsFile());
    const SettingsSave dangling = config.save();
    EXPECT_FALSE(dangling.written);
    EXPECT_EQ(dangling.failure, settingsFile() + " is a symbolic link to a missing file");
    // The save does not create the missing folder the link points into.
    EXPECT_FALSE(fs::exists(elsewhere + "/gone"));
}

TEST_F(SettingsFileTest, FailedSaveSaysWhy)
{
    ImageScheduleConfig config;
    // A default record is always writable, and a success reports an empty failure.
    const SettingsSave written = config.save();
    EXPECT_TRUE(written.written);
    EXPECT_EQ(written.failure, "");

    config.nowPlaying.textX = std::numeric_limits<double>::infinity();
    EXPECT_EQ(config.save().failure, "a setting is not a finite number");

    // A station folder that cannot be made (here: below a file).
    const std::string file = test::makeTempFolder("blocked") + "/file";
    write(file, "");
    StationPath::save(file + "/station");
    const SettingsSave blocked = ImageScheduleConfig{}.save();
    EXPECT_FALSE(blocked.written);
    // The message names the deepest folder the settings need, followed by the system's error text.
    EXPECT_EQ(blocked.failure, "cannot create " + file + "/station/Misc/System/Streamer (Not a directory)");
}

TEST_F(SettingsFileTest, FilesNamedByTheStationThatAreNotRegularAreNotOpened)
{
    // The stream-key file.
    fs::create_directories(settingsDir());
    // Opening a FIFO for reading blocks until a writer appears, so these checks have to happen
    // before any open.
    ASSERT_EQ(::mkfifo(ImageScheduleConfig::streamKeyFile().c_str(), 0644), 0);
    std::string unusable;
    // The optional out-parameter receives the reason the file was passed over.
    EXPECT_EQ(ImageScheduleConfig::readStreamKeyFile(&unusable), "");
    EXPECT_EQ(unusable, ImageScheduleConfig::streamKeyFile() + ": not a regular file");

    // The pointer file: the lookup passes over it to the default.
    const std::string dotFile = StationPath::dotFile();
    fs::remove(dotFile);
    ASSERT_EQ(::mkfifo(dotFile.c_str(), 0644), 0);
    // With the pointer file unusable, the lookup falls back to "/Station".
    EXPECT_EQ(StationPath::load(), "/Station");
    EXPECT_EQ(StationPath::unusableSources(), std::vector<std::string>{dotFile + ": not a regular file"});
    fs::remove(dotFile);
    // Once the FIFO is gone the list is empty again, so it reflects the files as they are now.
    EXPECT_TRUE(StationPath::unusableSources().empty());

    // The preferences shared with the maker's other programs, likewise.
    const std::string shared = platform::sharedPreferencesFile("com.quillmere.shared");
    fs::create_directories(fs::path(shared).parent_path());
    ASSERT_EQ(::mkfifo(shared.c_str(), 0644), 0);
    EXPECT_EQ(StationPath::load(), "/Station");
    EXPECT_EQ(StationPath::unusableSources(), std::vector<std::string>{shared + ": not a regular file"});
    fs::remove(shared);
}
