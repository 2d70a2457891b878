#include "ui/sheet2.h"

#include <QDialogButtonBox>
#include <QKeyEvent>
#include <QListWidget>
#include <QPushButton>
#include <QTabBar>
#include <QTabWidget>
#include <QVBoxLayout>

namespace vigilaro {

SheetPage::SheetPage(const QString& title, QWidget* parent) : QWidget(parent), title_(title) {
    setAccessibleName(title);
}

sheet2::sheet2(const QString& caption, QWidget* parent) : QDialog(parent) {
    setWindowTitle(caption);
    setAccessibleName(caption);
    setModal(true);
    tabs_ = new QTabWidget(this);
    tabs_->setAccessibleName(caption + " pages");
    auto* buttons = new QDialogButtonBox(this);
    ok_ = buttons->addButton(QStringLiteral("OK"), QDialogButtonBox::AcceptRole);
    cancel_ = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    ok_->setAccessibleName(QStringLiteral("OK"));
    cancel_->setAccessibleName(QStringLiteral("Cancel"));
    // Enter is handled by keyPressEvent alone: no button is the default.
    ok_->setAutoDefault(false);
    cancel_->setAutoDefault(false);
    connect(buttons, &QDialogButtonBox::accepted, this, &sheet2::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &sheet2::reject);
    connect(tabs_, &QTabWidget::currentChanged, this, &sheet2::TabChanged);
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    layout->addWidget(buttons);
}

void sheet2::AddPage(SheetPage* page) {
    pages_.push_back(page);
    // Adding the first tab makes it current; the sheet shows it when the sheet is shown.
    const QSignalBlocker block(tabs_);
    tabs_->addTab(page, page->Title());
    if (list_ != nullptr) {
        list_->addItem(page->Title());
        FitTheList();
    }
}

// Shortened or scrolled tabs hide pages. The titles are listed beside the pages instead, all
// in view, and choosing one changes the tab as a click on it would, so the page protocol
// (store on leave, load on show) holds.
void sheet2::ListPagesBeside() {
    if (list_ != nullptr) {
        return;
    }
    list_ = new QListWidget(this);
    list_->setObjectName(QStringLiteral("pageList"));
    list_->setAccessibleName(windowTitle() + QStringLiteral(" pages"));
    for (int i = 0; i < tabs_->count(); ++i) {
        list_->addItem(tabs_->tabText(i));
    }
    list_->setCurrentRow(tabs_->currentIndex());
    list_->setSpacing(3);
    list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    FitTheList();
    tabs_->tabBar()->hide();
    tabs_->setDocumentMode(true);
    connect(list_, &QListWidget::currentRowChanged, tabs_, &QTabWidget::setCurrentIndex);
    connect(tabs_, &QTabWidget::currentChanged, list_,
            [this](int index) { list_->setCurrentRow(index); });
    auto* layout = qobject_cast<QBoxLayout*>(this->layout());
    const int at = layout->indexOf(tabs_);
    layout->removeWidget(tabs_);
    auto* row = new QHBoxLayout;
    row->addWidget(list_);
    row->addWidget(tabs_, 1);
    layout->insertLayout(at, row);
}

void sheet2::FitTheList() {
    list_->setFixedWidth(list_->sizeHintForColumn(0) + 2 * list_->frameWidth() + 16);
}

int sheet2::PageCount() const {
    return static_cast<int>(pages_.size());
}

SheetPage* sheet2::Page(int index) const {
    return index >= 0 && index < PageCount() ? pages_[static_cast<size_t>(index)] : nullptr;
}

SheetPage* sheet2::ActivePage() const {
    return Page(active_);
}

void sheet2::SetActivePage(int index) {
    if (Page(index) == nullptr)
        return;
    if (active_ < 0) {
        const QSignalBlocker block(tabs_);
        tabs_->setCurrentIndex(index);
        if (list_ != nullptr) {
            const QSignalBlocker blockList(list_);
            list_->setCurrentRow(index);
        }
        return;
    }
    tabs_->setCurrentIndex(index);
}

void sheet2::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    if (active_ < 0 && !pages_.empty()) {
        active_ = tabs_->currentIndex();
        if (SheetPage* page = ActivePage())
            page->OnShown();
    }
}

void sheet2::TabChanged(int index) {
    if (index == active_)
        return;
    if (SheetPage* left = ActivePage())
        left->OnLeft();
    active_ = index;
    if (SheetPage* shown = ActivePage())
        shown->OnShown();
}

void sheet2::accept() {
    if (SheetPage* page = ActivePage())
        page->OnLeft();
    QDialog::accept();
}

void sheet2::keyPressEvent(QKeyEvent* event) {
    const bool enter = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
    if (enter && event->modifiers() == Qt::NoModifier) {
        // Enter on OK closes the sheet; on any other button (Cancel, a page's "Preview") it
        // presses that button, as it does in every dialog; anywhere else it is swallowed and
        // the sheet stays open.
        QWidget* focus = focusWidget();
        if (focus == ok_) {
            accept();
        } else if (auto* button = qobject_cast<QPushButton*>(focus);
                   button != nullptr && button->isEnabled()) {
            button->click();
        }
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}

void OffWhileRunning(QPushButton* button, QWidget* page, std::function<void()> run) {
    QObject::connect(button, &QPushButton::clicked, page, [button, run = std::move(run)] {
        button->setEnabled(false);
        run();
        button->setEnabled(true);
    });
}

}  // namespace vigilaro
