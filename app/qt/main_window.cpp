/*
 * Builds the application window and moves its stack between the main screen, a result screen and
 * the editor, with dialogs opened on top. The window owns the alert, picker, link and album
 * services and lends them by pointer to the controllers, which ask for new screens through the
 * ScreenHost methods. Drops, pastes and shortcuts are checked against a running pass before they
 * reach the controller. A timer copies controller state onto the widgets, so controllers need not
 * know them. When a result, the editor, an information card or the chooser covers the main screen,
 * the controller gets viewDidDisappear, and viewDidAppear once it is uncovered.
 */
#include "app/qt/main_window.hpp"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QShortcut>
#include <QUrl>

#include "imaging/codec.hpp"
#include "platform/main_queue.hpp"

namespace lumora {

namespace fs = std::filesystem;

// ---- WindowAlbum -----------------------------------------------------------------------------

fs::path WindowAlbum::folder() const {
    // An empty value stands for the default folder; openPreferences removes the key rather than
    // storing the default path.
    const std::string chosen = settings_.stringForKey(kAlbumFolderSetting);
    return chosen.empty() ? FolderPhotoLibrary::defaultFolder() : fs::path(chosen);
}

// Builds a library for the one call from the current folder and the settings, so no library object
// outlives a change of folder. saveToAlbum works the same way.
AuthorizationStatus WindowAlbum::authorizationStatus() const {
    return FolderPhotoLibrary(folder(), settings_).authorizationStatus();
}

void WindowAlbum::requestAuthorization(AuthorizationHandler handler) {
    // The question gets copies of the parent and the folder, so it names the very folder this
    // library was built on.
    QWidget* parent = parent_;
    const fs::path dir = folder();
    FolderPhotoLibrary library(dir, settings_, [parent, dir] {
        // QMessageBox::question runs its own event loop and returns once answered, so consent
        // comes back as a plain bool. An answer other than Yes, such as closing the box, counts as
        // a refusal.
        return QMessageBox::question(
                   parent, QStringLiteral("Save photos"),
                   QStringLiteral("%1\n\nLumora will save your results in %2. Allow it?")
                       .arg(QString::fromStdString(photoLibraryUsageDescription()),
                            QString::fromStdString(dir.string()))) == QMessageBox::Yes;
    });
    library.requestAuthorization(std::move(handler));
}

// The optional string from saveToAlbum is dropped here, so a caller that needs the outcome has to
// use saveToAlbum itself.
void WindowAlbum::writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                          const std::string& extension) {
    (void)saveToAlbum(encoded, extension);
}

std::optional<std::string> WindowAlbum::saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                                    const std::string& extension) {
    return FolderPhotoLibrary(folder(), settings_).saveToAlbum(encoded, extension);
}

// ---- MainWindow ------------------------------------------------------------------------------

namespace {

// Gathers the services for the main screen and, under `result`, for the result screens. The
// pointers are borrowed: what they point to must outlive the controller that receives them. The
// requestReview and dismiss callbacks need the window itself and are added by the constructor.
MainScreenServices mainServices(const WindowOptions& o, AlertPresenter& alerts, PhotoPicker& picker,
                                ScreenHost& host, PhotoLibrary& album, UrlOpener& opener) {
    if (!o.settings || !o.session) throw std::invalid_argument("the window needs settings and a session");
    MainScreenServices s;
    s.remote = o.remote;
    s.session = o.session;
    s.alerts = &alerts;
    s.picker = &picker;
    s.host = &host;
    s.result.library = &album;
    s.result.alerts = &alerts;
    s.result.opener = &opener;
    s.result.settings = o.settings;
    s.result.links = o.links;
    return s;
}

}  // namespace

// alerts_, picker_, opener_ and album_ are declared before controller_, so they are built before
// it and destroyed after it. The raw pointers handed to the controller rely on that order.
MainWindow::MainWindow(WindowOptions options, QWidget* parent)
    : QMainWindow(parent),
      options_(std::move(options)),
      alerts_(this),
      picker_(this),
      opener_([this] { openPreferences(); }),
      album_(*options_.settings, this) {
    setWindowTitle(QStringLiteral("Lumora"));
    setWindowIcon(QIcon(QString::fromStdString((appResourceDir() / "icon" / "lumora-256.png").string())));
    setMinimumSize(420, 520);
    MainScreenServices services = mainServices(options_, alerts_, picker_, *this, album_, opener_);
    // A request for a review opens the website link here; the editor gets the same callback.
    services.result.requestReview = [this] { opener_.openURL(options_.links.website); };
    services.result.dismiss = [this] { dismissResult(); };
    controller_ = std::make_unique<ViewController>(std::move(services));
    // Just the stored text "1" turns full resolution on. The preferences dialog writes "1" or "0"
    // and tells the controller at once, so no restart is needed.
    controller_->setFullResolution(options_.settings->stringForKey(kFullResolutionSetting) == "1");
    info_ = std::make_unique<InfoViewController>(&opener_, options_.links.terms);

    stack_ = new QStackedWidget(this);
    mainScreen_ = new MainScreenWidget(*controller_, stack_);
    stack_->addWidget(mainScreen_);
    setCentralWidget(stack_);

    // The chooser counts as a screen over the main one. The editor shares this picker, so when the
    // chooser goes, the main screen wakes up only if neither a result nor the editor still covers
    // it.
    picker_.setCoverHandler([this](bool covered) {
        if (covered) controller_->viewDidDisappear();
        else if (!result_ && !editor_) controller_->viewDidAppear();
    });
    EffectGrid* grid = mainScreen_->grid();
    connect(grid, &EffectGrid::chosen, this, [this](int row) {
        // A click during a pass is ignored, so the grid cannot start a second one.
        if (controller_->passRunning()) return;
        controller_->didSelectItem(row);
    });
    connect(grid, &EffectGrid::infoRequested, this, [this](int row) {
        controller_->openInfo(mainScreen_->grid()->cells()[static_cast<std::size_t>(row)]->cell);
    });
    connect(grid, &EffectGrid::photoDropped, this, &MainWindow::takeInFile);
    connect(grid, &EffectGrid::imageDropped, this, &MainWindow::takeInImage);
    connect(grid, &EffectGrid::pasteRequested, this, &MainWindow::pasteInto);
    connect(mainScreen_->aboutButton(), &QPushButton::clicked, this, &MainWindow::openInfoScreen);

    auto* open = new QShortcut(QKeySequence::Open, this);
    // What Open does depends on the screen in front. The editor handles it itself, a result screen
    // or a running pass swallows it, and the main screen first asks for the effect, because
    // didSelectItem needs a row.
    connect(open, &QShortcut::activated, this, [this] {
        if (editor_) {
            editor_->openPhoto();
            return;
        }
        if (result_ || controller_->passRunning()) return;
        chooseEffectMenu(QStringLiteral("Open a photo for…"), [this](int row) { controller_->didSelectItem(row); });
    });
    auto* paste = new QShortcut(QKeySequence::Paste, this);
    connect(paste, &QShortcut::activated, this, [this] {
        if (result_ || editor_ || controller_->passRunning()) return;
        chooseEffectMenu(QStringLiteral("Paste the photo into…"), [this](int row) { pasteInto(row); });
    });
    auto* quit = new QShortcut(QKeySequence::Quit, this);
    // Closing the window rather than ending the application sends the request through closeEvent,
    // which asks about an unsaved result.
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    auto* prefs = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma), this);
    connect(prefs, &QShortcut::activated, this, &MainWindow::openPreferences);

    controller_->viewDidLoad();
    controller_->viewDidAppear();
    connect(&syncTimer_, &QTimer::timeout, this, &MainWindow::sync);
    // 30 ms means about 33 calls a second, so sync() has to stay cheap when nothing has changed.
    // The main and result screens compare with what they last showed before they build a new
    // pixmap.
    syncTimer_.start(30);
    resize(1000, 760);
}

MainWindow::~MainWindow() {
    syncTimer_.stop();
}

void MainWindow::sync() {
    mainScreen_->sync();
    if (result_) result_->sync();
    if (editor_) editor_->sync();
}

// Puts a result screen in front, replacing one that is still there. deleteLater keeps the old
// widget alive until control is back in the event loop, since this call may have begun in one of
// its own handlers.
void MainWindow::presentResult(std::shared_ptr<FinalResultViewController> screen) {
    if (result_) {
        stack_->removeWidget(result_);
        result_->deleteLater();
    }
    controller_->viewDidDisappear();
    mainScreen_->sync();  // the overlay's state as the pass left it, before the screen is covered
    result_ = new ResultScreenWidget(std::move(screen), [this] { closeResult(); }, stack_);
    stack_->addWidget(result_);
    stack_->setCurrentWidget(result_);
    result_->setFocus();
    // The widget's constructor has already run viewDidLoad, so the controller sees load before
    // appear. The animations come last: playAnimations plays the records present at that moment
    // and then clears them.
    result_->controller().viewDidAppear();
    result_->sync();
    result_->playAnimations();
}

// Leaves at once if nothing is unsaved, otherwise on the Discard button. Both ways go through the
// controller's closePanel; the widget itself is taken down by dismissResult, which the controller
// was given as its dismiss callback.
void MainWindow::closeResult() {
    if (!result_) return;
    if (!result_->controller().hasUnsavedResult()) {
        result_->controller().closePanel();
        return;
    }
    // present() returns before the user answers, and the screen may be gone by then. The QPointer
    // turns null when the widget is deleted, which the Discard handler checks.
    QPointer<ResultScreenWidget> screen = result_;
    alerts_.present(Alert{"Discard the result?",
                          "The restored photo has not been saved.",
                          Alert::Style::Alert,
                          {AlertAction{"Cancel", AlertAction::Style::Cancel, {}},
                           AlertAction{"Discard", AlertAction::Style::Destructive, [screen] {
                                           if (screen) screen->controller().closePanel();
                                       }}}});
}

void MainWindow::dismissResult() {
    if (!result_) return;
    ResultScreenWidget* gone = result_;
    // Cleared before the main screen is shown again, so that code testing result_ no longer sees a
    // screen in the way. The main screen becomes current before the old page is removed, so the
    // stack does not have to pick a successor itself.
    result_ = nullptr;
    mainScreen_->sync();
    stack_->setCurrentWidget(mainScreen_);
    stack_->removeWidget(gone);
    gone->deleteLater();
    controller_->viewDidAppear();
}

void MainWindow::presentInfoCard(const FloatingViewController& card) {
    controller_->viewDidDisappear();
    auto* dialog = new InfoCardDialog(card, this);
    // open() returns at once, so the main screen is woken by `finished`, which QDialog emits for
    // the Close button and for Escape alike.
    connect(dialog, &QDialog::finished, this, [this] { controller_->viewDidAppear(); });
    dialog->open();
}

void MainWindow::presentEditor(const Image& picked) {
    // A request while an editor is open is dropped, and the open editor keeps its photo.
    if (editor_) return;
    controller_->viewDidDisappear();
    mainScreen_->sync();
    EditorWindowServices services;
    services.model = editorModel_;
    services.picker = &picker_;
    services.album = &album_;
    services.alerts = &alerts_;
    services.settings = options_.settings;
    services.dismiss = [this] { dismissEditor(); };
    // The dialog does not block, so the editor is told through `closed` when it has gone. An empty
    // function is allowed.
    services.presentInfo = [this](std::function<void()> closed) {
        auto* dialog = new InfoDialog(*info_, this);
        connect(dialog, &QDialog::finished, this, [closed] {
            if (closed) closed();
        });
        dialog->open();
    };
    services.requestReview = [this] { opener_.openURL(options_.links.website); };
    editor_ = new EditorWindow(std::move(services), stack_);
    stack_->addWidget(editor_);
    stack_->setCurrentWidget(editor_);
    editor_->appear(picked);
}

void MainWindow::dismissEditor() {
    if (!editor_) return;
    EditorWindow* gone = editor_;
    // Same order as in dismissResult: forget the pointer, switch the page, remove it, then delete
    // it later, because the call can come from the editor's own handlers.
    editor_ = nullptr;
    stack_->setCurrentWidget(mainScreen_);
    stack_->removeWidget(gone);
    gone->deleteLater();
    controller_->viewDidAppear();
}

void MainWindow::openInfoScreen() {
    auto* dialog = new InfoDialog(*info_, this);
    dialog->open();
}

// Runs modally on a dialog that lives on the stack, so its fields can be read after exec()
// returns. Nothing is stored before OK; Cancel leaves both the settings and the controller as they
// were. The link opener's openSettingsPage leads here too.
void MainWindow::openPreferences() {
    QDialog dialog(this);
    dialog.setObjectName(QStringLiteral("preferences"));
    dialog.setWindowTitle(QStringLiteral("Preferences"));
    auto* form = new QFormLayout(&dialog);
    auto* folder = new QLineEdit(QString::fromStdString(album_.folder().string()), &dialog);
    auto* browse = new QPushButton(QStringLiteral("Browse…"), &dialog);
    connect(browse, &QPushButton::clicked, &dialog, [&dialog, folder] {
        const QString d = QFileDialog::getExistingDirectory(&dialog, QStringLiteral("Album folder"), folder->text());
        // A cancelled folder chooser returns an empty string, and the text already in the field
        // stays.
        if (!d.isEmpty()) folder->setText(d);
    });
    auto* row = new QHBoxLayout;
    row->addWidget(folder, 1);
    row->addWidget(browse);
    form->addRow(QStringLiteral("Album folder:"), row);
    auto* allow = new QCheckBox(QStringLiteral("Allow Lumora to save photos in the album"), &dialog);
    allow->setChecked(album_.authorizationStatus() == AuthorizationStatus::Authorized);
    form->addRow(allow);
    auto* full = new QCheckBox(QStringLiteral("Full resolution for Dehaze Photo and Remove Background"), &dialog);
    full->setObjectName(QStringLiteral("fullResolution"));
    full->setToolTip(QStringLiteral("Work at the photo's own size instead of 2048 pixels on the longer side "
                                    "(slower, uses more memory). The other effects keep their sizes."));
    full->setChecked(options_.settings->stringForKey(kFullResolutionSetting) == "1");
    form->addRow(full);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    form->addRow(buttons);
    if (dialog.exec() != QDialog::Accepted) return;
    SettingsStore& settings = *options_.settings;
    const QString chosen = folder->text().trimmed();
    // Blank text and the default path both remove the key, so the album follows defaultFolder()
    // instead of a stored copy of it. The paths are compared as text, so another spelling of the
    // same folder is stored as a choice of its own.
    if (chosen.isEmpty() || fs::path(chosen.toStdString()) == FolderPhotoLibrary::defaultFolder())
        settings.remove(kAlbumFolderSetting);
    else
        settings.setValue(kAlbumFolderSetting, chosen.toStdString());
    settings.setValue(kFullResolutionSetting, full->isChecked() ? "1" : "0");
    // The controller holds its own flag, first set in the constructor, so storing the setting
    // alone would not reach it before the next start.
    controller_->setFullResolution(full->isChecked());
    settings.setValue(kAlbumAuthorizationSetting,
                      std::to_string(static_cast<int>(allow->isChecked() ? AuthorizationStatus::Authorized
                                                                         : AuthorizationStatus::Denied)));
}

void MainWindow::intakeFailed(const std::string& message) {
    // The title matters: QtAlertPresenter shows its warning icon for alerts titled exactly
    // "Error".
    alerts_.present(Alert{"Error", "The photo could not be opened.\n" + message, Alert::Style::Alert,
                          {AlertAction{"Ok", AlertAction::Style::Default, {}}}});
}

void MainWindow::takeInFile(int row, const QString& path) {
    if (controller_->passRunning() || result_ || editor_) return;
    Image original;
    try {
        // The file is read before the controller is touched, so an unreadable one ends in an alert
        // and leaves the main screen as it was.
        original = readImageFile(path.toStdString());
    } catch (const std::exception& e) {
        intakeFailed(e.what());
        return;
    }
    controller_->viewDidDisappear();
    controller_->takeInForEffect(row, original);
}

void MainWindow::takeInImage(int row, const QImage& image) {
    if (controller_->passRunning() || result_ || editor_) return;
    // The clipboard hands back a null image when it holds no picture, so an empty paste ends here.
    if (image.isNull()) {
        intakeFailed("the clipboard holds no image");
        return;
    }
    Image original;
    try {
        // RGB32 carries no alpha channel, so a pasted or dropped image goes on as opaque.
        original = fromQImage(image.convertToFormat(QImage::Format_RGB32));
    } catch (const std::exception& e) {
        intakeFailed(e.what());
        return;
    }
    controller_->takeInForEffect(row, original);
}

// A local file wins over image data, so the photo is read from disk and not from a picture that
// may accompany it on the clipboard. Just the first URL counts: of three copied files, two are
// ignored. A web address is not a local file and falls through to the image.
void MainWindow::pasteInto(int row) {
    const QMimeData* m = QApplication::clipboard()->mimeData();
    if (m && m->hasUrls() && !m->urls().isEmpty() && m->urls().first().isLocalFile()) {
        takeInFile(row, m->urls().first().toLocalFile());
        return;
    }
    takeInImage(row, QApplication::clipboard()->image());
}

// Lists the effects in row order and calls `then` with the chosen row; closing the menu without a
// choice calls nothing. The row also indexes fxTitles, which must hold at least numberOfItems()
// entries.
void MainWindow::chooseEffectMenu(const QString& title, std::function<void(int)> then) {
    QMenu menu(this);
    menu.addSection(title);
    for (int i = 0; i < controller_->numberOfItems(); ++i)
        menu.addAction(QString::fromStdString(controller_->lists().fxTitles[static_cast<std::size_t>(i)]),
                       this, [then, i] { then(i); });
    menu.exec(mapToGlobal(rect().center()));
}

void MainWindow::closeEvent(QCloseEvent* e) {
    const bool unsaved = (result_ && result_->controller().hasUnsavedResult()) ||
                         (editor_ && editor_->hasUnsavedResult());
    // The alert cannot be waited for here, so the close is refused and requested again later.
    // Discard calls close(), whose new event finds closingConfirmed_ set and passes; Cancel clears
    // the flag, so the next attempt asks again.
    if (unsaved && !closingConfirmed_) {
        e->ignore();
        closingConfirmed_ = true;
        QPointer<MainWindow> self = this;
        alerts_.present(Alert{"Discard the result?",
                              "The restored photo has not been saved.",
                              Alert::Style::Alert,
                              {AlertAction{"Cancel", AlertAction::Style::Cancel,
                                           [self] {
                                               if (self) self->closingConfirmed_ = false;
                                           }},
                               AlertAction{"Discard", AlertAction::Style::Destructive, [self] {
                                               if (self) self->close();
                                           }}}});
        return;
    }
    controller_->viewDidDisappear();
    e->accept();
}

}  // namespace lumora
