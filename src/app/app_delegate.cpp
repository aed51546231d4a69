/*
 * Builds the program's coordinator and the dashboard window. The constructor creates the player,
 * engine and TCP server, then hands the source switcher, the schedulers and the three drawer pages
 * callbacks into this object; those callbacks run later, through this object's own members. It
 * then loads the station's settings and hooks the quit signal. The destructor finishes a due
 * autosave and ends the stream. buildDashboard() makes, centres and shows the window after
 * construction. A source's reports reach the lamp and the status line through showSourceLook(),
 * which gives way to the live status and to a settings notice.
 */
#include "app/app_delegate.h"

#include "app/activity_page.h"
#include "app/appearance_page.h"
#include "app/gold_color.h"
#include "app/help_window.h"

#include "engine/ondaline.h"
#include "engine/ondaline_delegate.h"
#include "models/station_path.h"
#include "sources/audio_source_capture.h"
#include "sources/spectrum_analyzer.h"
#include "sources/tcp_audio_server.h"
#include "sources/test_player.h"
#include "ui/console/keyable_borderless_window.h"
#include "ui/editor/overlay_editor_controller.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QTimer>

#include <unistd.h>

namespace ondaline::app {

// Members start in declaration order, not in this list's order. player, streamer and tcpServer are
// declared before sources_, so sources_ receives built objects. mainExecutor is moved into
// mainExecutor_ only after sources_ and settingsPage_ have used it, because mainExecutor_ is
// declared after them. Reordering the header's declarations would hand those members an empty
// pointer.
TestAppDelegate::TestAppDelegate(std::shared_ptr<platform::MainExecutor> mainExecutor,
                                 std::shared_ptr<const platform::Clock> clock)
    : player(sources::TestPlayer::create(mainExecutor)), streamer(Ondaline::create(mainExecutor)),
      tcpServer(sources::TCPAudioServer::create(mainExecutor, 9170)), helpURL(helpPageURL()),
      helpWithoutWebEngine(::geteuid() == 0),
      sources_(mainExecutor, {player, tcpServer, streamer},
               {.source = [this](bool lampLit, const QString& text,
                                 double alpha) { showSourceLook(lampLit, text, alpha); },
                .statusText = [this](const QString& text) { dashboard_.setStatusText(text); },
                .levels = [this](float left, float right) { showSourceLevels(left, right); },
                .outputDevice = [this](const std::string& uid) { applyAudioOutputDevice(uid); },
                .titleLeft = [this] { schedulers_.sourceDidChange(); }}),
      schedulers_({.settings = scheduleConfig,
                   .engine = streamer,
                   .player = player,
                   .activeSource = [this] { return sources_.active(); },
                   .showNowPlaying = [this](const QString& text) { dashboard_.setNowPlaying(text); }}),
      settingsPage_(std::make_unique<SettingsPage>(
          mainExecutor,
          SettingsPage::Actions{
              .stationNameEntered = [this] { drStationNameEntered(); },
              .audioSourceChosen = [this] { drAudioSourceChanged(); },
              .applicationChosen = [this](const sources::AudioSource& picked) { drAppPickerChanged(picked); },
              .streamModeChosen = [this] { drStreamModeChanged(); },
              .outputDeviceChosen = [this] { drAudioOutputChanged(); },
              .browse = [this] { drBrowseStationPath(); },
              .fieldEdited = [this](QObject* field) { drawerTextFieldDidChange(field); },
              .openAppearance = [this] { openAppearanceDrawer(); },
              .openActivity = [this] { openActivityDrawer(); },
              .savedApplication =
                  [this] {
                      // The saved bundle id and name come from the record when the page asks, not
                      // when it is built, so later edits to the record show up. The process comes
                      // from the source switcher at that same moment.
                      return sources::ApplicationChoice{scheduleConfig.appCaptureBundleID,
                                                        scheduleConfig.appCaptureName, sources_.appCaptureProcess()};
                  },
              .savedApplicationOffered = [this] { return isSavedApplicationOffered(); }})),
      mainExecutor_(std::move(mainExecutor)),
      clock_(clock ? std::move(clock) : std::make_shared<platform::SystemClock>()),
      appearancePage_(std::make_unique<AppearancePage>(AppearancePage::Actions{
          .backToSettings = [this] { backToSettingsDrawer(); },
          .editOverlayLayout = [this] { openOverlayEditor(editor::EditorTab::nowPlaying); },
          .editSchedule = [this] { openOverlayEditor(editor::EditorTab::images); },
          .fontChosen = [this] { drNPFontChosen(); },
      })),
      activityPage_(std::make_unique<ActivityPage>([this] { backToSettingsDrawer(); },
                                                   [this] { return activeDrawer_ == DrawerPage::activity; }))
{
    // The loaded record replaces the default-constructed scheduleConfig that schedulers_ was given
    // above.
    takeStationSettings(ImageScheduleConfig::loadReporting());
    // Every way of quitting (the menu, its keys, the last window closed, a
    // signal) ends the event loop, and this runs first.
    if (QCoreApplication* application = QCoreApplication::instance())
        connect(application, &QCoreApplication::aboutToQuit, this, [this] { saveBeforeQuit(); });
}

TestAppDelegate::~TestAppDelegate()
{
    // An autosave still due when the program quits keeps what the page shows.
    if (pendingAutoSave_ && pendingAutoSave_->isActive()) {
        // The open page is read first, so edits typed since the last autosave are part of what is
        // written.
        readOpenDrawer();
        saveSettings();
    }
    // Quitting while live ends the stream in order rather than dropping the
    // connection; nothing is reported any more.
    streamer->setDelegate({});
    streamer->disconnect();
    tcpServer->stop();
}

void TestAppDelegate::buildDashboard()
{
    window = std::make_unique<ui::KeyableBorderlessWindow>(Qt::FramelessWindowHint);
    window->resize(static_cast<int>(dashW), static_cast<int>(dashH));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QPoint centre = screen->availableGeometry().center();
        // The top-left corner is the screen's centre minus half the window's size. For an 800×600
        // window on a screen centred at (960, 540), it lands at (560, 240). With no primary
        // screen, the window keeps the position Qt gives it.
        window->move(centre - QPoint(static_cast<int>(dashW) / 2, static_cast<int>(dashH) / 2));
    }

    // The content widget is a child of the window, which owns and deletes it.
    auto* content = new QWidget(window.get());
    content->setGeometry(0, 0, static_cast<int>(dashW), static_cast<int>(dashH));
    dashboard_.build(*content,
                     {.connect = [this] { toggleConnect(); },
                      .settings = [this] { toggleSettingsDrawer(); },
                      .help = [this] { openOndalineHelp(); }},
                     scheduleConfig.stationName);
    // The drawer shell is built after the dashboard's views, since it is hidden beyond the edge of
    // the window they fill.
    buildDrawerShell();

    window->show();
    window->activateWindow();
}

void TestAppDelegate::updateStationNameLabel() { dashboard_.setStationName(scheduleConfig.stationName); }

void TestAppDelegate::showSourceLook(bool lampLit, const QString& text, double alpha)
{
    // While live the lamp and the line are the stream's; the line says what
    // is amiss with the source.
    if (isUptimeClockRunning()) {
        showLiveStatus();
        return;
    }
    // The lamp follows the source even while a settings notice holds the line.
    dashboard_.setLampLit(lampLit);
    // Returning here also keeps lastErrorText, so a failure survives until the notice has passed.
    if (isSettingsNoticeShowing()) return;
    lastErrorText.reset();  // the source's newer word replaces a failure shown
    dashboard_.showStatus(text, ui::white(1.0, alpha));
}

std::string TestAppDelegate::musicPath() { return StationPath::musicFolder(); }

QColor TestAppDelegate::goldColor(double alpha) { return app::goldColor(alpha); }

}  // namespace ondaline::app
