#pragma once
// The IP-Cam page of the Settings sheet (the camera list, where downloaded pictures are kept)
// and the IP-Cam Settings dialog that edits one camera. The page edits the list in place; the
// program applies it when the sheet closes. Main thread only.

#include <QDialog>

#include <functional>
#include <optional>

#include "ui/sheet2.h"
#include "video/ipcam_list.h"

class QCheckBox;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace vigilaro {

struct Settings;

// Dialog 172: one camera's address, active flag, watch switch, preview size and interval (and a
// stream camera's name, detection address and transport). A password in the address is edited in a
// masked field of its own; the row keeps the whole address.
class ip_set : public QDialog {
    Q_OBJECT
public:
    explicit ip_set(QWidget* parent = nullptr);

    void Load(const IpCamRow& row);
    // Numbers are taken as typed (decimal; what is no number is 0).
    void Store(IpCamRow& row) const;
    // OK takes only an address the camera list can keep (IpCamUrlAccepted); any other is
    // refused with a message and the dialog stays open.
    void accept() override;
    // Shows a message (a message box; tests replace it).
    std::function<void(const QString&)> tell;

    QLineEdit* address;
    QLineEdit* password;
    QCheckBox* activate;
    // Watched by a detector of its own besides the selected camera (vigilaro.toml: [watch] by
    // the name the camera shows, a stream camera's `watch`).
    QCheckBox* watch;
    QRadioButton* originalSize;
    QRadioButton* userSize;
    QLineEdit* width;
    QLineEdit* height;
    QLineEdit* interval;
    // A stream camera (an address FFmpeg reads, such as rtsp://): its name, the second stream
    // for preview and detection, and RTSP over UDP instead of TCP.
    QLineEdit* name;
    QLineEdit* detectAddress;
    QLineEdit* detectPassword;  // masked; kept in the detection address
    QCheckBox* udp;
};

class page_ipcam : public SheetPage {
    Q_OBJECT
public:
    page_ipcam(Settings& settings, IpCamList& list, QWidget* parent = nullptr);

    void OnShown() override;
    void OnLeft() override;

    // How a row is edited (dialog 172 unless replaced): true when the user confirmed.
    using RowEditor = std::function<bool(QWidget* parent, IpCamRow& row)>;
    void SetRowEditor(RowEditor editor) { editRow_ = std::move(editor); }
    // How a folder is chosen (a folder dialog unless replaced); nullopt when cancelled.
    using FolderChooser = std::function<std::optional<QString>(QWidget* parent, const QString&)>;
    void SetFolderChooser(FolderChooser chooser) { chooseFolder_ = std::move(chooser); }

    void OnInsert();
    void OnEdit();
    void OnRemove();
    void OnBrowse();

    QListWidget* list;
    QPushButton* insert;
    QPushButton* edit;
    QPushButton* remove;
    QLineEdit* folder;
    QPushButton* browse;
    QRadioButton* memory;
    QRadioButton* disk;

private:
    void FillList();
    // The list row of the selected line, skipping rows marked "remove"; -1 without selection.
    int SelectedRow() const;

    Settings& settings_;
    IpCamList& cams_;
    RowEditor editRow_;
    FolderChooser chooseFolder_;
    bool editing_ = false;
};

}  // namespace vigilaro
