/*
 * Shows the transfer status lines in a read-only text box and rebuilds the whole text from
 * content_ on each AddLine. TransferStatusWindow owns the single FTP_Status, creates it lazily,
 * and forwards lines only once it exists.
 */
#include "ui/ftp_status.h"

#include <QPlainTextEdit>
#include <QVBoxLayout>

namespace vigilaro {

FTP_Status::FTP_Status(QWidget* parent) : QDialog(parent), edit_(new QPlainTextEdit(this)) {
    setWindowTitle("File Transfer Status");
    setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    edit_->setReadOnly(true);
    edit_->setObjectName("statusText");
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(7, 0, 0, 0);
    layout->addWidget(edit_);
    // 327 x 125 dialog units of an 8-point font.
    resize(490, 203);
}

void FTP_Status::AddLine(const std::string& text) {
    if (text.empty()) {
        content_.clear();
        lines_ = 0;
    } else {
        // With kPageLines at 14, the fifteenth line brings lines_ to 15, clears the page and
        // becomes its first line.
        if (++lines_ == kPageLines + 1) {
            content_.clear();
            lines_ = 1;
        }
        content_ += QString::fromStdString(text) + "\r\n";
    }
    edit_->setPlainText(content_);
}

void TransferStatusWindow::ShowForRun() {
    if (!window_) {
        window_ = std::make_unique<FTP_Status>();
    }
    window_->showNormal();
    // The empty line clears whatever the previous run left in the window.
    window_->AddLine("");
}

void TransferStatusWindow::Hide() {
    if (window_) {
        window_->hide();
    }
}

void TransferStatusWindow::AddStatusLine(const std::string& text) {
    if (window_) {
        window_->AddLine(text);
    }
}

}  // namespace vigilaro
