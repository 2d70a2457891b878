#pragma once
// One running program per user. The first start holds a lock file in the user's runtime folder
// and listens on a local socket beside it; a later start finds the lock held, asks the running
// copy to bring its window forward (on the desktop) and ends.

#include <QLocalServer>
#include <QLockFile>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

namespace vigilaro {

class SingleInstance : public QObject {
public:
    // lockPath: the lock file; the socket takes the same name with ".socket" for ".lock".
    explicit SingleInstance(const QString& lockPath);
    ~SingleInstance() override;

    // True when this is the only running copy; it then answers later starts.
    bool Acquire();
    // What answers a later start's request: true when a window was brought forward.
    void SetShowHandler(std::function<bool()> showWindow) { showWindow_ = std::move(showWindow); }
    // For a later start: asks the running copy to show its window. True when it did.
    bool AskToShow() const;

private:
    QString socketPath_;
    QLockFile lock_;
    std::unique_ptr<QLocalServer> server_;
    std::function<bool()> showWindow_;
};

}  // namespace vigilaro
