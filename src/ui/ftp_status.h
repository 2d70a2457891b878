#pragma once
// "File Transfer Status": the small window in which the transfer jobs report what they do, one
// line per event. A page holds at most 14 lines; the fifteenth starts a new page instead of
// scrolling, and an empty line clears it. Closing it only hides it. Main thread only.

#include <QDialog>

#include <memory>
#include <string>

class QPlainTextEdit;

namespace vigilaro {

class FTP_Status : public QDialog {
    Q_OBJECT
public:
    static constexpr int kPageLines = 14;

    explicit FTP_Status(QWidget* parent = nullptr);

    void AddLine(const std::string& text);
    QString Content() const { return content_; }
    int LineCount() const { return lines_; }

private:
    QPlainTextEdit* edit_;
    QString content_;
    int lines_ = 0;
};

// The program's one status window, created on the first show of a run.
class TransferStatusWindow {
public:
    // Creates the window when needed, shows it and clears it.
    void ShowForRun();
    void Hide();
    // Dropped while the window was never created.
    void AddStatusLine(const std::string& text);
    FTP_Status* Window() const { return window_.get(); }

private:
    std::unique_ptr<FTP_Status> window_;
};

}  // namespace vigilaro
