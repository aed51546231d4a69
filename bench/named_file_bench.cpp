// What reading the song file costs each time the dashboard polls it: the
// walk from the station folder one name at a time, the read relative to the
// folder it opened, and, where others may change the settings, the reading
// thread's rights changed and given back around it (root only). Against a
// plain read of the same file by its path.

#include "platform/file_rights/changers.h"
#include "platform/file_rights/files.h"
#include "platform/file_rights/named_file.h"
#include "platform/file_rights/path_walk.h"
#include "support/own_users.h"
#include "support/run_folder.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace ondaline;

const std::string& station()
{
    static const std::string folder = [] {
        const std::string root = test::runFile("named-file") + "/station";
        fs::create_directories(root + "/Misc/System");
        std::ofstream(root + "/Misc/System/current_song.txt") << "Artist\tTitle\n";
        return root;
    }();
    return folder;
}

void BM_SongFileRead(benchmark::State& state)
{
    const std::string song = station() + "/Misc/System/current_song.txt";
    platform::NamedFileRules rules;
    if (state.range(0) == 2) {
        if (::geteuid() != 0) return state.SkipWithError("changing the reading thread's rights needs root");
        rules.readAs = platform::Changers::everyone();
    }
    for (auto _ : state) {
        const platform::FileRead read = state.range(0) == 0 ? platform::readRegularFile(song)
                                                            : platform::readNamedFile(song, rules);
        benchmark::DoNotOptimize(read.contents);
    }
}
BENCHMARK(BM_SongFileRead)->ArgName("by_path|walked|walked_as_another")->DenseRange(0, 2);

// What judging a group station's files costs with many users whose own
// group is the station's: the stream-key file (who may change the settings,
// then whether every one of them could reach the key) and the song file
// (its read, where root also asks the kernel with one of each class's
// rights). By the classes the kernel checks, never a list of users, it is
// the same with 30 users as with 30,000. Where an entry denies one member,
// she alone is looked up, at what one look-up costs the directory. Needs
// root: the users are the benchmark's own, in a mount namespace of its own.
namespace groupStation {

constexpr gid_t kGroup = 64990;
constexpr uid_t kFirstMember = 100000;

struct Station {
    std::string settings, key, song;
};

// The station, its key and song files denying the member `denied` where
// it is not 0. The benchmark's own folder lets every group pass.
Station make(uid_t denied)
{
    fs::permissions(test::runFolder(), fs::perms::group_exec | fs::perms::others_exec, fs::perm_options::add);
    const std::string root = test::runFile("group-station-" + std::to_string(denied));
    const std::string system = root + "/Misc/System";
    fs::create_directories(system + "/Streamer");
    for (const std::string& folder : {root, root + "/Misc", system, system + "/Streamer"}) {
        (void)::chown(folder.c_str(), 0, kGroup);
        (void)::chmod(folder.c_str(), 02775);
    }
    const Station station{system + "/Streamer/ondaline_schedule.json", system + "/Streamer/ondaline_key",
                          system + "/current_song.txt"};
    for (const auto& [path, mode] : {std::pair{station.settings, 0660}, {station.key, 0640}, {station.song, 0644}}) {
        std::ofstream(path) << "text";
        (void)::chown(path.c_str(), 0, kGroup);
        (void)::chmod(path.c_str(), static_cast<mode_t>(mode));
        if (denied != 0) (void)std::system(("setfacl -m u:" + std::to_string(denied) + ":--- " + path).c_str());
    }
    return station;
}

// `count` users whose own group is the station's, seen by this thread alone
// from now on.
bool seeUsers(int count)
{
    static std::map<int, std::unique_ptr<test::OwnUsers>> made;
    static int seen = -1;
    if (seen == count) return true;
    auto& users = made[count];
    if (!users) {
        std::string passwd;
        for (int i = 0; i < count; ++i) {
            passwd += "member" + std::to_string(i) + ":x:" + std::to_string(kFirstMember + i) + ":" +
                      std::to_string(kGroup) + "::/nonexistent:/usr/sbin/nologin\n";
        }
        users = std::make_unique<test::OwnUsers>(passwd, "station:x:" + std::to_string(kGroup) + ":\n");
    }
    if (!users->seeHere()) return false;
    seen = count;
    return true;
}

// Who may change the settings, as a load judges them.
std::optional<platform::Changers> changersOf(const std::string& settings)
{
    platform::FilePlace place = platform::walkPath(settings, platform::MissingFolders::leave,
                                                   platform::AccessLists::note);
    platform::FileDescriptor file(::openat(place.folder.get(), place.name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat info {};
    if (::fstat(file.get(), &info) != 0) return std::nullopt;
    place.foldersPassed.push_back(info);
    place.accessPassed.push_back(platform::accessOf(file.get()));
    return platform::othersWhoMayChange(place.foldersPassed, place.accessPassed);
}

void BM_GroupStationJudged(benchmark::State& state)
{
    if (::geteuid() != 0) return state.SkipWithError("users of the benchmark's own need root");
    const int users = static_cast<int>(state.range(0));
    const bool denying = state.range(1) == 1;
    if (!seeUsers(users)) return state.SkipWithError("the benchmark's own users could not be seen");
    const Station station = make(denying ? kFirstMember + users - 1 : 0);
    const auto changers = changersOf(station.settings);
    if (!changers) return state.SkipWithError("the station's group may not change its settings");
    const platform::NamedFileRules rules{.readAs = changers, .folder = {}};
    bool keyShared = false;
    bool songRead = false;
    for (auto _ : state) {
        const platform::FilePlace place = platform::walkPath(station.key, platform::MissingFolders::leave,
                                                             platform::AccessLists::note);
        const platform::FileDescriptor key(::openat(place.folder.get(), place.name.c_str(), O_RDONLY | O_CLOEXEC));
        keyShared = platform::couldReach(*changersOf(station.settings), place.accessPassed,
                                         platform::accessOf(key.get()));
        songRead = platform::readNamedFile(station.song, rules).contents.has_value();
        benchmark::DoNotOptimize(keyShared);
    }
    if (keyShared == denying || songRead == denying) state.SkipWithError("judged otherwise than the station is");
}
BENCHMARK(BM_GroupStationJudged)
    ->ArgNames({"users", "one_denied"})
    ->ArgsProduct({{30, 30000}, {0, 1}})
    ->Unit(benchmark::kMicrosecond);

}  // namespace groupStation

}  // namespace
