#pragma once
// The file and folder dialogs behind one replaceable interface: tests give their own, so no
// real dialog opens. Main thread only.

#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace vigilaro {

// The file and folder dialogs the settings windows open. Each one leaves the working directory
// as it found it.
class FileChooser {
public:
    virtual ~FileChooser() = default;
    // A save-file dialog proposing `proposed`; `filter` is Qt filter text ("Pictures (*.bmp)",
    // several separated by ";;"); a choice of all files is added. Nullopt when
    // cancelled. A name inside the working folder comes back relative to it.
    virtual std::optional<std::string> SaveFileName(QWidget* parent, const std::string& proposed,
                                                    const std::string& extension,
                                                    const std::string& filter) = 0;
    // An open-file dialog for one existing file, starting at `initial`; relative inside the
    // working folder as SaveFileName. Nullopt when cancelled.
    virtual std::optional<std::string> OpenFileName(QWidget* /*parent*/,
                                                    const std::string& /*initial*/,
                                                    const std::string& /*filter*/) {
        return std::nullopt;
    }
    // An open-file dialog for existing files, several at once; full paths, empty when cancelled.
    virtual std::vector<std::string> OpenFileNames(QWidget* parent) = 0;
    // The folder chooser; the folder ends with '/'. Nullopt when cancelled.
    virtual std::optional<std::string> FolderName(QWidget* parent, const std::string& initial,
                                                  const std::string& title) = 0;
};

// The desktop's file dialogs and CDirDialog.
FileChooser& PlatformFileChooser();

}  // namespace vigilaro
