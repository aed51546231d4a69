// The station in use: its settings as a launch takes them, and the choice
// of another with Browse, which takes that station's own settings and
// never copies one station's onto another's.

#include "app/app_delegate.h"

#include "app/settings_choices.h"
#include "base/print.h"
#include "engine/ondaline.h"
#include "models/station_choice.h"
#include "models/station_path.h"
#include "sources/tcp_audio_server.h"
#include "sources/test_player.h"
#include "ui/editor/overlay_editor_controller.h"

namespace ondaline::app {

void TestAppDelegate::takeStationSettings(SettingsLoad loaded)
{
    scheduleConfig = std::move(loaded.config);
    settingsLoadFile_ = std::move(loaded.file);
    settingsLoadProblem_ = std::move(loaded.problem);
    settingsLoadScheduleOnly_ = loaded.scheduleOnly;
    settingsLoadKeptCopy_ = std::move(loaded.keptAsideCopy);
    // Anyone who may write there may have made it: whose it is goes with it.
    if (!loaded.keptAsideCopyOwner.empty()) settingsLoadKeptCopy_ += ", which belongs to " + loaded.keptAsideCopyOwner;
    settingsLoadLeftovers_ = std::move(loaded.removedLeftovers);
    settingsLoadSaveRefused_ = std::move(loaded.saveRefused);
    settingsLoadLinkNotFollowed_ = std::move(loaded.linkNotFollowed);
    // A bitrate the drawer does not offer (a hand-edited file) would run the
    // encoder at whatever it says: the one the drawer shows for it is used,
    // and written at the next save.
    if (const std::int64_t offered = bitrateAt(bitrateIndex(scheduleConfig.audioBitrate));
        offered != scheduleConfig.audioBitrate) {
        settingsLoadRefusedBitrate_ = scheduleConfig.audioBitrate;
        scheduleConfig.audioBitrate = offered;
    }
    storedSettings_ = scheduleConfig;
    applicationPicked_ = false;
}

void TestAppDelegate::reportSettingsOnAShare()
{
    const auto& others = scheduleConfig.origin.namedFiles.readAs;
    if (!others || !others->shares.any()) return;
    print("Ondaline: Settings file " + scheduleConfig.origin.file + ": who may change it cannot be told, as " +
          others->shares.first +
          " — the images, song and crawler files it names are read only where any user could read them, or on "
          "that file system");
}

void TestAppDelegate::reportStationSettings(bool atLaunch)
{
    // Said before the stream-key file's save below can keep that file aside.
    reportUnusableFilesAtLaunch();
    reportSettingsOnAShare();
    if (scheduleConfig.streamKey.empty()) {
        std::string unusable;
        const bool taken = scheduleConfig.takeStreamKeyFromFile(&unusable);
        if (!unusable.empty()) print("Ondaline: ⚠ Stream key file not used — " + unusable);
        // A station chosen with Browse keeps its file as it was: the key
        // stays in the key file until an edit is saved.
        if (taken && atLaunch) saveSettings();
        if (taken && !atLaunch) storedSettings_ = scheduleConfig;
    }
    reportSecretsHeldBack();
}

void TestAppDelegate::chooseStation(const std::string& folder)
{
    // A stream is the station's it was started for: it ends before anything
    // of the station chosen is read.
    if (isStreamUnderWay()) {
        streamer->disconnect();
        setDisconnectedUI();
        print("Ondaline: Stream of " + StationPath::load() + " ended, as Browse chose " + folder +
              " — press Start to stream that station");
    }
    // What was edited for the station in use is that station's own: the
    // editor's part comes back through its save as it closes.
    if (isDrawerOpen()) readOpenDrawer();
    if (overlayEditor) overlayEditor->closeIfOpen();
    if (hasUnsavedSettings()) saveSettings();
    StationChoice choice = ondaline::chooseStation(scheduleConfig, folder);
    print("Ondaline: " + choice.line());
    using Outcome = StationChoice::Outcome;
    switch (choice.outcome) {
    case Outcome::notChanged:
        return;
    case Outcome::carried:
    case Outcome::notCarried:
        settingsSaveDone(choice.carry);
        reportSettingsOnAShare();
        break;
    case Outcome::itsOwn:
    case Outcome::defaults:
        takeStationSettings(std::move(*choice.taken));
        reportStationSettings(false);
        player->engine().chooseDevice(scheduleConfig.audioOutputDeviceUID);
        if (const std::string uid = scheduleConfig.audioOutputDeviceUID; !uid.empty()) applyAudioOutputDevice(uid);
        break;
    }
    // The station's own source, started afresh: its music, the TCP input
    // with no sender yet, the capture of its application. Nothing of the
    // station left plays on.
    player->clearPlaylist();
    tcpServer->stop();
    schedulers_.stationDidChange();
    activateAudioSource(audioSourceNamed(scheduleConfig.audioSource));
    applySettingsToProgram();
    if (isDrawerOpen() && activeDrawer() == DrawerPage::settings) setDrawerPage(buildSettingsDrawerContent());
}

}  // namespace ondaline::app
