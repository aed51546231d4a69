/*
 * Two main-thread timers drive the image schedule and the now-playing file. Changes go to the
 * dashboard, the engine's picture overlay and, in Icecast mode, the server's metadata.
 * lastSongText_ keeps a title from being shown and logged again until it changes. The on-air,
 * source and station hooks clear that title or send it again, so a new stream or source gets the
 * current one. inputs_ holds references, so each call reaches the controller's current engine,
 * player and settings.
 */
#include "app/schedulers.h"

#include "app/song_file.h"
#include "app/source_callbacks.h"
#include "base/print.h"
#include "engine/ondaline.h"
#include "sources/test_player.h"

#include <chrono>
#include <functional>

namespace ondaline::app {

namespace {

using std::chrono::milliseconds;

// A main-thread timer that first fires after `first`, then every `period`;
// none fires once it is destroyed.
std::unique_ptr<QTimer> startMainTimer(milliseconds first, milliseconds period, std::function<void()> tick)
{
    auto timer = std::make_unique<QTimer>();
    timer->setTimerType(Qt::PreciseTimer);
    // The first timeout finds the interval still at `first` and restarts it at `period`; later
    // ones match and go straight to tick. With 5 s and 30 s, ticks come at 5 s, 35 s, 65 s and so
    // on.
    QObject::connect(timer.get(), &QTimer::timeout, timer.get(), [timer = timer.get(), period, tick = std::move(tick)] {
        if (timer->intervalAsDuration() != period) timer->start(period);
        tick();
    });
    timer->start(first);
    return timer;
}

// The title the picture shows from the next frame on.
void showOnPicture(Ondaline& engine, const std::string& title, const NowPlayingConfig& settings)
{
    engine.setCurrentSongText(title);
    engine.setNowPlayingConfig(settings);
    // Text and settings are both set before a single re-render, so the next frame shows them
    // together.
    engine.renderVideoOverlay();
}

}  // namespace

Schedulers::Schedulers(Inputs inputs) : inputs_(std::move(inputs)) {}

void Schedulers::start()
{
    imageTimer_ = startMainTimer(milliseconds(5000), milliseconds(30000), [this] { applyScheduledImage(); });
    songPollTimer_ = startMainTimer(milliseconds(2000), milliseconds(3000), [this] { pollSongFile(); });
}

bool Schedulers::pollSongFile(bool resend)
{
    if (inputs_.activeSource() == AudioSourceKind::local) return false;  // the player reports its own titles
    Ondaline* const streamer = inputs_.engine.get();
    const NowPlayingConfig settings = inputs_.settings.nowPlaying;
    const std::string path = songFilePath(settings);
    const platform::FileRead file = readSongFile(path, inputs_.settings.namedFileRules());
    // The reason is remembered so a refusal that lasts is printed once per poll run. A readable
    // file yields "" and resets it without printing.
    const std::string refusal = file.problem == platform::FileProblem::refused ? file.reason() : "";
    if (refusal != songFileRefusal_) {
        songFileRefusal_ = refusal;
        if (!refusal.empty()) print("Ondaline: ⚠ Song file not used — " + path + ": " + refusal);
    }
    const auto& text = file.contents;
    // No contents and text without a title both count as no title.
    const auto title = text ? songTitleFromText(*text, settings.delimiter, settings.multiRow) : std::nullopt;

    if (!title) {
        // Unusable or empty: the title goes, once; nothing is logged or sent.
        if (lastSongText_.empty()) return false;
        lastSongText_.clear();
        inputs_.showNowPlaying({});
        if (streamer->state() == StreamState::publishing) showOnPicture(*streamer, {}, settings);
        return false;
    }

    const bool changed = title->display != lastSongText_;
    // With resend set, an unchanged title skips the dashboard and log but still reaches the
    // picture and Icecast below.
    if (!changed && !resend) return true;
    if (changed) {
        lastSongText_ = title->display;
        inputs_.showNowPlaying(QString::fromStdString(replaceLineBreaks(title->display, " - ")));
        print("Ondaline: Now Playing updated — " + replaceLineBreaks(title->display, " / "));
    }
    // When not live, lastSongText_ has already taken the title, so later polls see no change.
    // Going live relies on sendNowPlayingOnAir resending it.
    if (streamer->state() != StreamState::publishing) return true;
    showOnPicture(*streamer, title->display, settings);
    if (streamer->streamMode() == StreamMode::icecast) streamer->updateIcecastMetadata(title->icecast);
    return true;
}

void Schedulers::applyScheduledImage()
{
    Ondaline* const streamer = inputs_.engine.get();
    if (streamer->state() != StreamState::publishing) return;
    const auto path = inputs_.settings.currentImagePath(wallClock_());
    if (path && !path->empty()) {
        // A path whose image failed to load stays here too, so it is tried
        // once while the schedule keeps naming it.
        if (streamer->videoImagePath() == path) return;
        print("Ondaline: Scheduler switching image to: " + lastPathComponent(*path));
        streamer->setVideoImagePath(*path);
        streamer->loadVideoImage(*path);
        return;
    }
    // No recorded path means the picture is already black, so it is neither cleared nor rendered
    // again.
    if (!streamer->videoImagePath()) return;
    print("Ondaline: Scheduler reverting to default (black)");
    streamer->setVideoImagePath(std::nullopt);
    streamer->clearVideoImage();
    streamer->renderVideoOverlay();
}

void Schedulers::sendNowPlayingOnAir()
{
    Ondaline* const streamer = inputs_.engine.get();
    sources::TestPlayer* const player = inputs_.player.get();
    const ImageScheduleConfig& scheduleConfig = inputs_.settings;
    if (streamer->state() != StreamState::publishing) return;
    if (inputs_.activeSource() != AudioSourceKind::local) {
        // A false return means the file has no title, so control falls through to clearing an old
        // title from the picture.
        if (pollSongFile(true)) return;
    } else if (player->isPlaying() && player->currentIndex() >= 0 && player->currentIndex() < player->trackCount()) {
        sendPlayerTrackOnAir(
            trackName(lastPathComponent(player->playlist()[static_cast<std::size_t>(player->currentIndex())])));
        return;
    }
    // No title now: an earlier stream's stays off this one's picture.
    if (streamer->currentSongText().empty()) return;
    showOnPicture(*streamer, {}, scheduleConfig.nowPlaying);
}

void Schedulers::sourceDidChange()
{
    if (inputs_.activeSource() == AudioSourceKind::local) return;  // the player tells its own tracks
    Ondaline& streamer = *inputs_.engine;
    // Clearing the remembered title makes the poll below treat the file's title as new, so it is
    // shown and sent.
    lastSongText_.clear();
    inputs_.showNowPlaying({});
    if (streamer.state() == StreamState::publishing && !streamer.currentSongText().empty())
        showOnPicture(streamer, {}, inputs_.settings.nowPlaying);
    pollSongFile();
}

void Schedulers::stationDidChange()
{
    lastSongText_.clear();
    // Only the dashboard is cleared here; the next poll shows the file's title as a change.
    inputs_.showNowPlaying({});
}

void Schedulers::sendPlayerTrackOnAir(const std::string& name)
{
    Ondaline& streamer = *inputs_.engine;
    showOnPicture(streamer, name, inputs_.settings.nowPlaying);
    print("Ondaline: Now Playing updated (local player) — " + name);
    // Listeners of an Icecast stream see each song, not only the first.
    if (streamer.streamMode() == StreamMode::icecast) streamer.updateIcecastMetadata(name);
}

}  // namespace ondaline::app
