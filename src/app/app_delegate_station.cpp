// The station in use: its settings as a launch takes them, and the choice
// of another with Browse, which takes that station's own settings and
// never copies one station's onto another's.

#include "app/app_delegate.h"

#include "app/settings_choices.h"
#include "base/print.h"
#include "engine/ondaline.h"
#include "models/station_path.h"
#include "sources/tcp_audio_server.h"
#include "sources/test_player.h"
#include "ui/editor/overlay_editor_controller.h"

namespace ondaline::app {

void TestAppDelegate::takeStationSettings()
{
    SettingsLoad loaded = ImageScheduleConfig::loadReporting();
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

void TestAppDelegate::reportStationSettings(bool atLaunch)
{
    // Said before the stream-key file's save below can keep that file aside.
    reportUnusableFilesAtLaunch();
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
        print("Ondaline: Stream of " + StationPath::load() + " ended, as Browse chose " + folder +
              " — press Start to stream that station");
        streamer->disconnect();
        setDisconnectedUI();
    }
    // What was edited for the station in use is that station's own: the
    // editor's part comes back through its save as it closes.
    if (isDrawerOpen()) readOpenDrawer();
    if (overlayEditor) overlayEditor->closeIfOpen();
    if (hasUnsavedSettings()) saveSettings();
    const std::string from = scheduleConfig.origin.file;
    StationPath::save(folder);
    if (StationPath::load() != folder) {
        print("Ondaline: ⚠ Station folder not changed to " + folder + ": " + StationPath::dotFile() +
              " could not be written");
        return;
    }
    const std::string file = ImageScheduleConfig::configFile();
    const ImageScheduleConfig::StationChange change = scheduleConfig.stationChanged();
    switch (change) {
    case ImageScheduleConfig::StationChange::carry:
        print("Ondaline: Station folder now " + folder + " — it had no settings: yours from " + from +
              " carried into " + file);
        saveSettings();
        break;
    case ImageScheduleConfig::StationChange::takeItsOwn:
        print("Ondaline: Station folder now " + folder + " — its own settings taken from " + file + "; nothing of " +
              from + " carried into it");
        break;
    case ImageScheduleConfig::StationChange::takeDefaults:
        print("Ondaline: Station folder now " + folder + " — it had no settings; " + from +
              " is not carried into it, as others may change it — settings start from defaults");
        break;
    }
    if (change != ImageScheduleConfig::StationChange::carry) {
        takeStationSettings();
        reportStationSettings(false);
        player->engine().chooseDevice(scheduleConfig.audioOutputDeviceUID);
        if (const std::string uid = scheduleConfig.audioOutputDeviceUID; !uid.empty()) applyAudioOutputDevice(uid);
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
