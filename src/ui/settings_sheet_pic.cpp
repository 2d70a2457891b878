// The "Picture Settings" page: conversions of a taken picture and the text written into it.

#include <QCheckBox>
#include <QColorDialog>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include <fcntl.h>

#include "base/unique_fd.h"
#include "settings/settings_record.h"
#include "ui/pic_view.h"
#include "ui/settings_sheet.h"
#include "video/settings_sheet_actions.h"

namespace vigilaro {

namespace {

// The limit is applied in three places: as the edit's maximum length, when a stored string is
// shown, and when a string is stored. A longer string from the settings file is cut to 100
// characters.
constexpr int kMaxTextLength = 100;

// Settings hold colours as 0x00BBGGRR.
QColor FromColourRef(int32_t c) {
    // For example, 0x00336699 gives red 0x99, green 0x66 and blue 0x33. The top byte is ignored.
    const auto u = static_cast<uint32_t>(c);
    return QColor(static_cast<int>(u & 0xFF), static_cast<int>((u >> 8) & 0xFF),
                  static_cast<int>((u >> 16) & 0xFF));
}

int32_t ToColourRef(const QColor& c) {
    // This is the inverse of FromColourRef. Red, green and blue each lie between 0 and 255, so
    // they fill separate bytes and the top byte is always 0. For example, (0x99, 0x66, 0x33) gives
    // 0x00336699.
    return static_cast<int32_t>(static_cast<uint32_t>(c.red()) |
                                static_cast<uint32_t>(c.green()) << 8 |
                                static_cast<uint32_t>(c.blue()) << 16);
}

// A drop-down list whose items are kept sorted: the stored code is the sorted index.
QComboBox* SortedList(int id, const QString& name, QStringList items, QWidget* parent) {
    auto* c = new QComboBox(parent);
    c->setObjectName(QStringLiteral("control%1").arg(id));
    c->setAccessibleName(name);
    // After sorting, "dd/mm/yyyy" is code 0 and "12H" is code 0. The positions sort to
    // bottom/center, bottom/left, top/center, top/left, so codes 0 to 3 follow that order.
    items.sort();
    c->addItems(items);
    return c;
}

// A code outside the list (a settings file from elsewhere) shows no item and is kept as it is.
void ShowCode(QComboBox* c, int16_t code) {
    // For example, code 4 with four positions, or any negative code, becomes index -1, and no item
    // is shown.
    c->setCurrentIndex(code >= 0 && code < c->count() ? code : -1);
}

void StoreCode(const QComboBox* c, int16_t& code) {
    // This guard keeps an out-of-range code across a show-and-leave cycle, because index -1 writes
    // nothing.
    if (c->currentIndex() >= 0) {
        code = static_cast<int16_t>(c->currentIndex());
    }
}

QCheckBox* Box(int id, const QString& text, QWidget* parent) {
    auto* b = new QCheckBox(text, parent);
    b->setObjectName(QStringLiteral("control%1").arg(id));
    b->setAccessibleName(text.trimmed());
    return b;
}

QPushButton* Button(int id, const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QStringLiteral("control%1").arg(id));
    b->setAccessibleName(text.trimmed());
    b->setAutoDefault(false);
    // The extra 16 pixels give the button room around its text.
    b->setMinimumWidth(b->sizeHint().width() + 16);
    return b;
}

bool CanOpen(const std::string& path) {
    // This is true only if the file can be opened for reading, so a file that exists but is
    // unreadable gives false.
    return UniqueFd(::open(path.c_str(), O_RDONLY | O_CLOEXEC)).Valid();
}

}  // namespace

ColourSwatch::ColourSwatch(const int32_t& colour, QWidget* parent)
    : QWidget(parent), colour_(colour) {
    setMinimumSize(40, 18);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void ColourSwatch::paintEvent(QPaintEvent*) {
    // Row by row with a one-pixel pen, from the top row to the row above the bottom edge.
    QPainter p(this);
    p.setPen(QPen(FromColourRef(colour_), 1));
    const QRect r = rect();
    // For example, at 40×18 the loop draws 18 lines, each 40 pixels long, from y = 0 to y = 17.
    for (int y = r.top(); y < r.top() + r.height(); ++y) {
        p.drawLine(r.left(), y, r.left() + r.width() - 1, y);
    }
    p.setPen(QPen(palette().color(QPalette::Mid), 1));
    // The rectangle is shrunk by one pixel on the right and bottom so the frame stays inside the
    // widget.
    p.drawRect(r.adjusted(0, 0, -1, -1));
}

page_pic::page_pic(Settings& settings, SettingsSheetActions* actions, QWidget* parent)
    : SheetPage(QStringLiteral("Picture Settings"), parent),
      settings_(settings),
      actions_(actions) {
    chooseColour = [this](const QColor& current, const QString& title) -> std::optional<QColor> {
        const QColor c = QColorDialog::getColor(current, this, title);
        // An invalid colour from the dialog means it was cancelled.
        if (!c.isValid()) {
            return std::nullopt;
        }
        return c;
    };
    viewPicture = [this](const std::string& path) {
        // The viewer is modal and lives on the stack, so the call returns only once the viewer is
        // closed.
        PicView view(path, this);
        view.exec();
    };

    auto* layout = new QVBoxLayout(this);
    gif_ = Box(1124, QStringLiteral("Convert taken BMP picture into GIF"), this);
    layout->addWidget(gif_);
    auto* jpgRow = new QHBoxLayout;
    jpg_ = Box(1125, QStringLiteral("Convert taken BMP picture into JPG"), this);
    quality_ = new QLineEdit(this);
    quality_->setObjectName(QStringLiteral("control1126"));
    quality_->setAccessibleName(QStringLiteral("% Quality"));
    quality_->setMaximumWidth(48);
    jpgRow->addWidget(jpg_);
    jpgRow->addSpacing(12);
    jpgRow->addWidget(quality_);
    jpgRow->addWidget(new QLabel(QStringLiteral("% Quality"), this));
    jpgRow->addStretch(1);
    layout->addLayout(jpgRow);
    removeBmp_ = Box(1127, QStringLiteral("Remove the BMP Picture "), this);
    layout->addWidget(removeBmp_);

    auto* group = new QGroupBox(QStringLiteral("Textoutput into Picture"), this);
    // Row 0 holds the headers. In the rows below, column 0 holds the check box, column 1 the
    // format and column 2 the position. The Text row has no format list.
    auto* grid = new QGridLayout(group);
    const QStringList positions = {QStringLiteral("top/left"), QStringLiteral("top/center"),
                                   QStringLiteral("bottom/left"), QStringLiteral("bottom/center")};
    grid->addWidget(new QLabel(QStringLiteral("Format"), group), 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("Position"), group), 0, 2);
    date_ = Box(1132, QStringLiteral("Date"), group);
    dateFormat_ = SortedList(1135, QStringLiteral("Date format"),
                             {QStringLiteral("mm/dd/yyyy"), QStringLiteral("dd/mm/yyyy")}, group);
    datePos_ = SortedList(1136, QStringLiteral("Date position"), positions, group);
    grid->addWidget(date_, 1, 0);
    grid->addWidget(dateFormat_, 1, 1);
    grid->addWidget(datePos_, 1, 2);
    time_ = Box(1133, QStringLiteral("Time"), group);
    timeFormat_ = SortedList(1134, QStringLiteral("Time format"),
                             {QStringLiteral("24H"), QStringLiteral("12H")}, group);
    timePos_ = SortedList(1138, QStringLiteral("Time position"), positions, group);
    grid->addWidget(time_, 2, 0);
    grid->addWidget(timeFormat_, 2, 1);
    grid->addWidget(timePos_, 2, 2);
    text_ = Box(1137, QStringLiteral("Text"), group);
    textPos_ = SortedList(1139, QStringLiteral("Text position"), positions, group);
    grid->addWidget(text_, 3, 0);
    grid->addWidget(textPos_, 3, 2);
    textString_ = new QLineEdit(group);
    textString_->setObjectName(QStringLiteral("control1140"));
    textString_->setAccessibleName(QStringLiteral("Text"));
    textString_->setMaxLength(kMaxTextLength);
    grid->addWidget(textString_, 4, 0, 1, 3);

    auto* colours = new QHBoxLayout;
    textColour_ = Button(1031, QStringLiteral("Textcolor"), group);
    // The swatches are bound straight to the colour settings, so a chosen colour shows without
    // going through OnShown or OnLeft.
    textSwatch_ = new ColourSwatch(settings_.pic_text_color, group);
    textSwatch_->setObjectName(QStringLiteral("control1143"));
    textSwatch_->setAccessibleName(QStringLiteral("Text colour"));
    backColour_ = Button(2032, QStringLiteral("Backgroundcolor"), group);
    backSwatch_ = new ColourSwatch(settings_.pic_back_color, group);
    backSwatch_->setObjectName(QStringLiteral("control2144"));
    backSwatch_->setAccessibleName(QStringLiteral("Background colour"));
    colours->addWidget(textColour_);
    colours->addWidget(textSwatch_);
    colours->addSpacing(12);
    colours->addWidget(backColour_);
    colours->addWidget(backSwatch_);
    colours->addStretch(1);
    grid->addLayout(colours, 5, 0, 1, 3);
    transparent_ = Box(1157, QStringLiteral("Background transparent"), group);
    grid->addWidget(transparent_, 6, 0, 1, 2);
    preview_ = Button(1142, QStringLiteral("Preview"), group);
    grid->addWidget(preview_, 6, 2, Qt::AlignRight);
    layout->addWidget(group);

    numbered_ =
        Box(1236, QStringLiteral("Add a number to the filename and increment the number"), this);
    layout->addWidget(numbered_);
    auto* line =
        new QLabel(QStringLiteral("each time you press the 'Take a Picture' button"), this);
    line->setContentsMargins(22, 0, 0, 0);
    layout->addWidget(line);
    layout->addStretch(1);

    connect(textColour_, &QPushButton::clicked, this,
            [this] { ChooseColour(&Settings::pic_text_color, QStringLiteral("Textcolor")); });
    connect(backColour_, &QPushButton::clicked, this,
            [this] { ChooseColour(&Settings::pic_back_color, QStringLiteral("Backgroundcolor")); });
    connect(preview_, &QPushButton::clicked, this, &page_pic::OnPreview);
}

void page_pic::OnShown() {
    gif_->setChecked(settings_.pic_convert_gif);
    jpg_->setChecked(settings_.pic_convert_jpg);
    quality_->setText(QString::number(settings_.pic_jpg_quality));
    removeBmp_->setChecked(settings_.pic_remove_bmp);
    date_->setChecked(settings_.pic_date);
    ShowCode(dateFormat_, settings_.pic_date_format);
    ShowCode(datePos_, settings_.pic_date_pos);
    time_->setChecked(settings_.pic_time);
    ShowCode(timeFormat_, settings_.pic_time_format);
    ShowCode(timePos_, settings_.pic_time_pos);
    text_->setChecked(settings_.pic_text);
    ShowCode(textPos_, settings_.pic_text_pos);
    // The cut matches kMaxTextLength, so a longer stored string never reaches the edit in full.
    textString_->setText(QString::fromStdString(settings_.pic_text_string).left(kMaxTextLength));
    transparent_->setChecked(settings_.pic_back_transparent);
    numbered_->setChecked(settings_.pic_numbered);
    // The colours have no controls to fill: the swatches read the settings themselves, so a
    // repaint is all they need.
    textSwatch_->update();
    backSwatch_->update();
}

// The colours are not stored here, because ChooseColour writes them into the settings as soon as
// they are chosen.
void page_pic::OnLeft() {
    settings_.pic_convert_gif = gif_->isChecked();
    settings_.pic_convert_jpg = jpg_->isChecked();
    // The quality is read as a number from 1 to 100 and narrowed to 16 bits for storage.
    settings_.pic_jpg_quality = static_cast<int16_t>(ReadIntegerInRange(quality_->text(), 1, 100));
    settings_.pic_remove_bmp = removeBmp_->isChecked();
    settings_.pic_date = date_->isChecked();
    StoreCode(dateFormat_, settings_.pic_date_format);
    StoreCode(datePos_, settings_.pic_date_pos);
    settings_.pic_time = time_->isChecked();
    StoreCode(timeFormat_, settings_.pic_time_format);
    StoreCode(timePos_, settings_.pic_time_pos);
    settings_.pic_text = text_->isChecked();
    StoreCode(textPos_, settings_.pic_text_pos);
    settings_.pic_text_string = textString_->text().left(kMaxTextLength).toStdString();
    settings_.pic_back_transparent = transparent_->isChecked();
    settings_.pic_numbered = numbered_->isChecked();
}

void page_pic::EnableButtons(bool on) {
    preview_->setEnabled(on);
    textColour_->setEnabled(on);
    backColour_->setEnabled(on);
}

void page_pic::ChooseColour(int32_t Settings::*setting, const QString& title) {
    // The buttons stay disabled while the dialog is open, so no second colour dialog or preview
    // can start.
    EnableButtons(false);
    // The dialog opens on the current colour, and the setting changes only when a colour is
    // returned.
    if (const std::optional<QColor> c = chooseColour(FromColourRef(settings_.*setting), title)) {
        settings_.*setting = ToColourRef(*c);
        // Both swatches are repainted because the member pointer does not say which of them
        // changed.
        textSwatch_->update();
        backSwatch_->update();
    }
    EnableButtons(true);
}

void page_pic::OnPreview() {
    // Only one picture viewer may be open at a time, so a second preview does nothing.
    if (PicView::IsOpen()) {
        return;
    }
    EnableButtons(false);
    // The controls are stored first, so the preview uses what is on the page now. The values stay
    // in the settings even if the sheet is later cancelled.
    OnLeft();
    // file refers to the setting itself, so its value is read after TakePreviewPicture has run.
    const std::string& file = settings_.pic_file_name;
    if (actions_) {
        actions_->TakePreviewPicture(settings_);
    }
    // If no readable picture exists, no viewer opens. Without actions, whatever file is already at
    // that path is shown.
    if (CanOpen(file)) {
        viewPicture(file);
    }
    EnableButtons(true);
}

}  // namespace vigilaro
