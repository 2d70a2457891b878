#pragma once
// The Settings sheet: "Startup", "Driver", "Picture Settings", "AVI Recording", the network
// camera page when one is given, and "Help". Each page copies the settings into its controls
// when it is shown and back when it is left (see sheet2). Controls carry the object name
// "control<number>" and an accessible name after their label, so tests and screen readers find
// them. The pages edit the copy of the settings they are given; what they do to the cameras goes
// through SettingsSheetActions (none given: no drivers and no camera). Main thread only.

#include <QColor>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ui/sheet2.h"
#include "ui/sheet_fields.h"

class QCheckBox;
class QComboBox;
class QLineEdit;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QLabel;

namespace vigilaro {

struct Settings;
class CodecChooser;
class CStaticLink;
class SettingsSheetActions;

// The product name and version the Help page shows.
inline constexpr const char* kProductVersion = "Vigilaro 7.2";

// The manual F1 and the Help page open: VIGILARO_MANUAL when set, else the installed README,
// else the one in the source tree; empty when there is none.
QString ManualAddress();

class page_prop : public SheetPage {
    Q_OBJECT
public:
    explicit page_prop(Settings& settings, QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

private:
    struct Box {
        QCheckBox* box;
        bool Settings::*setting;
    };
    Settings& settings_;
    std::vector<Box> boxes_;
};

class page_driver : public SheetPage {
    Q_OBJECT
public:
    explicit page_driver(Settings& settings, SettingsSheetActions* actions = nullptr,
                         QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override {}

private:
    void Activate(QListWidgetItem* item);

    Settings& settings_;
    SettingsSheetActions* actions_;
    QLineEdit* active_;
    QListWidget* found_;
};

// Swatch of a colour setting, drawn row by row as the area of a hidden control.
class ColourSwatch : public QWidget {
    Q_OBJECT
public:
    ColourSwatch(const int32_t& colour, QWidget* parent);
    QSize sizeHint() const override { return {40, 18}; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    const int32_t& colour_;
};

class page_pic : public SheetPage {
    Q_OBJECT
public:
    explicit page_pic(Settings& settings, SettingsSheetActions* actions = nullptr,
                      QWidget* parent = nullptr);
    void OnShown() override;
    void OnLeft() override;

    // The colour dialog: the colour chosen, nullopt when cancelled. Tests replace it.
    std::function<std::optional<QColor>(const QColor& current, const QString& title)> chooseColour;
    // Shows a picture file in the picture viewer, modally. Tests replace it.
    std::function<void(const std::string& path)> viewPicture;

    void OnPreview();

private:
    void ChooseColour(int32_t Settings::*setting, const QString& title);
    void EnableButtons(bool on);

    Settings& settings_;
    SettingsSheetActions* actions_;
    QCheckBox* gif_;
    QCheckBox* jpg_;
    QLineEdit* quality_;
    QCheckBox* removeBmp_;
    QCheckBox* date_;
    QComboBox* dateFormat_;
    QComboBox* datePos_;
    QCheckBox* time_;
    QComboBox* timeFormat_;
    QComboBox* timePos_;
    QCheckBox* text_;
    QComboBox* textPos_;
    QLineEdit* textString_;
    QPushButton* textColour_;
    QPushButton* backColour_;
    QCheckBox* transparent_;
    QCheckBox* numbered_;
    QPushButton* preview_;
    ColourSwatch* textSwatch_;
    ColourSwatch* backSwatch_;
};

class page_avi : public SheetPage {
    Q_OBJECT
public:
    // chooser: the codec dialog; null uses the desktop one.
    explicit page_avi(Settings& settings, SettingsSheetActions* actions = nullptr,
                      CodecChooser* chooser = nullptr, QWidget* parent = nullptr);
    ~page_avi() override;
    void OnShown() override;
    void OnLeft() override;

private:
    void ChooseCodec();

    Settings& settings_;
    SettingsSheetActions* actions_;
    std::unique_ptr<CodecChooser> ownChooser_;
    CodecChooser* chooser_;
    QCheckBox* audio_;
    QLineEdit* fps_;
    QCheckBox* numbered_;
    QLineEdit* duplicate_;
    QPushButton* codec_;
};

class page_help : public SheetPage {
    Q_OBJECT
public:
    explicit page_help(QWidget* parent = nullptr);
    void OnShown() override;

    CStaticLink* ManualLink() const { return manual_; }

private:
    QLabel* version_;
    CStaticLink* manual_;
};

// Adds the pages to a sheet captioned "Settings". ipcamPage, when given, becomes the "IP-Cam"
// tab between "AVI Recording" and "Help", eventsPage the "Events" tab and webPage the "Web
// view" tab before "Help"; the sheet owns every page.
void AddSettingsPages(sheet2& sheet, Settings& settings, SettingsSheetActions* actions = nullptr,
                      SheetPage* ipcamPage = nullptr, SheetPage* eventsPage = nullptr,
                      SheetPage* webPage = nullptr);

// Builds the Settings sheet on settings (the caller's copy) and runs it modally; the dialog's
// result (QDialog::Accepted or Rejected). Pages left before a Cancel keep their stored values
// either way, so the caller applies the copy, the camera state and the network camera list
// whatever the result.
int RunSettingsSheet(QWidget* parent, Settings& settings, SettingsSheetActions* actions,
                     SheetPage* ipcamPage = nullptr, SheetPage* eventsPage = nullptr,
                     SheetPage* webPage = nullptr);

}  // namespace vigilaro
