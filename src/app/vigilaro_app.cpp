#include "app/vigilaro_app.h"

#include <sys/stat.h>
#include <unistd.h>
#include <QApplication>
#include <QDir>
#include <QLoggingCategory>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "app/single_instance.h"
#include "app/vigilaro_dlg.h"
#include "base/log.h"
#include "platform/qt_audio_input.h"
#include "platform/qt_sound_player.h"
#include "platform/signal_watcher.h"
#include "ui/camera_dialogs.h"
#include "ui/codec_dialog.h"
#include "video/cv_dialog.h"
#include "video/vg_ipcamera.h"

namespace vigilaro {

namespace {

Q_LOGGING_CATEGORY(lcApp, "vigilaro.app")
Q_LOGGING_CATEGORY(lcSettings, "vigilaro.settings")
Q_LOGGING_CATEGORY(lcPicture, "vigilaro.picture")
Q_LOGGING_CATEGORY(lcVideo, "vigilaro.video")
Q_LOGGING_CATEGORY(lcMotion, "vigilaro.motion")
Q_LOGGING_CATEGORY(lcNet, "vigilaro.net")
Q_LOGGING_CATEGORY(lcUi, "vigilaro.ui")

const QLoggingCategory& QtCategory(LogCategory c) {
    switch (c) {
        case LogCategory::App:
            return lcApp();
        case LogCategory::Settings:
            return lcSettings();
        case LogCategory::Picture:
            return lcPicture();
        case LogCategory::Video:
            return lcVideo();
        case LogCategory::Motion:
            return lcMotion();
        case LogCategory::Net:
            return lcNet();
        case LogCategory::Ui:
            return lcUi();
    }
    return lcApp();
}

// The core library's messages go through Qt's categories, so QT_LOGGING_RULES controls them.
void RouteCoreLogToQt() {
    SetLogSink([](LogCategory c, LogLevel level, const std::string& message) {
        const QLoggingCategory& cat = QtCategory(c);
        const QString text = QString::fromStdString(message);
        switch (level) {
            case LogLevel::Debug:
                qCDebug(cat).noquote() << text;
                break;
            case LogLevel::Info:
                qCInfo(cat).noquote() << text;
                break;
            case LogLevel::Warning:
                qCWarning(cat).noquote() << text;
                break;
        }
    });
}

// A per-user private folder for the instance lock: $XDG_RUNTIME_DIR, or a folder in /tmp when
// a service manager or su started us without one. Qt is given the same folder, so it does not
// warn about a missing runtime directory either.
void EnsureRuntimeDir() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return;
    }
    const std::string dir = "/tmp/vigilaro-" + std::to_string(::getuid());
    ::mkdir(dir.c_str(), 0700);
    struct stat st {};
    if (::lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::getuid() &&
        ::chmod(dir.c_str(), 0700) == 0) {
        ::setenv("XDG_RUNTIME_DIR", dir.c_str(), 1);
    }
}

QString InstanceLockPath() {
    if (const char* runtime = std::getenv("XDG_RUNTIME_DIR"); runtime && *runtime) {
        return QString::fromLocal8Bit(runtime) + "/Vigilaro 7.2.lock";
    }
    // Someone else holds /tmp/vigilaro-<uid>: the lock goes into the working folder.
    return QDir::current().filePath(".vigilaro.lock");
}

}  // namespace

int CVigilaroApp::InitInstance(int argc, char** argv, const CommandLine& commandLine) {
    EnsureRuntimeDir();
    if (!std::getenv("VIGILARO_DEBUG")) {
        QLoggingCategory::setFilterRules("vigilaro.*.debug=false");
    }
    QApplication app(argc, argv);
    QApplication::setApplicationName("vigilaro");
    QApplication::setApplicationVersion("7.2");
    QApplication::setQuitOnLastWindowClosed(false);
    RouteCoreLogToQt();

    // One running program per user. A second start says so and ends with an error code; on
    // the desktop it first asks the running copy to bring its window forward.
    SingleInstance instance(InstanceLockPath());
    if (!instance.Acquire()) {
        const bool shown = !commandLine.headless && instance.AskToShow();
        std::fprintf(stderr, "vigilaro: %s is already running for this user%s\n", kProgramTitle,
                     shown ? "; its window was brought forward" : "");
        return 1;
    }

    QtPreviewWindowFactory previewWindows;
    QtCameraDialogs cameraDialogs;
    SetCameraDialogs(&cameraDialogs);
    QtAudioInputProvider audioInputs;
    SetAudioInputProvider(&audioInputs);
    QtSoundPlayer sound;
    SetSoundPlayer(&sound);
    // Without a screen nobody could answer the codec dialog: clips take Motion-JPEG.
    QtCodecChooser ipClipCodec;

    CVigilaroDlg dlg;
    CameraTable& cameras = dlg.Controller().Cameras();
    cameras.SetWindowFactory(&previewWindows);
    if (!commandLine.headless) {
        cameras.SetClipCodecChooser(&ipClipCodec);
    }
    // The camera's dialogs open over the panel they were asked for from.
    cameraDialogs.SetParent(&dlg);
    SignalWatcher stopSignals;
    QObject::connect(&stopSignals, &SignalWatcher::terminationRequested, &dlg,
                     [&dlg](int) { dlg.OnOK(); });
    // The desktop session may end without asking us to quit, or the user may cancel the
    // logout: write the settings now and keep running.
    QObject::connect(&app, &QGuiApplication::commitDataRequest, &dlg,
                     [&dlg] { dlg.WriteSettingsNow(); });

    dlg.OnInitDialog();
    instance.SetShowHandler([&dlg, headless = commandLine.headless] {
        if (headless) {
            LogInfo(LogCategory::App, "another start was turned away; headless, no window to show");
            return false;
        }
        LogInfo(LogCategory::App, "another start asked for the window: brought forward");
        dlg.BringMainWindowForward();
        return true;
    });
    if (commandLine.headless) {
        QObject::connect(&dlg, &CVigilaroDlg::startupCompleted, [] {
            std::printf("Vigilaro 7.2 is running headless in %s. Stop it with Ctrl-C.\n",
                        QDir::currentPath().toLocal8Bit().constData());
            std::fflush(stdout);
        });
    }
    // The window is shown modelessly under the application's event loop: a dialog's own loop
    // would end as soon as the window is hidden (to the tray, or while its flags change).
    // exit, not quit: quit first asks every window to close, and a shown preview window refuses
    // (it only hides), which would cancel the quit.
    QObject::connect(&dlg, &QDialog::finished, &app, [] { QCoreApplication::exit(0); });
    dlg.show();
    app.exec();
    instance.SetShowHandler(nullptr);
    dlg.OnDestroy();
    // The cameras' windows and capture threads end before the application object does.
    cameras.Release();
    SetCameraDialogs(nullptr);
    SetAudioInputProvider(nullptr);
    SetSoundPlayer(nullptr);
    return 0;
}

}  // namespace vigilaro
