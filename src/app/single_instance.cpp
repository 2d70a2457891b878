#include "app/single_instance.h"

#include <QLocalSocket>

#include "base/log.h"

namespace vigilaro {

namespace {

constexpr int kAnswerWaitMs = 3000;
constexpr const char* kShow = "show\n";
constexpr const char* kShown = "shown\n";
constexpr const char* kNoWindow = "no window\n";

}  // namespace

SingleInstance::SingleInstance(const QString& lockPath) : lock_(lockPath) {
    socketPath_ = lockPath;
    if (socketPath_.endsWith(".lock")) {
        socketPath_.chop(5);
    }
    socketPath_ += ".socket";
    // A copy that crashed leaves its lock behind; a lock whose process is gone is free.
    lock_.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

bool SingleInstance::Acquire() {
    if (!lock_.tryLock(0)) {
        return false;
    }
    // We hold the lock, so a socket file left there is a crashed copy's.
    QLocalServer::removeServer(socketPath_);
    server_ = std::make_unique<QLocalServer>();
    server_->setSocketOptions(QLocalServer::UserAccessOption);
    if (!server_->listen(socketPath_)) {
        LogWarning(LogCategory::App, "a second start cannot reach this copy: " +
                                         server_->errorString().toStdString());
        server_.reset();
        return true;
    }
    connect(server_.get(), &QLocalServer::newConnection, this, [this] {
        while (QLocalSocket* client = server_->nextPendingConnection()) {
            connect(client, &QLocalSocket::disconnected, client, &QObject::deleteLater);
            connect(client, &QLocalSocket::readyRead, this, [this, client] {
                if (!client->canReadLine()) {
                    return;
                }
                // Only one request exists; anything else (a stray writer) gets no window.
                const bool shown = client->readLine(64) == kShow && showWindow_ && showWindow_();
                client->write(shown ? kShown : kNoWindow);
                client->disconnectFromServer();
            });
        }
    });
    return true;
}

bool SingleInstance::AskToShow() const {
    QLocalSocket socket;
    socket.connectToServer(socketPath_);
    if (!socket.waitForConnected(kAnswerWaitMs)) {
        return false;
    }
    socket.write(kShow);
    if (!socket.waitForBytesWritten(kAnswerWaitMs)) {
        return false;
    }
    while (!socket.canReadLine() && socket.waitForReadyRead(kAnswerWaitMs)) {
    }
    return socket.canReadLine() && socket.readLine(64) == kShown;
}

}  // namespace vigilaro
