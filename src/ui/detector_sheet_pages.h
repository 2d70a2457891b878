#pragma once
// The ten pages of "Adjust Motion Detector". Every control carries the object name "ctl_<id>"
// with its control number and an accessible name, so tests and screen readers find it.
// Main thread only.

#include <QString>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "settings/settings_record.h"
#include "settings/watch_switches.h"
#include "ui/detector_sheet.h"
#include "ui/sheet2.h"
#include "ui/sheet_fields.h"
#include "ui/time_window_controls.h"

class QCheckBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace vigilaro {

// The chosen program's path as the first word of the command line the detector runs: quoted
// when it holds blanks or other characters a command line would split or interpret.
std::string QuoteForCommandLine(const std::string& path);

// A file-name label with its "Select ..." button: the button opens the file dialog with the
// label's name and, on OK, shows the chosen name; the page stores it cut to what the setting
// holds.
class FileNameField {
public:
    FileNameField(SheetPage* page, int labelId, int buttonId, const QString& buttonText,
                  const QString& what, FileRequest request, const DetectorSheetTools& tools,
                  bool quoteForCommandLine = false);
    void Show(const std::string& name);
    // The name shown, cut to the setting's limit.
    std::string Stored(const char* settingName) const;
    QLabel* Label() const { return label_; }
    QPushButton* Button() const { return button_; }

private:
    QLabel* label_;
    QPushButton* button_;
};

class page_bm_general : public SheetPage {
    Q_OBJECT
public:
    page_bm_general(Settings& settings, const DetectorSheetTools& tools,
                    std::vector<WatchChoice>* cameras = nullptr);
    void OnShown() override;
    void OnLeft() override;
    // The sheet was closed with OK: the watch switches as the list shows them replace the
    // caller's.
    void CommitCameras();

private:
    // "Select the Relevant Picture Areas" for the camera chosen in the list.
    void SelectAreas();

    Settings& s_;
    DetectorSheetTools tools_;
    std::vector<WatchChoice>* cameras_;
    std::vector<WatchChoice> edited_;  // the list's copy
    QListWidget* cameraList_ = nullptr;
    QRadioButton* refStart_;
    QRadioButton* refPrevious_;
    QRadioButton* refNoDetect_;
    QRadioButton* untilFirst_;
    QRadioButton* often_;
    QRadioButton* every_;
    QLineEdit* interval_;
    QLineEdit* confirm_;
    QLineEdit* threshold_;
    QLineEdit* pixelDiff_;
    QCheckBox* startWait_;
    QLineEdit* startWaitS_;
    QCheckBox* pause_;
    QLineEdit* pauseS_;
    QCheckBox* resetNumbers_;
    QPushButton* selectAreas_;
};

class page_bm_action : public SheetPage {
    Q_OBJECT
public:
    explicit page_bm_action(Settings& settings);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& s_;
    QCheckBox* checks_[8];
};

class page_bm_interval : public SheetPage {
    Q_OBJECT
public:
    explicit page_bm_interval(Settings& settings);
    void OnShown() override;
    void OnLeft() override;

private:
    TimeWindowControls* window_;
};

// The AVI Recording and Picture Taking pages share their form: a file name, numbering, and
// the highest number.
class NumberedFilePage : public SheetPage {
    Q_OBJECT
public:
    struct Binding {
        const char* fileSetting;
        std::string Settings::*file;
        bool Settings::*numbered;
        bool Settings::*overwrite;
        bool Settings::*maxOn;
        int32_t Settings::*max;
    };
    NumberedFilePage(const QString& title, Settings& settings, Binding binding);
    void OnShown() override;
    void OnLeft() override;

protected:
    Settings& s_;
    Binding b_;
    std::unique_ptr<FileNameField> file_;
    QCheckBox* numbered_ = nullptr;
    QCheckBox* maxOn_ = nullptr;
    QLineEdit* max_ = nullptr;

    void Build(const DetectorSheetTools& tools, int labelId, int buttonId, FileRequest request,
               const QString& numberText, int maxOnId, int maxId);
    void ApplyEnables();
};

class page_bm_avi : public NumberedFilePage {
    Q_OBJECT
public:
    page_bm_avi(Settings& settings, const DetectorSheetTools& tools);
    void OnShown() override;
    void OnLeft() override;

private:
    QLineEdit* length_;
};

class page_bm_pic : public NumberedFilePage {
    Q_OBJECT
public:
    page_bm_pic(Settings& settings, const DetectorSheetTools& tools);
};

class page_bm_email : public SheetPage {
    Q_OBJECT
public:
    page_bm_email(Settings& settings, const DetectorSheetTools& tools);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& s_;
    QCheckBox* takePic_;
    QCheckBox* avi_;
    QLineEdit* aviSeconds_;
    std::unique_ptr<FileNameField> picFile_;
    std::unique_ptr<FileNameField> aviFile_;
};

class page_bm_execute : public SheetPage {
    Q_OBJECT
public:
    page_bm_execute(Settings& settings, const DetectorSheetTools& tools);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& s_;
    std::unique_ptr<FileNameField> program_;
    QRadioButton* once_;
    QRadioButton* each_;
};

class page_bm_ftp : public SheetPage {
    Q_OBJECT
public:
    page_bm_ftp(Settings& settings, const DetectorSheetTools& tools);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& s_;
    QCheckBox* takePic_;
    std::unique_ptr<FileNameField> picFile_;
};

class page_bm_protocol : public SheetPage {
    Q_OBJECT
public:
    page_bm_protocol(Settings& settings, const DetectorSheetTools& tools);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& s_;
    std::unique_ptr<FileNameField> file_;
};

class page_bm_sound : public SheetPage {
    Q_OBJECT
public:
    page_bm_sound(Settings& settings, const DetectorSheetTools& tools);
    void OnShown() override;
    void OnLeft() override;

private:
    Settings& s_;
    QCheckBox* loop_;
    std::unique_ptr<FileNameField> file_;
};

}  // namespace vigilaro
