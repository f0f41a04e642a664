// The desktop forms of the platform services the screens use: alerts as message boxes shown
// one at a time, the photo picker as a file chooser, links in the browser.
#pragma once

#include <QFileDialog>
#include <QMessageBox>
#include <QPointer>
#include <deque>
#include <functional>
#include <memory>

#include "platform/alert.hpp"
#include "platform/photo_services.hpp"

namespace lumora {

// Shows alerts as window-modal message boxes without blocking the event loop; an alert
// presented while another is up waits for it.
class QtAlertPresenter : public AlertPresenter {
  public:
    explicit QtAlertPresenter(QWidget* parent) : parent_(parent) {}
    void present(Alert alert) override;
    // The message box on screen, or nullptr.
    QMessageBox* current() const { return current_; }

  private:
    void showNext();

    QWidget* parent_;
    std::deque<Alert> waiting_;
    QPointer<QMessageBox> current_;
    // Work queued after a box closes checks that the presenter still exists.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

// The photo library picker: a file chooser with the formats Lumora reads. `coverChanged` is
// told when the chooser covers the main screen and when it is gone.
class QtPhotoPicker : public PhotoPicker {
  public:
    explicit QtPhotoPicker(QWidget* parent) : parent_(parent) {}
    void setCoverHandler(std::function<void(bool covered)> handler) {
        coverChanged_ = std::move(handler);
    }
    bool isSourceTypeAvailable(PickerSource source) const override {
        return source == PickerSource::PhotoLibrary;
    }
    void present(PickerSource source, bool fullScreen, PickHandler onPick) override;
    void dismiss(bool animated, Job completion) override;
    // The chooser on screen, or nullptr.
    QFileDialog* dialog() const { return dialog_; }
    static QString nameFilters();

  private:
    QWidget* parent_;
    QPointer<QFileDialog> dialog_;
    std::function<void(bool)> coverChanged_;
};

class QtUrlOpener : public UrlOpener {
  public:
    explicit QtUrlOpener(std::function<void()> openPreferences)
        : openPreferences_(std::move(openPreferences)) {}
    void openURL(const std::string& url) override;
    void openSettingsPage() override {
        if (openPreferences_) openPreferences_();
    }

  private:
    std::function<void()> openPreferences_;
};

}  // namespace lumora
