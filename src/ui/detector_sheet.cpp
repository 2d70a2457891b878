/*
 * Assembles the "Adjust Motion Detector" sheet from its ten pages and gives the pages a default
 * file dialog. A page's FileRequest carries its filter in "(*.avi)|*.avi|" form, which QtFilter
 * rewrites into Qt's ";;"-separated form before the platform chooser opens or saves.
 * MakeDetectorSheet fills an empty chooseFile with ChooseFileWithDialog, adds the pages in tab
 * order and ties the General page's camera commit to OK. RunDetectorSheet builds that sheet and
 * blocks in exec until it closes.
 */
#include "ui/detector_sheet.h"

#include <QStringList>

#include "ui/detector_sheet_pages.h"
#include "ui/file_chooser.h"
#include "ui/sel_ar.h"
#include "ui/sheet2.h"

namespace vigilaro {

namespace {

// "(*.exe;*.com;*.bat)|*.exe;*.com;*.bat|" becomes "(*.exe *.com *.bat)", the form the Qt
// dialog reads, followed by a choice of every file.
QString QtFilter(const std::string& filter) {
    const QStringList parts = QString::fromStdString(filter).split('|', Qt::SkipEmptyParts);
    QStringList filters;
    // Parts are read in pairs of text and patterns; an unpaired last part has no patterns and is
    // dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        QString text = parts[i];
        const QString patterns = QString(parts[i + 1]).replace(';', ' ');
        // A text without parentheses gets the patterns appended, so "Text|*.txt|" becomes "Text
        // (*.txt)".
        if (!text.contains('(')) {
            text += QStringLiteral(" (%1)").arg(patterns);
        }
        // The text's own parenthesised list is also ";"-separated and needs spaces for Qt.
        filters << text.replace(';', ' ');
    }
    // "Programs (*)|*|" already offers every file and gets no second "All files (*)";
    // "(*.avi;*.mp4)|*.avi;*.mp4|" becomes "(*.avi *.mp4);;All files (*)".
    if (!filters.join(QString()).contains(QStringLiteral("(*)"))) {
        filters << QStringLiteral("All files (*)");
    }
    return filters.join(QStringLiteral(";;"));
}

}  // namespace

std::optional<std::string> ChooseFileWithDialog(QWidget* parent, const FileRequest& request) {
    FileChooser& chooser = PlatformFileChooser();
    const QString filter = QtFilter(request.filter);
    // Only a save dialog receives the extension; an open dialog picks an existing file, so it
    // needs none.
    return request.save ? chooser.SaveFileName(parent, request.initial, request.extension,
                                               filter.toStdString())
                        : chooser.OpenFileName(parent, request.initial, filter.toStdString());
}

std::unique_ptr<sheet2> MakeDetectorSheet(QWidget* parent, Settings& settings,
                                          DetectorSheetTools tools,
                                          std::vector<WatchChoice>* cameras) {
    // Tests put in their own chooser; anything else gets the desktop's dialog, and the file-name
    // buttons call chooseFile without checking it.
    if (!tools.chooseFile) {
        tools.chooseFile = ChooseFileWithDialog;
    }
    auto sheet = std::make_unique<sheet2>(QStringLiteral("Adjust Motion Detector"), parent);
    auto* general = new page_bm_general(settings, tools, cameras);
    sheet->AddPage(general);
    // The watch switches are taken only on OK, whichever page was shown last.
    QObject::connect(sheet.get(), &QDialog::accepted, general, &page_bm_general::CommitCameras);
    sheet->AddPage(new page_bm_action(settings));
    sheet->AddPage(new page_bm_interval(settings));
    sheet->AddPage(new page_bm_avi(settings, tools));
    sheet->AddPage(new page_bm_email(settings, tools));
    sheet->AddPage(new page_bm_execute(settings, tools));
    sheet->AddPage(new page_bm_ftp(settings, tools));
    sheet->AddPage(new page_bm_pic(settings, tools));
    sheet->AddPage(new page_bm_protocol(settings, tools));
    sheet->AddPage(new page_bm_sound(settings, tools));
    // Ten page titles do not fit one row of tabs in a sheet of usual width.
    sheet->ListPagesBeside();
    return sheet;
}

int RunDetectorSheet(QWidget* parent, Settings& settings, DetectorSheetTools tools,
                     std::vector<WatchChoice>* cameras) {
    // The sheet is freed when this function returns, after exec has blocked until the user closed
    // it.
    std::unique_ptr<sheet2> sheet = MakeDetectorSheet(parent, settings, std::move(tools), cameras);
    return sheet->exec();
}

}  // namespace vigilaro
