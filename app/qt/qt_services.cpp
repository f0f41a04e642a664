/*
 * Puts Qt dialogs and the desktop's link handling behind the application's alert, picker and URL
 * interfaces. Alerts and the file chooser open without blocking the caller, and alerts wait in a
 * queue for their turn. Button handlers and the picked file are passed on through mainQueue(), so
 * they run after the dialog's signal has returned and not inside it. The picker also reports to
 * its cover handler when the chooser opens and goes.
 */
#include "app/qt/qt_services.hpp"

#include <QDesktopServices>
#include <QPushButton>
#include <QUrl>

#include "platform/log.hpp"
#include "platform/main_queue.hpp"

namespace lumora {

void QtAlertPresenter::present(Alert alert) {
    waiting_.push_back(std::move(alert));
    if (!current_) showNext();
}

void QtAlertPresenter::showNext() {
    if (waiting_.empty()) return;
    Alert alert = std::move(waiting_.front());
    waiting_.pop_front();
    auto* box = new QMessageBox(parent_);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->setWindowTitle(QString::fromStdString(alert.title));
    box->setText(QString::fromStdString(alert.title));
    box->setInformativeText(QString::fromStdString(alert.message));
    box->setIcon(alert.title == "Error" ? QMessageBox::Warning : QMessageBox::NoIcon);
    box->setWindowModality(Qt::WindowModal);
    // At the end the box can tell just which button was clicked, so the handlers are looked up by
    // button. The map is shared because it has to live on in the lambda after showNext returns.
    auto handlers = std::make_shared<std::map<QAbstractButton*, std::function<void()>>>();
    for (const AlertAction& a : alert.actions) {
        const auto role = a.style == AlertAction::Style::Cancel        ? QMessageBox::RejectRole
                          : a.style == AlertAction::Style::Destructive ? QMessageBox::DestructiveRole
                                                                       : QMessageBox::AcceptRole;
        QPushButton* b = box->addButton(QString::fromStdString(a.title), role);
        (*handlers)[b] = a.handler;
    }
    // This button has no entry in the map, so an alert without actions simply closes.
    if (alert.actions.empty()) box->addButton(QMessageBox::Ok);
    std::weak_ptr<bool> alive = alive_;
    QObject::connect(box, &QMessageBox::finished, box, [this, alive, box, handlers] {
        if (!alive.lock()) return;
        std::function<void()> handler;
        if (auto it = handlers->find(box->clickedButton()); it != handlers->end())
            handler = it->second;
        // The box is deleted some time after it closes, and until then the QPointer would still be
        // set. Clearing it by hand lets the next alert go up.
        current_ = nullptr;
        // The handler may present the next alert itself; it runs after this box is gone.
        mainQueue().async([this, alive, handler] {
            if (!alive.lock()) return;
            if (handler) handler();
            // If the handler or another caller has put up a box meanwhile, the queue waits, and
            // that box's own end carries it on.
            if (!current_) showNext();
        });
    });
    current_ = box;
    box->open();
}

QString QtPhotoPicker::nameFilters() {
    return QStringLiteral(
        "Photos (*.jpg *.jpeg *.JPG *.JPEG *.png *.PNG *.webp *.tif *.tiff *.bmp);;All files (*)");
}

void QtPhotoPicker::present(PickerSource, bool, PickHandler onPick) {
    if (dialog_) dialog_->close();
    auto* dialog = new QFileDialog(parent_, QStringLiteral("Choose a photo"));
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    dialog->setFileMode(QFileDialog::ExistingFile);
    dialog->setNameFilter(nameFilters());
    dialog->setOption(QFileDialog::DontUseNativeDialog, true);
    dialog->setWindowModality(Qt::WindowModal);
    // A chosen file does not report the screen as uncovered; that comes from dismiss(), which the
    // receiver of the pick is expected to call. The path is copied into the queued job, as the
    // dialog may be deleted before it runs.
    QObject::connect(dialog, &QFileDialog::fileSelected, dialog,
                     [onPick](const QString& file) {
                         const std::string path = file.toStdString();
                         mainQueue().async([onPick, path] { onPick(PickedMedia{path}); });
                     });
    QObject::connect(dialog, &QFileDialog::rejected, dialog, [this] {
        // A cancel closes the chooser and tells nobody but the screen under it.
        if (coverChanged_) coverChanged_(false);
    });
    dialog_ = dialog;
    if (coverChanged_) coverChanged_(true);
    dialog->open();
}

// The screen below is told first and the completion is queued, so the completion finds the chooser
// closed and the cover handler already run.
void QtPhotoPicker::dismiss(bool, Job completion) {
    if (dialog_) dialog_->close();
    dialog_ = nullptr;
    if (coverChanged_) coverChanged_(false);
    if (completion) mainQueue().async(std::move(completion));
}

void QtUrlOpener::openURL(const std::string& url) {
    log("Open URL %s", url.c_str());
    QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace lumora
