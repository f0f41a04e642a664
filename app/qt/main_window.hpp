// Lumora's window: the main screen, and the screens presented over it (the information card
// and screen, the photo chooser, the result screen, the editor), the preferences, the shortcuts.
#pragma once

#include <QMainWindow>
#include <QPointer>
#include <QStackedWidget>
#include <QTimer>
#include <filesystem>
#include <memory>

#include "app/qt/editor_window.hpp"
#include "app/qt/qt_services.hpp"
#include "app/qt/screens.hpp"
#include "app/view_controller.hpp"
#include "platform/settings.hpp"
#include "platform/url_session.hpp"

namespace lumora {

// Settings keys of the window.
inline constexpr const char* kAlbumFolderSetting = "albumFolder";
// "1": dehaze and background removal work at the photo's own resolution.
inline constexpr const char* kFullResolutionSetting = "fullResolution";

// The album as the preferences say: the folder is read at every save, the one-time consent is
// asked with a dialog.
class WindowAlbum : public PhotoLibrary {
  public:
    WindowAlbum(SettingsStore& settings, QWidget* parent) : settings_(settings), parent_(parent) {}
    std::filesystem::path folder() const;
    AuthorizationStatus authorizationStatus() const override;
    void requestAuthorization(AuthorizationHandler handler) override;
    void writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                 const std::string& extension) override;
    std::optional<std::string> saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                           const std::string& extension) override;

  private:
    SettingsStore& settings_;
    QWidget* parent_;
};

struct WindowOptions {
    RemoteSettings remote;
    AppLinks links;
    SettingsStore* settings = nullptr;  // required
    UrlSession* session = nullptr;      // required
};

class MainWindow : public QMainWindow, public ScreenHost {
    Q_OBJECT
  public:
    explicit MainWindow(WindowOptions options, QWidget* parent = nullptr);
    ~MainWindow() override;

    ViewController& controller() { return *controller_; }
    MainScreenWidget* mainScreen() const { return mainScreen_; }
    ResultScreenWidget* resultScreen() const { return result_; }
    EditorWindow* editor() const { return editor_; }
    QtAlertPresenter& alerts() { return alerts_; }
    QtPhotoPicker& picker() { return picker_; }
    WindowAlbum& album() { return album_; }

    // ScreenHost
    void presentResult(std::shared_ptr<FinalResultViewController> screen) override;
    void presentInfoCard(const FloatingViewController& card) override;
    void presentEditor(const Image& picked) override;

    void openInfoScreen();
    void openPreferences();
    // Asks before an unsaved result goes; `then` runs when it may go.
    void closeResult();
    // Mirrors every controller's outlets onto the widgets (also run by a timer).
    void sync();
    // A photo file or image for the effect at `row` (drop, paste, command line).
    void takeInFile(int row, const QString& path);
    void takeInImage(int row, const QImage& image);
    // The clipboard's photo (an image, or a file copied in a file manager) for `row`.
    void pasteInto(int row);

  protected:
    void closeEvent(QCloseEvent*) override;

  private:
    void dismissResult();
    void dismissEditor();
    void chooseEffectMenu(const QString& title, std::function<void(int)> then);
    void intakeFailed(const std::string& message);

    WindowOptions options_;
    QtAlertPresenter alerts_;
    QtPhotoPicker picker_;
    QtUrlOpener opener_;
    WindowAlbum album_;
    std::unique_ptr<ViewController> controller_;
    std::unique_ptr<InfoViewController> info_;
    QStackedWidget* stack_;
    MainScreenWidget* mainScreen_;
    QPointer<ResultScreenWidget> result_;
    QPointer<EditorWindow> editor_;
    // The editor's state lives as long as the process, across editor windows.
    std::shared_ptr<EditorModel> editorModel_ = std::make_shared<EditorModel>();
    QTimer syncTimer_;
    bool closingConfirmed_ = false;
};

}  // namespace lumora
