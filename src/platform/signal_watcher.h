#pragma once
// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the main thread, so a service manager,
// Ctrl-C or a closed terminal ends the program the way Quit does (settings saved).

#include <QObject>

class QSocketNotifier;

namespace vigilaro {

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void terminationRequested(int signalNumber);

private:
    void OnReadable();
    QSocketNotifier* notifier_ = nullptr;
};

}  // namespace vigilaro
