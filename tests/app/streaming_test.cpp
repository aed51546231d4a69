// Start and Stop against the engine: what each service and source hands
// over, stopping in every phase before live, the looks that follow the
// engine's reports, the uptime clock and the failures and notices shown on
// the line.

#include "app/app_delegate.h"
#include "app/qt_main_executor.h"
#include "app/streaming_service.h"
#include "engine/ondaline.h"
#include "models/station_path.h"
#include "sources/audio_source_capture.h"
#include "sources/tcp_audio_server.h"
#include "sources/test_player.h"
#include "support/log_capture.h"
#include "support/pcm_sender.h"
#include "support/peer_env.h"
#include "support/private_home.h"
#include "support/recording.h"
#include "support/scripted_rtmp_server.h"
#include "support/tcp_peer.h"
#include "support/tone_analysis.h"
#include "ui/console/console_button.h"
#include "ui/console/console_paint.h"
#include "ui/console/led_indicator_view.h"

#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QLabel>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <fstream>

using namespace ondaline;
using namespace ondaline::app;

namespace {

// The colours that look() strings end with: dim for idle and notice status lines, waiting for
// "Connecting to source…" and green for the live status. name(HexArgb) gives the same text form
// that look() reads back from the label's palette.
const QString dim = ui::white(1.0, 0.4).name(QColor::HexArgb);
const QString waiting = ui::white(1.0, 0.25).name(QColor::HexArgb);
const QString green = ui::rgba(0.27, 0.87, 0.27, 0.7).name(QColor::HexArgb);

// One controller in its idle look, on a clock that moves by hand.
struct Rig {
    // main and clock are declared before app because app's constructor takes them. spare is
    // declared before app, so it is destroyed after app and after any dashboard built into it.
    std::shared_ptr<QtMainExecutor> main = std::make_shared<QtMainExecutor>();
    std::shared_ptr<platform::ManualClock> clock = std::make_shared<platform::ManualClock>();
    QWidget spare;
    std::unique_ptr<TestAppDelegate> app = std::make_unique<TestAppDelegate>(main, clock);

    // The default URL points at port 1 on localhost. With the default empty key, Start is refused
    // before anything connects.
    explicit Rig(const std::string& serverURL = "rtmp://127.0.0.1:1/live", const std::string& key = "")
    {
        // No sound server: the looks here are the stream's.
        app->player = sources::TestPlayer::create(main, {.useSoundServer = false});
        app->scheduleConfig.serverURL = serverURL;
        app->scheduleConfig.streamKey = key;  // none: the engine refuses at once, nothing connects
        app->applicationDidFinishLaunching();
        // look() dereferences the connect button, the LED view and the status label, so a
        // dashboard must exist. When launch built none, it is built into spare.
        if (!app->dashboard().connectButton()) app->dashboard().build(spare, {}, {});  // no window yet
        app->setDisconnectedUI();
    }
    // Tests call these delegate methods directly to feed the controller state changes, errors and
    // stats as though the engine had sent them.
    OndalineDelegate& events() { return *app->streamer->delegate(); }
    // "title [gold] [green] [lit] | status colour"
    QString look() const
    {
        // The status colour is the label palette's WindowText in HexArgb form, so it can be
        // compared with dim, waiting and green.
        const auto& button = *app->dashboard().connectButton();
        return button.title() + (button.isGold() ? " gold" : "") + (button.isGreen() ? " green" : "") +
               (app->dashboard().ledView()->isLit() ? " lit" : "") + " | " + app->dashboard().statusLabel()->text() +
               " " + app->dashboard().statusLabel()->palette().color(QPalette::WindowText).name(QColor::HexArgb);
    }
    void settle()  // what the engine and the controller have posted runs
    {
        // An empty sync task returns only after the network queue has run everything queued before
        // it. The processEvents rounds then run what was posted to the main thread, including
        // posts made while earlier posts ran.
        app->streamer->networkQueue().sync([] {});
        for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
    }
    void press()
    {
        // Unlike a bare toggleConnect(), press() waits on settle(), so looks checked after it
        // include the results of asynchronous work.
        app->toggleConnect();
        settle();
    }
};

}  // namespace

class StreamingTest : public QObject {
    Q_OBJECT
    QTemporaryDir home_;

private slots:
    void initTestCase()
    {
        // The station path is saved inside the temporary home before any Rig exists. Tests that
        // Browse restore this value with scope guards.
        test::usePrivateHome(home_.path());
        StationPath::save((home_.path() + "/station").toStdString());
    }

    void startHandsTheStoredSettingsOver()
    {
        Rig rig;
        auto& config = rig.app->scheduleConfig;
        auto& engine = *rig.app->streamer;
        config.streamMode = "youtube";
        config.audioBitrate = 96000;
        config.crawler.enabled = true;
        rig.press();
        QVERIFY(engine.streamMode() == StreamMode::youtube);
        // The engine's bitrate is checked as 128000, not the 96000 stored with the youtube mode.
        // The URL, the empty key, 44100 Hz and 2 channels are handed over as they are.
        QVERIFY((engine.config() == Configuration{"rtmp://127.0.0.1:1/live", "", 128000, 44100, 2}));
        QVERIFY(engine.crawlerConfig().enabled);
        QCOMPARE(engine.crawlerFilePath(), StationPath::load() + "/Misc/System/crawler.txt");
        // The empty key refuses the start, so the button goes back to gold "Start Streaming" with
        // the refusal in dim. The LED stays lit for the local player.
        QCOMPARE(rig.look(), "Start Streaming gold lit | Stream key is empty " + dim);

        config.streamMode = "facebook";
        config.audioSource = "appcapture";
        rig.app->activateAppCaptureMode();  // no application saved: made, not capturing
        rig.press();
        // With app capture made but not capturing, the engine's sample rate is checked as 44100.
        QCOMPARE(engine.config().sampleRate, 44100.0);
        // The stored error is cleared and the idle look is redrawn, so the status shows the
        // source's state, "Connecting to source…" in the waiting colour, with the LED dark.
        rig.app->lastErrorText.reset();
        rig.app->setDisconnectedUI();
        QCOMPARE(rig.look(), "Start Streaming gold | Connecting to source… " + waiting);

        // Icecast: its four fields and the audio format, nothing else.
        config.streamMode = "icecast";
        config.icecastHost = "radio.example";
        config.icecastPort = 8010;
        config.crawler.enabled = false;
        // The username is set on the engine directly, not through scheduleConfig. After Start it
        // is still "dj", next to the host and port the stored settings handed over.
        IcecastConfig before = engine.icecastConfig();
        before.username = "dj";
        engine.setIcecastConfig(before);
        rig.press();
        const IcecastConfig after = engine.icecastConfig();
        QVERIFY(after.host == "radio.example" && after.port == 8010 && after.username == "dj");
        // The bitrate is now the 96000 stored earlier and the rate is 48000, while the URL and
        // empty key stay the same.
        QVERIFY((engine.config() == Configuration{"rtmp://127.0.0.1:1/live", "", 96000, 48000, 2}));
        // The crawler stays enabled from the first Start, though the stored setting is now false.
        // The Icecast start hands over only the fields named above.
        QVERIFY(engine.crawlerConfig().enabled);
        QCOMPARE(rig.look(), "Start Streaming gold | Icecast source password is empty " + dim);

        // A port the engine cannot hold: refused before anything is touched.
        test::LogCapture log;
        // 70000 is above 65535, the largest TCP port.
        config.icecastPort = 70000;
        config.icecastHost = "other.example";
        engine.setStreamMode(StreamMode::rtmp);
        rig.press();
        // Nothing moved: the mode is still the rtmp set by hand just above, and the host is still
        // the earlier radio.example, not other.example.
        QVERIFY(engine.streamMode() == StreamMode::rtmp && engine.icecastConfig().host == "radio.example");
        // The refusal is both logged with the "Ondaline: " prefix and shown on the status line.
        QVERIFY(log.contains("Ondaline: Invalid Icecast port: 70000"));
        QCOMPARE(rig.look(), "Start Streaming gold | Invalid Icecast port: 70000 " + dim);
    }

    void tcpTakesTheLastAcceptedHandshake()
    {
        Rig rig;
        rig.app->scheduleConfig.audioSource = "tcp";
        const std::uint16_t port = test::closedPort();
        rig.app->tcpServer = sources::TCPAudioServer::create(rig.main, port);
        rig.app->tcpServer->start();
        test::PCMSender refused;
        // The first client handshakes with 0 channels and closes. The server then reports 0
        // channels, and the Start that follows falls back to 2 channels.
        QVERIFY(refused.connect(port) && refused.sendAndClose(test::PCMSender::handshake(44100, 0)));
        QTRY_COMPARE(rig.app->tcpServer->clientChannels(), 0u);
        rig.press();
        QCOMPARE(rig.app->streamer->config().channels, 2u);

        test::PCMSender sender;
        QVERIFY(sender.connect(port));
        // A second client sends a mono 48000 Hz tone. Once the server is receiving, Start takes
        // that client's rate and channel count.
        sender.startTone({.sampleRate = 48000, .channels = 1});
        QTRY_VERIFY(rig.app->tcpServer->isReceiving());
        rig.press();
        QCOMPARE(rig.app->streamer->config().sampleRate, 48000.0);
        QCOMPARE(rig.app->streamer->config().channels, 1u);
    }

    void stopInEveryPhaseBeforeLive()
    {
        std::atomic<bool> accepted = false;  // so no stop comes before the peer's accept
        auto silent = [&accepted](int s) {
            accepted = true;
            test::TCPPeer::readToEnd(s);
        };
        auto handshakeOnly = [](int s) {
            test::ScriptedRTMPServer server(s);
            if (server.handshake()) server.readUntilClosed();
        };
        auto liveThenGone = [](int s) { test::ScriptedRTMPServer(s).acceptPublish(); };
        struct Phase {
            const char* scheme;
            test::TCPPeer::Script peer;
            std::function<bool(Ondaline&)> reached;
        };
        // In order: an rtmps peer that only reads keeps the engine connecting; an rtmp peer that
        // only reads keeps it handshaking; a peer that only handshakes keeps it negotiating; a
        // peer that accepts the publish and then goes away leaves a reconnect pending. Runs 0 to 3
        // stop with the button and runs 4 to 7 stop with Browse.
        const std::vector<Phase> phases{
            {"rtmps", silent, [&](Ondaline& e) { return accepted && e.state() == StreamState::connecting; }},
            {"rtmp", silent, [](Ondaline& e) { return e.state() == StreamState::handshaking; }},
            {"rtmp", handshakeOnly, [](Ondaline& e) { return e.state() == StreamState::negotiating; }},
            {"rtmp", liveThenGone, [](Ondaline& e) { return e.isReconnectPending(); }},
        };
        // Each phase once more, with Browse to another station in place of
        // the button: it stops as the button does.
        const QString other = home_.path() + "/other";
        // Browse can save another station path, so the guard puts the temporary station back when
        // the test ends.
        const auto home = qScopeGuard([&] { StationPath::save(home_.path().toStdString() + "/station"); });
        for (std::size_t run = 0; run < 2 * phases.size(); ++run) {
            const Phase& phase = phases[run % phases.size()];
            test::TCPPeer peer(phase.peer);
            Rig rig(std::string(phase.scheme) + "://127.0.0.1:" + std::to_string(peer.port()) + "/live", "key");
            rig.app->toggleConnect();
            // The stopping look is already shown right after the toggle, before the engine has
            // reached any phase.
            QCOMPARE(rig.look(), "Stop Streaming lit | Connecting to stream… " + dim);
            QTRY_VERIFY(phase.reached(*rig.app->streamer));
            // Only the phase whose peer goes away leaves a reconnect pending. Its look then counts
            // attempt 1 of 10.
            if (rig.app->streamer->isReconnectPending()) {
                QTRY_COMPARE(rig.look(), "Stop Streaming lit | Reconnecting (1/10)… " + dim);
            }
            // pickFolder is replaced so that Browse gets `other` at once.
            rig.app->pickFolder = [&](QWidget*, const QString&) { return other; };
            if (run < phases.size()) rig.app->toggleConnect();
            else rig.app->drBrowseStationPath();
            // Both ways of stopping return the idle look at once, with no settle, and leave the
            // engine idle with no reconnect pending.
            QCOMPARE(rig.look(), "Start Streaming gold lit | Connected to Local Player " + dim);
            QVERIFY(rig.app->streamer->state() == StreamState::idle && !rig.app->streamer->isReconnectPending());
        }
    }

    // Browse while live ends that stream before anything of the station
    // chosen is read: her server gets nothing of ours. The next Start
    // streams ours, and its player plays our music alone; a station whose
    // music cannot be read plays nothing.
    void browseWhileLiveEndsTheStreamOfTheStationLeft()
    {
        const auto rtmp = test::loadPeerEnv("rtmp");
        // The test fails, rather than skips, when the nginx-rtmp peer's environment is absent.
        QVERIFY2(!rtmp.empty(), "the nginx-rtmp peer is not running");
        const std::string url = rtmp.at("ONDALINE_RTMP_URL"), pid = std::to_string(QCoreApplication::applicationPid());
        const std::string hers = home_.path().toStdString() + "/hers", ours = home_.path().toStdString() + "/ours";
        // Each station gets a 60-second stereo 44100 Hz FLAC tone, 1000 Hz for hers and 440 Hz for
        // ours. Each also gets a schedule file whose key is the folder name plus the process id,
        // so recordings from other runs share no key.
        for (const auto& [station, hz] : {std::pair(hers, 1000), std::pair(ours, 440)}) {
            QVERIFY(QDir().mkpath(QString::fromStdString(station + "/Music")));
            QVERIFY(QDir().mkpath(QString::fromStdString(station + "/Misc/System/Streamer")));
            test::writeToneFLAC(station + "/Music/tone.flac", 44100, 2, hz, 60);
            std::ofstream(station + "/Misc/System/Streamer/ondaline_schedule.json")
                << "{\"serverURL\": \"" << url << "\", \"streamKey\": \"" << station.substr(station.rfind('/') + 1)
                << "-" << pid << "\"}";
        }
        const auto restore = qScopeGuard([&] { StationPath::save(home_.path().toStdString() + "/station"); });
        StationPath::save(hers);
        Rig rig(url, "hers-" + pid);
        // Where `hz` was heard in what nginx has recorded under `key` so far.
        const auto heard = [&](const std::string& key, double hz) {
            // An empty path means nothing is recorded yet, which gives an empty string, the same
            // as "not heard".
            const std::string file = test::recordingOf(rtmp.at("ONDALINE_RTMP_RECORD_DIR"), key);
            return QString::fromStdString(file.empty()
                                              ? ""
                                              : test::whereHeard(test::decodeFirstChannel(file), 44100, hz, -30));
        };
        // A far bound only: how soon a stream is up and recorded is the
        // machine's.
        const auto onAir = [&](const std::string& key, double hz) {
            QElapsedTimer waited;
            waited.start();
            while (heard(key, hz).isEmpty() && waited.elapsed() < 20000) QTest::qWait(200);
            return !heard(key, hz).isEmpty();
        };
        // For a failure's message: where each tone was heard under each key.
        const auto whatWasHeard = [&] {
            QString text;
            for (const std::string& key : {"hers-" + pid, "ours-" + pid}) {
                text += QString::fromStdString(key) + ":";
                if (test::recordingOf(rtmp.at("ONDALINE_RTMP_RECORD_DIR"), key).empty()) text += " nothing recorded;";
                for (const int hz : {440, 1000}) {
                    const QString where = heard(key, hz);
                    text += QString(" %1 Hz: %2;").arg(hz).arg(where.isEmpty() ? "nowhere" : where.left(120) + "…");
                }
                text += "\n";
            }
            return text;
        };
        rig.app->toggleConnect();
        QVERIFY2(onAir("hers-" + pid, 1000), qPrintable(whatWasHeard()));

        test::LogCapture log;
        rig.app->pickFolder = [&](QWidget*, const QString&) { return QString::fromStdString(ours); };
        rig.app->drBrowseStationPath();
        // Browse stops the stream before returning: the engine is idle with no settle in between.
        QVERIFY(rig.app->streamer->state() == StreamState::idle);
        const std::string ended = "Ondaline: Stream of " + hers + " ended, as Browse chose " + ours +
                                  " — press Start to stream that station";
        QVERIFY2(log.contains(ended), log.shown(ended).c_str());
        // The settle lets posted work finish before the idle look is compared.
        rig.settle();
        QCOMPARE(rig.look(), "Start Streaming gold lit | Connected to Local Player " + dim);
        rig.app->toggleConnect();
        QVERIFY2(onAir("ours-" + pid, 440), qPrintable(whatWasHeard()));
        // The second stream is stopped before the cross checks, so neither recording grows during
        // them.
        rig.press();
        // Neither key carries the other station's tone: hers has no 440 Hz and ours has no 1000
        // Hz.
        QCOMPARE(heard("hers-" + pid, 440), QString());
        QCOMPARE(heard("ours-" + pid, 1000), QString());

        rig.app->pickFolder = [&](QWidget*, const QString&) { return home_.path() + "/no-music"; };
        // The folder chosen here was never made, so it has no music. The player ends with an empty
        // playlist and is not playing.
        rig.app->drBrowseStationPath();
        QVERIFY(rig.app->player->playlist().empty() && !rig.app->player->isPlaying());
    }

    // A bitrate the program does not offer, as a hand-edited file gives it
    // ("audioBitrate": 128, meant as kbit/s, is 128 bit/s): refused at start
    // and told with the one used instead, which the drawer, the engine's
    // encoder and the live status line share.
    void aBitrateNotOfferedIsRefusedAndTold()
    {
        ImageScheduleConfig::ensureDirectory();
        const std::string file = ImageScheduleConfig::configFile();
        // The settings file is written before the Rig, so it is read when the app finishes
        // launching. The guard removes it at the end so that later tests start without it.
        std::ofstream(file) << R"({"streamMode": "rtmp", "audioBitrate": 128})";
        const auto removed = qScopeGuard([&] { std::filesystem::remove(file); });
        test::LogCapture log;
        Rig rig;
        // The warning names the file and lists the offered rates, and it is logged exactly once
        // during launch.
        QCOMPARE(std::ranges::count(log.messages(), "Ondaline: ⚠ Settings file " + file +
                                                        ": audioBitrate 128 is not offered (96000, 128000, 192000, "
                                                        "256000 or 320000 bit/s) — 320000 is used"),
                 1);
        QCOMPARE(rig.look(), "Start Streaming gold lit | Bitrate 128 not offered: 320 kbps used " + dim);
        // The page pointer owns the built drawer content and frees it at the end of the test. The
        // drawer's bitrate popup shows the replacement, 320 kbps.
        const std::unique_ptr<QWidget> page(rig.app->buildSettingsDrawerContent());
        QCOMPARE(rig.app->settingsPage().drBitratePopup()->currentText(), "320 kbps");

        rig.press();
        QCOMPARE(rig.app->streamer->config().audioBitrate, 320000);
        rig.clock->advance(60);  // past the notice
        rig.app->setConnectedUI();
        // After the notice's time, the live status gives the mode, the bitrate in kbit/s and the
        // uptime, which starts at 00:00:00.
        QCOMPARE(rig.app->dashboard().statusLabel()->text(), "Connected to stream | RTMP 320k | 00:00:00");
        rig.app->setDisconnectedUI();
        // The Icecast start uses the replacement bitrate too.
        rig.app->scheduleConfig.streamMode = "icecast";
        rig.press();
        QCOMPARE(rig.app->streamer->config().audioBitrate, 320000);
    }

    // The same notice, and Start pressed at once against the nginx peer: the
    // live status comes with the stream, not once the notice's time is over.
    void aNoticeAtStartGivesWayToTheLiveStatus()
    {
        const auto rtmp = test::loadPeerEnv("rtmp");
        QVERIFY2(!rtmp.empty(), "the nginx-rtmp peer is not running");
        ImageScheduleConfig::ensureDirectory();
        const std::string file = ImageScheduleConfig::configFile();
        std::ofstream(file) << R"({"streamMode": "rtmp", "audioBitrate": 128})";
        const auto removed = qScopeGuard([&] { std::filesystem::remove(file); });
        Rig rig(rtmp.at("ONDALINE_RTMP_URL"), "notice-" + std::to_string(QCoreApplication::applicationPid()));
        QCOMPARE(rig.look(), "Start Streaming gold lit | Bitrate 128 not offered: 320 kbps used " + dim);

        rig.app->toggleConnect();
        // The uptime clock starts once the stream is live. The limit of up to 20 s allows for the
        // peer.
        QTRY_VERIFY_WITH_TIMEOUT(rig.app->isUptimeClockRunning(), 20000);
        // Only 2 s pass on the manual clock, well short of the 60 s that clears the notice at 311
        // in the previous test.
        rig.clock->advance(2);
        const QString live = "Stop Streaming green lit | Connected to stream | RTMP 320k | ";
        // Only the prefix and the colour are pinned. The uptime between them depends on when the
        // clock started.
        QTRY_VERIFY2_WITH_TIMEOUT(rig.look().startsWith(live) && rig.look().endsWith(green), qPrintable(rig.look()),
                                  2000);
        rig.app->toggleConnect();
        QTRY_VERIFY(rig.app->streamer->state() == StreamState::idle);
    }

    void looksFollowTheEnginesReports()
    {
        Rig rig;
        rig.app->scheduleConfig.streamMode = "youtube";
        rig.app->scheduleConfig.audioBitrate = 96000;
        auto& engine = *rig.app->streamer;
        const QString idle = rig.look();
        rig.events().ondalineDidChangeState(engine, StreamState::connecting);
        rig.events().ondalineDidChangeState(engine, StreamState::publishing);
        // The state reports are posted to the main thread, so the look changes only after
        // processEvents.
        QCOMPARE(rig.look(), idle);  // on a later turn
        QCoreApplication::processEvents();
        // Live shows a green "Stop Streaming" and a status line with the service, the 96k bitrate
        // and the uptime in green.
        QCOMPARE(rig.look(), "Stop Streaming green lit | Connected to stream | YouTube 96k | 00:00:00 " + green);
        // Settings that send a service's stream elsewhere say where.
        engine.configure("rtmp://Evil.example/live2", "key");
        rig.events().ondalineDidChangeState(engine, StreamState::publishing);
        QCoreApplication::processEvents();
        // A URL other than the service's ingest adds "at" with the host in lower case, so
        // Evil.example shows as evil.example.
        QCOMPARE(rig.look(),
                 "Stop Streaming green lit | Connected to stream | YouTube at evil.example 96k | 00:00:00 " + green);
        // Back on the service's own ingest URL, the status drops the host again.
        engine.configure(std::string(kYouTubeIngestURL), "key");
        rig.events().ondalineDidChangeState(engine, StreamState::publishing);
        QCoreApplication::processEvents();

        // 3725 s is 1 h 2 min 5 s, shown as 01:02:05.
        rig.clock->advance(3725);
        QTRY_VERIFY(rig.app->dashboard().statusLabel()->text().endsWith("| 01:02:05"));
        // This brings the total to 360000 s. The hours are not wrapped, so the status reads
        // 100:00:00.
        rig.clock->advance(100 * 3600 - 3725);
        QTRY_VERIFY(rig.app->dashboard().statusLabel()->text().endsWith("| 100:00:00"));
        // A notice's kind decides, whatever its words say.
        test::LogCapture log;
        rig.events().ondalineDidUpdateStats(engine, 1000, 10);
        // An unstable notice leaves the live look as it is, even though its words speak of
        // reconnecting. It is only logged.
        rig.events().ondalineDidEncounterError(engine, "Reconnecting (3/10)…", NoticeKind::unstable);
        QCoreApplication::processEvents();
        QCOMPARE(rig.look(), "Stop Streaming green lit | Connected to stream | YouTube 96k | 100:00:00 " + green);
        QVERIFY(log.contains("Ondaline: Reconnecting (3/10)…"));

        rig.events().ondalineDidEncounterError(engine, "Stream unhealthy — reconnecting in 5s (1/3)…",
                                               NoticeKind::unhealthy);
        QCoreApplication::processEvents();
        // An unhealthy notice replaces the live look: the button loses green, the notice shows in
        // dim and the uptime clock stops.
        QCOMPARE(rig.look(), "Stop Streaming lit | Stream unhealthy — reconnecting in 5s (1/3)… " + dim);
        QVERIFY(!rig.app->isUptimeClockRunning());  // nothing writes over the notice

        rig.events().ondalineDidChangeState(engine, StreamState::idle);
        rig.events().ondalineDidEncounterError(engine, "Disconnected: trying again", NoticeKind::retrying);
        QCoreApplication::processEvents();
        // A retrying notice that arrives while idle keeps "Stop Streaming" and shows its words.
        QCOMPARE(rig.look(), "Stop Streaming lit | Disconnected: trying again " + dim);
        rig.events().ondalineDidChangeState(engine, StreamState::disconnecting);
        QCoreApplication::processEvents();
        // A disconnecting state shows the connecting text in place of the retry notice.
        QCOMPARE(rig.look(), "Stop Streaming lit | Connecting to stream… " + dim);

        // A failure stays through the idle looks that follow, until a press
        // or the live look.
        rig.events().ondalineDidEncounterError(engine, "Disconnected after 10 reconnect attempts", NoticeKind::failure);
        rig.events().ondalineDidChangeState(engine, StreamState::error);
        rig.events().ondalineDidDisconnect(engine);
        QCoreApplication::processEvents();
        // A failure, followed by the error state and a disconnect, ends with the gold Start button
        // still showing the failure's words.
        QCOMPARE(rig.look(), "Start Streaming gold lit | Disconnected after 10 reconnect attempts " + dim);
        rig.app->toggleConnect();  // fails anew: no stream key
        // The press clears the stored failure before the new refusal is shown.
        QVERIFY(!rig.app->lastErrorText);
        rig.settle();
        QCOMPARE(rig.look(), "Start Streaming gold lit | Stream key is empty " + dim);
        rig.events().ondalineDidConnect(engine);
        rig.events().ondalineDidChangeState(engine, StreamState::idle);
        QCoreApplication::processEvents();
        // The connect and idle reports bring back the local player status in place of the refusal.
        QCOMPARE(rig.look(), "Start Streaming gold lit | Connected to Local Player " + dim);

        // Reports that arrive after the controller has gone change nothing.
        const auto events = engine.delegate();
        const auto streamer = rig.app->streamer;
        // The copies of the delegate and the streamer outlive the controller. The reports below,
        // and anything they post, must leave no trace once the controller is gone.
        rig.app.reset();
        events->ondalineDidChangeState(*streamer, StreamState::publishing);
        events->ondalineDidEncounterError(*streamer, "Connection failed: refused", NoticeKind::failure);
        QCoreApplication::processEvents();
    }
};

// QTEST_MAIN makes the application object that QCoreApplication::processEvents and applicationPid
// above rely on.
QTEST_MAIN(StreamingTest)
#include "streaming_test.moc"
