/*
 * Connects the FileChooser interface to Qt's file dialogs and to CDirDialog for folders. Each
 * dialog runs under a KeepWorkingDirectory guard, so the process working directory is the same
 * after the call as before it. Single-file results come back relative to that directory when they
 * lie inside it; multi-file results are always absolute.
 */
#include "ui/file_chooser.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>

#include "ui/list_dialogs.h"

namespace vigilaro {

namespace {

// The working directory as it was, restored when the scope ends: a dialog may not move it.
class KeepWorkingDirectory {
public:
    KeepWorkingDirectory() : saved_(QDir::currentPath()) {}
    // The destructor restores the saved path on every way out of the scope, including the early
    // nullopt returns.
    ~KeepWorkingDirectory() { QDir::setCurrent(saved_); }
    KeepWorkingDirectory(const KeepWorkingDirectory&) = delete;
    KeepWorkingDirectory& operator=(const KeepWorkingDirectory&) = delete;

private:
    QString saved_;
};

class QtFileChooser : public FileChooser {
    // Shared by the save and open cases. `save` switches both the accept mode and the file mode,
    // so an open dialog accepts only a file that exists.
    static std::optional<std::string> OneFile(QWidget* parent, const std::string& initial,
                                              const std::string& extension,
                                              const std::string& filter, bool save) {
        const KeepWorkingDirectory keep;
        QString filters = QString::fromStdString(filter);
        // A filter such as "Pictures (*.bmp)" becomes "Pictures (*.bmp);;All files (*)". An empty
        // filter becomes just "All files (*)". A filter that already offers "(*)" is left alone.
        if (!filters.contains(QStringLiteral("(*)"))) {
            filters += filters.isEmpty() ? QStringLiteral("All files (*)")
                                         : QStringLiteral(";;All files (*)");
        }
        // A blank name starts the dialog in the working directory with nothing preselected.
        const QString start = QString::fromStdString(initial).trimmed();
        QFileDialog dialog(parent, QString(), start.isEmpty() ? QDir::currentPath() : start,
                           filters);
        dialog.setAcceptMode(save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        dialog.setFileMode(save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        if (!extension.empty()) {
            dialog.setDefaultSuffix(QString::fromStdString(extension));
        }
        if (!start.isEmpty()) {
            dialog.selectFile(start);
        }
        // Cancelling, or accepting with no file selected, gives nullopt.
        if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) {
            return std::nullopt;
        }
        // Inside the working folder the name stays relative, as the settings keep it.
        const QString full = dialog.selectedFiles().first();
        const QString relative = QDir::current().relativeFilePath(full);
        // With the working directory /data, "/data/pics/a.bmp" comes back as "pics/a.bmp".
        // "/other/a.bmp" becomes "../other/a.bmp", which starts with "..", so the full path is
        // returned instead.
        return (relative.startsWith("..") ? full : relative).toStdString();
    }

public:
    std::optional<std::string> SaveFileName(QWidget* parent, const std::string& proposed,
                                            const std::string& extension,
                                            const std::string& filter) override {
        return OneFile(parent, proposed, extension, filter, true);
    }

    std::optional<std::string> OpenFileName(QWidget* parent, const std::string& initial,
                                            const std::string& filter) override {
        return OneFile(parent, initial, {}, filter, false);
    }

    std::vector<std::string> OpenFileNames(QWidget* parent) override {
        const KeepWorkingDirectory keep;
        const QStringList chosen =
            QFileDialog::getOpenFileNames(parent, QString(), QDir::currentPath(), "All files (*)");
        std::vector<std::string> files;
        for (const QString& f : chosen) {
            // Unlike the single-file dialogs, these names are always made absolute.
            files.push_back(QFileInfo(f).absoluteFilePath().toStdString());
        }
        return files;
    }

    std::optional<std::string> FolderName(QWidget* parent, const std::string& initial,
                                          const std::string& title) override {
        const KeepWorkingDirectory keep;
        CDirDialog dialog(initial, QString::fromStdString(title), parent);
        if (dialog.exec() != QDialog::Accepted) {
            return std::nullopt;
        }
        return dialog.Result();
    }
};

}  // namespace

FileChooser& PlatformFileChooser() {
    // One chooser for the whole program, built on the first call.
    static QtFileChooser chooser;
    return chooser;
}

}  // namespace vigilaro
