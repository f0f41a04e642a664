/*
 * Mirrors the state of an `aViewController` onto Qt widgets and turns window input into calls on
 * that controller. User actions go through `act()`, which runs them on the controller and then
 * calls `sync()`. That replays newly recorded animations, lays the widgets out, settles zoom and
 * offset, and copies the state of controls, overlays and status line from the model. `relayout()`
 * places the widgets and `pushLayout()` writes the resulting geometry back into the model, so they
 * run in that order. `tracks_` holds the animated values that the layout code reads.
 */
#include "app/qt/editor_window.hpp"

#include <QButtonGroup>
#include <QGraphicsBlurEffect>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QPainter>
#include <cmath>

#include "editor/brush.hpp"

namespace lumora {

namespace {

constexpr int kBarHeight = 56;
constexpr int kStatusHeight = 26;
constexpr int kPanelHeight = 150;
constexpr int kMenuHeight = 85;
// The menu's top constraint is 93 when open: the strip then sits 4 points below the bar.
constexpr double kMenuOpenConstant = 93;
// Side of the loupe; the controller derives it from the threshold label and the mask button.
constexpr int kLoupeSide = 160;

// Model rectangles use doubles, and `toRect()` rounds to the nearest whole pixel rather than
// cutting off the fraction.
QRect toQRect(const Rect& r) {
    return QRectF(r.x, r.y, r.width, r.height).toRect();
}

// Keyboard shortcuts do not pass through the button widgets, so they test the model here. The
// alpha limit is the one `syncControls()` uses for visibility: a button too faint to be shown
// cannot be triggered by a key either.
bool usable(const Button& b) {
    return b.enabled && !b.hidden && b.alpha > 0.01;
}

}  // namespace

// Saves through the application's album and remembers which result was saved last.
class EditorWindow::TrackingAlbum : public PhotoLibrary {
  public:
    TrackingAlbum(PhotoLibrary* inner, std::function<void()> saved)
        : inner_(inner), saved_(std::move(saved)) {}
    // Without an inner album, access reads as denied, which matches `saveToAlbum()` reporting a
    // failure in that case.
    AuthorizationStatus authorizationStatus() const override {
        return inner_ ? inner_->authorizationStatus() : AuthorizationStatus::Denied;
    }
    void requestAuthorization(AuthorizationHandler handler) override {
        if (inner_) inner_->requestAuthorization(std::move(handler));
    }
    // Goes through `saveToAlbum()` so that this route also reports a successful save to the
    // window; the failure text is dropped because this call has no way to return it.
    void writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                 const std::string& extension) override {
        (void)saveToAlbum(encoded, extension);
    }
    std::optional<std::string> saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                           const std::string& extension) override {
        // An empty optional means success and a string is the reason for the failure. Only success
        // runs `saved_`, so a failed save leaves the result counted as unsaved.
        std::optional<std::string> failure =
            inner_ ? inner_->saveToAlbum(encoded, extension) : std::optional<std::string>("no album");
        if (!failure && saved_) saved_();
        return failure;
    }

  private:
    PhotoLibrary* inner_;
    std::function<void()> saved_;
};

EditorWindow::EditorWindow(EditorWindowServices services, QWidget* parent)
    : QWidget(parent), services_(std::move(services)) {
    setObjectName(QStringLiteral("avc"));
    setFocusPolicy(Qt::StrongFocus);
    // The callback reads `controller_`, which does not exist yet at this point. That works because
    // it runs only on a completed save, after the controller has been built with this album.
    album_ = std::make_unique<TrackingAlbum>(services_.album, [this] {
        savedResult_ = controller_->model().editing.resultImg;
    });
    EditorServices es;
    es.model = services_.model;
    es.picker = services_.picker;
    es.library = album_.get();
    es.alerts = services_.alerts;
    es.settings = services_.settings;
    es.dismissEditor = [this] {
        if (services_.dismiss) services_.dismiss();
    };
    // `completion` runs as soon as the information screen has been requested, not when it closes.
    // The closing callback is the separate lambda below.
    es.presentInfo = [this](std::function<void()> completion) {
        if (!services_.presentInfo) return;
        // The information screen may outlive this window, so its callback holds a `QPointer`,
        // which turns null when the window is destroyed.
        QPointer<EditorWindow> self = this;
        // Coming back from the information screen is an appearance: the set-up runs again.
        services_.presentInfo([self] {
            if (!self) return;
            self->controller_->viewDidAppear();
            self->sync();
        });
        if (completion) completion();
    };
    es.presentPopover = [this](const PopoverRequest& r) { showPopover(r); };
    es.requestReview = [this] {
        if (services_.requestReview) services_.requestReview();
    };
    es.renderView = [this](Rect area) { return renderForLoupe(area); };
    // The controller must exist before the canvas, which takes a reference to it, and before the
    // connections and layout calls below that use it.
    controller_ = std::make_unique<aViewController>(std::move(es));

    canvas_ = new EditorCanvas(*this, *controller_, this);
    widgets_["scrollV"] = canvas_;
    buildTopBar();
    buildMenu();
    buildPanels();
    buildOverlays();
    buildPopover();

    // Steps made with the keyboard have no release event to end the brush preview, so a timer ends
    // it. Each step restarts the timer: steps at 0 and 500 ms end the preview at 1200 ms.
    brushPreviewEnd_.setSingleShot(true);
    brushPreviewEnd_.setInterval(700);
    connect(&brushPreviewEnd_, &QTimer::timeout, this, [this] {
        // The preview may have ended by other means before the timer fires, so the loupe must
        // still be shown, with its grid invisible, before the end is reported.
        if (!controller_->loupeView.hidden && controller_->gridView.alpha <= 0) act([this] {
                controller_->brushChangeEnd();
            });
    });

    for (QWidget* w : {topBar_, menu_, dock_, startPanel_}) w->setAttribute(Qt::WA_StyledBackground);
    // Back to front: the image, its floating controls, the menu behind the bar, the panels,
    // the loupe, the overlays, the input shield.
    for (QWidget* w : {static_cast<QWidget*>(canvas_), widgets_.at("savebtn2"), startPanel_,
                       static_cast<QWidget*>(arrowUp_), static_cast<QWidget*>(arrowUpLabel_), menu_, topBar_,
                       dock_, static_cast<QWidget*>(hideHandle_), static_cast<QWidget*>(loupe_),
                       static_cast<QWidget*>(status_), static_cast<QWidget*>(repairOverlay_),
                       static_cast<QWidget*>(loadOverlay_), shield_})
        w->raise();
    resize(parent ? parent->size() : QSize(1000, 760));
    // The widgets and the model need real geometry before `viewDidLoad()` runs. The second push
    // afterwards puts the window's frames back over whatever the set-up wrote to them.
    relayout();
    pushLayout();
    controller_->viewDidLoad();
    pushLayout();
}

EditorWindow::~EditorWindow() = default;

void EditorWindow::appear(const Image& photo) {
    // The photo is set and the frames are pushed before `viewDidAppear()`, so the controller's
    // set-up works with the new image and the current canvas size. Focus is taken last so that the
    // key handlers receive input.
    controller_->setToEditImg(photo);
    relayout();
    pushLayout();
    controller_->viewDidAppear();
    blurPanel_ = false;
    sync();
    setFocus();
}

void EditorWindow::act(const std::function<void()>& action) {
    // While input is ignored the action is dropped, not queued for later.
    if (ignoring() || !action) return;
    action();
    sync();
}

// ---- layout ------------------------------------------------------------------------------------

int EditorWindow::menuTop() const {
    // Worked through with the bar at 56: an open constant of 93 gives 56 + 0 + 4 = 60. The closed
    // constant of 4 gives 56 - 89 + 4 = -29, and a strip 85 high then ends at 56, exactly the
    // lower edge of the bar.
    const double constant =
        const_cast<AnimationTracks&>(tracks_).value("toolsTopConst.constant", controller_->toolsTopConst.constant);
    // Open (93) the strip hangs 4 points under the bar; closed (4) it hides behind the bar.
    return kBarHeight + static_cast<int>(std::lround(constant - kMenuOpenConstant)) + 4;
}

int EditorWindow::panelTop() const {
    // `value()` is reached through a cast because this query is const. The model's own constant
    // goes along as the settled value, while a track supplies the values in between.
    const double constant =
        const_cast<AnimationTracks&>(tracks_).value("tool01c.constant", controller_->tool01c.constant);
    // A larger constant lifts the dock and a negative one lowers it. In a window 760 high, 0 puts
    // its top at 584, and -150 puts it at 734, level with the status line.
    return height() - kStatusHeight - kPanelHeight - static_cast<int>(std::lround(constant));
}

void EditorWindow::relayout() {
    const int w = width(), h = height();
    topBar_->setGeometry(0, 0, w, kBarHeight);
    const int menuWidth = std::min(w - 24, menu_->sizeHint().width());
    menu_->setGeometry((w - menuWidth) / 2, menuTop(), menuWidth, kMenuHeight);
    const int panelY = panelTop();
    dock_->setGeometry(0, panelY, w, kPanelHeight);
    const int statusTop = h - kStatusHeight;
    // The handle rides on the dock's top edge, but `std::min` stops it at the status line when the
    // dock slides further down. The canvas ends where the handle begins.
    hideHandle_->move((w - hideHandle_->width()) / 2, std::min(panelY, statusTop) - hideHandle_->height());
    const int canvasBottom = std::min(panelY, statusTop) - hideHandle_->height();
    // The floor of 40 keeps the canvas height positive in a very low window, where the bar, dock
    // and handle would otherwise leave nothing or less.
    canvas_->setGeometry(0, kBarHeight, w, std::max(40, canvasBottom - kBarHeight));
    status_->setGeometry(0, statusTop, w, kStatusHeight);
    const QRect cg = canvas_->geometry();
    widgets_["savebtn2"]->move(cg.right() - 52, cg.bottom() - 52);
    startPanel_->adjustSize();
    startPanel_->move(cg.center() - QPoint(startPanel_->width() / 2, startPanel_->height() / 2));
    // The start hint hangs under the tools toggle; the model's frame moves it.
    QWidget* toggle = buttons_.at("showToolSelector");
    // The toggle's position is mapped into window coordinates, so the bar must already have its
    // new geometry from the top of this method.
    const QPoint anchor = toggle->mapTo(this, QPoint(toggle->width() / 2, toggle->height()));
    const double arrowY =
        tracks_.value("arrowUp.frame.y", controller_->arrowUp.frame.y);
    arrowUp_->move(anchor.x() - arrowUp_->width() / 2, anchor.y() + 10 + static_cast<int>(std::lround(arrowY)));
    arrowUpLabel_->move(anchor.x() + arrowUp_->width(), anchor.y() + 18);
    for (QWidget* o : {static_cast<QWidget*>(shield_)}) o->setGeometry(rect());
}

// Reads the canvas geometry that `relayout()` has set, so calling it first would hand the
// controller old sizes. The image views share one frame that fills the canvas at zoom 1.
void EditorWindow::pushLayout() {
    aViewController& c = *controller_;
    const double w = width(), h = height();
    c.view.frame = {0, 0, w, h};
    const QRect cg = canvas_->geometry();
    const double cw = cg.width(), ch = cg.height();
    c.scrollV.frame = {static_cast<double>(cg.x()), static_cast<double>(cg.y()), cw, ch};
    c.tmpV.frame = {0, 0, cw, ch};
    c.scrollV.contentSize = {cw, ch};
    c.mainImgV.frame = {0, 0, cw, ch};
    c.backimg.frame = c.mainImgV.frame;
    c.tmp3.frame.width = cw;
    c.tmp3.frame.height = ch;
    // This is the dock's resting place without the animated constant, so frames in the model do
    // not drift while the dock slides.
    const double dockTop = h - kStatusHeight - kPanelHeight;
    c.tool01.frame = {0, dockTop, w, kPanelHeight};
    // The label's top and the mask button's bottom span the loupe's side: from `dockTop + 14` to
    // `dockTop + 14 + 160 - 40 + 40` is 160 points. Moving either one changes the size derived
    // from them.
    c.labSliderT.frame = {18, dockTop + 14, 120, 24};
    c.maskBtn.frame = {18, dockTop + 14 + kLoupeSide - 40, 120, 40};
    // The loupe's frame is set only while it is hidden; once shown, its place belongs to the
    // controller. `QRect::bottom()` is one less than top plus height, hence the added 1, and the
    // loupe ends 26 points above the canvas's lower edge.
    if (c.loupeView.hidden) {
        const int side = c.loupeSide();
        c.loupeView.frame = {cg.x() + 20.0, cg.bottom() + 1.0 - side - 26, static_cast<double>(side),
                             static_cast<double>(side)};
        c.gridView.frame = {0, 0, static_cast<double>(side), static_cast<double>(side)};
    }
    canvas_->clampOffset();
}

void EditorWindow::resizeEvent(QResizeEvent*) {
    // By the time `sync()` lays out again the canvas geometry no longer differs, so it would skip
    // the push. The explicit `pushLayout()` here is what tells the model about the new size.
    relayout();
    pushLayout();
    sync();
}

void EditorWindow::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), QColor(27, 21, 48));
    QLinearGradient grad(0, 0, width(), 0);
    grad.setColorAt(0, QColor(47, 31, 86));
    grad.setColorAt(1, QColor(34, 52, 120));
    g.fillRect(QRect(0, 0, width(), kBarHeight), grad);
}

// ---- mirroring ---------------------------------------------------------------------------------

void EditorWindow::replayAnimations() {
    // The controller's records form a growing log, and `animationsSeen_` marks how far it has been
    // replayed. A log shorter than the mark has been restarted, so reading begins again at 0.
    const std::vector<AnimationRecord>& records = controller_->animations.records();
    if (records.size() < animationsSeen_) animationsSeen_ = 0;
    std::map<std::string, bool> startedNow;
    for (std::size_t i = animationsSeen_; i < records.size(); ++i) {
        const AnimationRecord& r = records[i];
        std::string key = r.target + "." + r.property;
        double to = r.value;
        // Of the frame animations only the arrow's vertical movement is shown. The key becomes
        // `arrowUp.frame.y`, the same one `relayout()` reads; the two must stay in step.
        if (r.property == "frame") {
            if (r.target != "arrowUp") continue;
            key += ".y";
            to = r.rect.y;
        } else if (r.property == "alpha") {
            if (r.target != "backimg" && r.target != "mainImgV" && r.target != "tmp3") continue;
        } else if (key != "toolsTopConst.constant" && key != "tool01c.constant" &&
                   key != "scrollV.zoomScale") {
            continue;
        }
        const AnimationTracks::Segment seg{to, r.duration, r.delay, r.damping};
        if (startedNow[key]) {
            // Recorded in one turn: the later one runs when the earlier has finished.
            tracks_.queue(key, seg);
            continue;
        }
        // The model already holds the end value when the record is replayed, so the start must
        // come from elsewhere: the canvas for zoom, or the value last shown. With none known, the
        // start equals the end and nothing moves.
        double from = to;
        if (key == "scrollV.zoomScale")
            from = canvas_->zoom();
        else if (r.damping > 0)
            from = to - 20;  // the set-up lifted the arrow just before the spring brings it back
        else if (auto it = shown_.find(key); it != shown_.end())
            from = it->second;
        tracks_.start(key, from, seg);
        startedNow[key] = true;
    }
    // The values shown now are kept as starting points for the next replay. This must follow the
    // loop, which still needs the earlier ones.
    animationsSeen_ = records.size();
    aViewController& c = *controller_;
    shown_["toolsTopConst.constant"] = tracks_.value("toolsTopConst.constant", c.toolsTopConst.constant);
    shown_["tool01c.constant"] = tracks_.value("tool01c.constant", c.tool01c.constant);
    for (const ImageView* v : {&c.backimg, &c.mainImgV, &c.tmp3})
        shown_[v->name + ".alpha"] = tracks_.value(v->name + ".alpha", v->alpha);
}

void EditorWindow::settleAnimations() {
    // Ends the tracks at once, then syncs so that the widgets take their final places.
    tracks_.finishAll();
    sync();
}

// Picks the one panel the dock shows. The order decides when several are visible in the model:
// `tool01` wins over `tool04`, then `tool02`. The blur panel is the fallback when `Tool05` is
// hidden, and `blurPanel_` puts it ahead of a visible `Tool05`.
std::string EditorWindow::dockPanel() const {
    const aViewController& c = *controller_;
    if (!c.tool01.hidden) return "tool01";
    if (!c.tool04.hidden) return "tool04";
    if (!c.tool02.hidden) return "tool02";
    if (blurPanel_ || c.Tool05.hidden) return "blur";
    return "Tool05";
}

void EditorWindow::syncControls() {
    aViewController& c = *controller_;
    const std::map<std::string, const Button*> buttonModels = {
        {"addBtn", &c.addBtn},         {"infoBtn", &c.infoBtn},         {"saveBtn", &c.saveBtn},
        {"popoverBtn", &c.popoverBtn}, {"closepbtn", &c.closepbtn},     {"plusbtn", &c.plusbtn},
        {"btncam", &c.btncam},         {"savebtn2", &c.savebtn2},       {"showToolSelector", &c.showToolSelector},
        {"tool01btn", &c.tool01btn},   {"tool02btn", &c.tool02btn},     {"tool03btn", &c.tool03btn},
        {"tool04btn", &c.tool04btn},   {"tool05Btn", &c.tool05Btn},     {"hideTools", &c.hideTools},
        {"maskBtn", &c.maskBtn},       {"repairBtn", &c.repairBtn},     {"repairBtn2", &c.repairBtn2},
        {"editBtn", &c.editBtn},       {"newmaskbtn", &c.newmaskbtn},   {"undoBtn", &c.undoBtn},
        {"setInitialBtn", &c.setInitialBtn}, {"applytool04btn", &c.applytool04btn},
        {"mirrorLeft", &c.mirrorLeft}, {"mirrorUp", &c.mirrorUp},       {"centerBtn", &c.centerBtn},
        {"repairBtnTool05", &c.repairBtnTool05}};
    for (const auto& [name, model] : buttonModels) {
        // `at()` throws for an unknown name, so each name in the table needs a button registered
        // under the same key by the build methods.
        QPushButton* b = buttons_.at(name);
        b->setVisible(!model->hidden && model->alpha > 0.01);
        b->setEnabled(model->enabled);
    }
    // Must come after the loop, which would otherwise enable the button again from the model on
    // each sync.
    if (services_.picker && !services_.picker->isSourceTypeAvailable(PickerSource::Camera)) {
        buttons_.at("btncam")->setEnabled(false);
        buttons_.at("btncam")->setToolTip(QStringLiteral("No camera on this computer"));
    }
    buttons_.at("showToolSelector")->setText(QStringLiteral("Tools %1").arg(QString::fromStdString(c.showToolSelector.title)));
    // The blur brush's apply and the replicator's commit have no outlets: they follow their tools.
    commit_->setVisible(c.model().editing.placementMode && !c.tmp3.hidden);
    compare_->setEnabled(!c.model().editing.srcImg.empty());

    for (auto& [name, pair] : sliders_) {
        auto [slider, model] = pair;
        // Qt sliders hold integers, so the model's value is multiplied by the slider's own `scale`
        // property: 0.35 with a scale of 100 becomes 35. A slider the user is holding is not moved
        // under the pointer.
        const int scale = slider->property("scale").toInt();
        const int v = static_cast<int>(std::lround(model->value() * scale));
        if (slider->value() != v && !slider->isSliderDown()) slider->setValue(v);
        slider->setVisible(!model->hidden);
        slider->setEnabled(model->enabled);
    }
    for (auto& [name, pair] : segments_) {
        auto [group, model] = pair;
        const int selected = model->selectedIndex();
        if (group->checkedId() != selected) {
            // An exclusive group does not let its checked button be unchecked, so exclusivity is
            // lifted while the states are copied. An index that matches no button id then leaves
            // them all unchecked.
            group->setExclusive(false);
            for (QAbstractButton* b : group->buttons()) b->setChecked(group->id(b) == selected);
            group->setExclusive(true);
        }
        segmentBoxes_.at(name)->setVisible(!model->hidden);
        segmentBoxes_.at(name)->setEnabled(model->enabled);
    }
    const std::map<std::string, const View*> views = {
        {"labSliderT", &c.labSliderT}, {"filterlabel", &c.filterlabel}, {"widthlabel", &c.widthlabel},
        {"tool02titlelabel", &c.tool02titlelabel}, {"tool03title", &c.tool03title},
        {"tool05Lable", &c.tool05Lable}, {"mirrorIcon", &c.mirrorIcon}, {"rotationIcon", &c.rotationIcon},
        {"brushIcon", &c.brushIcon}, {"radiusIcon", &c.radiusIcon}};
    for (const auto& [name, model] : views) {
        auto it = widgets_.find(name);
        if (it == widgets_.end()) {
            // Names without an entry in `widgets_` are looked up as object names, which lets
            // several labels follow one model view.
            for (QLabel* l : findChildren<QLabel*>(QString::fromStdString(name))) l->setVisible(!model->hidden);
            continue;
        }
        it->second->setVisible(!model->hidden);
    }
    startPanel_->setVisible(!c.topViewStart.hidden);
    arrowUp_->setVisible(!c.arrowUp.hidden);
    arrowUpLabel_->setVisible(!c.arrowUpLabel.hidden);
    widgets_.at("topPhotoLabel")->setVisible(!c.topPhotoLabel.hidden);

    const std::string panel = dockPanel();
    // Panels are switched only when the choice changes, so an ordinary sync leaves their
    // visibility alone.
    if (panel != shownPanel_) {
        for (auto& [name, p] : panels_) p->setVisible(name == panel);
        shownPanel_ = panel;
    }

    loupe_->setVisible(!c.loupeView.hidden);
    if (!c.loupeView.hidden) {
        loupe_->setGeometry(toQRect(c.loupeView.frame));
        loupe_->setImage(c.loupeView.image);
        loupe_->raise();
    }
    // The shield is raised after the loupe, so it covers it too. `syncOverlays()` runs later and
    // raises the load and repair overlays above the shield.
    shield_->setVisible(ignoring());
    if (ignoring()) shield_->raise();
}

void EditorWindow::syncOverlays() {
    aViewController& c = *controller_;
    if (c.loadOverlay) {
        const auto& o = *c.loadOverlay;
        loadOverlay_->setGeometry(toQRect(o.frame));
        loadTitle_->setGeometry(toQRect(o.title.frame));
        loadTitle_->setText(QString::fromStdString(o.title.text));
        // The title shrinks to fit the width, down to 8 points.
        QFont f = loadTitle_->font();
        // Each sync starts again from 60 pixels, so the title can grow back after the text gets
        // shorter or the overlay wider.
        int px = 60;
        f.setPixelSize(px);
        // First the wrapped title must fit in three lines of its font. Then its length on a single
        // line may be at most three widths: 900 pixels for a title 300 wide.
        while (px > 8 && QFontMetrics(f).boundingRect(QRect(0, 0, loadTitle_->width(), 10000),
                                                     Qt::TextWordWrap, loadTitle_->text()).height() > 3 * QFontMetrics(f).height()) {
            f.setPixelSize(--px);
        }
        while (px > 8 && QFontMetrics(f).horizontalAdvance(loadTitle_->text()) > loadTitle_->width() * 3) f.setPixelSize(--px);
        loadTitle_->setFont(f);
        loadText_->setGeometry(toQRect(o.loading.frame));
        loadText_->setText(QString::fromStdString(o.loading.text));
        loadSpinner_->move(static_cast<int>(o.indicatorCenter.x) - loadSpinner_->width() / 2,
                           static_cast<int>(o.indicatorCenter.y) - loadSpinner_->height() / 2);
        // `isHidden()` tells the widget's own flag. `isVisible()` would also be false while the
        // window itself is not shown, and so would not say whether `show()` had been called.
        if (loadOverlay_->isHidden()) loadOverlay_->show();
        loadOverlay_->raise();
    } else if (!loadOverlay_->isHidden()) {
        loadOverlay_->hide();
    }

    if (c.maskOverlay) {
        const Rect f = c.maskOverlay->indicatorFrame;
        // The indicator frame is relative to the image, so its centre is first moved into content
        // coordinates and then through the canvas's zoom and offset. The spinner thus stays on its
        // spot in the photo while the view moves.
        const QPointF centre = canvas_->toWidget(
            QPointF(c.mainImgV.frame.x + f.x + f.width / 2, c.mainImgV.frame.y + f.y + f.height / 2));
        Spinner* s = canvas_->maskSpinner();
        s->move(static_cast<int>(centre.x()) - s->width() / 2, static_cast<int>(centre.y()) - s->height() / 2);
        s->show();
    } else {
        canvas_->maskSpinner()->hide();
    }

    const bool repairing = c.repairOverlay.has_value();
    if (repairing) {
        const auto& o = *c.repairOverlay;
        repairOverlay_->setGeometry(toQRect(o.frame));
        repairOverlay_->fill = o.reduceTransparency ? QColor(Qt::black) : QColor(12, 9, 22, 170);
        repairSpinner_->move(toQRect(o.indicatorFrame).center() - QPoint(repairSpinner_->width() / 2, repairSpinner_->height() / 2));
        repairProgress_->setVisible(o.progress.has_value());
        if (o.progress) {
            repairProgress_->setGeometry(toQRect(o.progress->frame));
            repairProgress_->setText(QString::fromStdString(o.progress->text));
        }
        if (repairOverlay_->isHidden()) repairOverlay_->show();
        repairOverlay_->raise();
        repairOverlay_->update();
    } else if (!repairOverlay_->isHidden()) {
        repairOverlay_->hide();
    }
    // The repair overlay blurs the photo under it unless transparency is reduced.
    const bool blur = repairing && !c.repairOverlay->reduceTransparency;
    // The presence of an effect serves as the record of the current state, so the blur is created
    // or removed only on a change. The widget owns its effect, and setting null deletes it.
    if (blur != (canvas_->graphicsEffect() != nullptr)) {
        if (blur) {
            auto* effect = new QGraphicsBlurEffect(canvas_);
            effect->setBlurRadius(18);
            canvas_->setGraphicsEffect(effect);
        } else {
            canvas_->setGraphicsEffect(nullptr);
        }
    }
}

void EditorWindow::syncStatus() {
    const aViewController& c = *controller_;
    const Image& photo = c.model().editing.srcImg;
    QStringList parts;
    parts << QStringLiteral("Zoom %1%").arg(std::lround(canvas_->zoom() * 100));
    if (!photo.empty())
        parts << QStringLiteral("%1 × %2 px").arg(photo.pixelWidth()).arg(photo.pixelHeight());
    // Only one message is shown, in order of precedence: comparing, then working, then zoom mode,
    // and the key hints when none of these holds.
    if (canvas_->comparing())
        parts << QStringLiteral("Showing the photo as it was");
    else if (ignoring())
        parts << QStringLiteral("Working…");
    else if (c.model().editing.zoomMode)
        parts << QStringLiteral("Dragging zooms and pans");
    else
        parts << QStringLiteral("Ctrl+wheel zooms · space-drag pans · [ ] brush size · hold \\ to compare");
    status_->setText(parts.join(QStringLiteral("   ·   ")));
}

void EditorWindow::sync() {
    // Setting widget values below can emit signals that lead back here; the flag makes such nested
    // calls return at once.
    if (syncing_) return;
    syncing_ = true;
    aViewController& c = *controller_;
    // Photos are told apart by the address of their pixel data. The first photo, when
    // `shownPhoto_` is still null, leaves the chosen panel as it is.
    if (c.model().editing.srcImg.bitmap.data != shownPhoto_) {
        // A new photo starts on its repair panel, whatever tool was chosen before.
        if (shownPhoto_) blurPanel_ = false;
        shownPhoto_ = c.model().editing.srcImg.bitmap.data;
    }
    replayAnimations();
    // Animations are replayed first so that the layout uses their current values. The model's
    // frames are rewritten only when the canvas really moved or changed size.
    const QRect before = canvas_->geometry();
    relayout();
    if (canvas_->geometry() != before) pushLayout();

    // The zoom the controller asks for, animated when it was recorded so.
    const double target = c.scrollV.zoomScale();
    const double zoom = tracks_.value("scrollV.zoomScale", target);
    if (std::abs(zoom - canvas_->zoom_) > 1e-9) {
        // Zooming keeps the content at the middle of the canvas in place. With a canvas 1000 wide
        // at zoom 1 and offset 0, the middle is content 500; at zoom 2 the offset becomes 500 * 2
        // - 500 = 500. Clamping may then shift it at the edges.
        const QPointF centre(canvas_->width() / 2.0, canvas_->height() / 2.0);
        const QPointF content = canvas_->toContent(centre);
        canvas_->zoom_ = zoom;
        canvas_->offset_ = content * zoom - centre;
        canvas_->clampOffset();
    }
    // The offset goes back to the model only once the zoom has settled, so the controller never
    // receives a value from the middle of the animation.
    if (!tracks_.running("scrollV.zoomScale"))
        c.scrollV.contentOffset = {canvas_->offset_.x(), canvas_->offset_.y()};

    syncControls();
    syncOverlays();
    syncStatus();
    canvas_->update();
    syncing_ = false;
}

// ---- actions -----------------------------------------------------------------------------------

bool EditorWindow::hasUnsavedResult() const {
    // Works by shared pixels, not by comparing contents: a result counts as saved if it uses the
    // same pixel storage as `savedResult_`, which the album sets after a successful save.
    const EditorState& s = controller_->model().editing;
    if (s.resultImg.empty() || s.resultImg.sharesPixelsWith(savedResult_)) return false;
    // Undone back to the start of the history: nothing new to lose.
    if (s.aOfImgs && s.aOfImgs->size() == 1 && s.resultImg.sharesPixelsWith(s.aOfImgs->front()))
        return false;
    return true;
}

void EditorWindow::requestClose() {
    if (ignoring()) return;
    // With nothing to lose, or no alert service to ask through, the editor closes at once.
    // Otherwise only the Discard answer closes it.
    if (!hasUnsavedResult() || !services_.alerts) {
        controller_->closepanel();
        return;
    }
    // The answer can arrive after the window has gone, so the button's action checks a `QPointer`
    // before using it.
    QPointer<EditorWindow> self = this;
    services_.alerts->present(Alert{"Discard the result?",
                                    "The edited photo has not been saved.",
                                    Alert::Style::Alert,
                                    {AlertAction{"Cancel", AlertAction::Style::Cancel, {}},
                                     AlertAction{"Discard", AlertAction::Style::Destructive, [self] {
                                                     if (self) self->controller().closepanel();
                                                 }}}});
}

void EditorWindow::undo() {
    if (usable(controller_->undoBtn)) act([this] { controller_->undoPress(); });
}

void EditorWindow::save() {
    if (usable(controller_->saveBtn)) act([this] { controller_->exportToCamRoll(); });
}

void EditorWindow::openPhoto() {
    if (usable(controller_->addBtn)) act([this] { controller_->addImage(); });
}

// Changes the brush of whichever panel the dock shows. It writes the model's slider and calls the
// controller's change handler; the visible slider follows through the sync in `act()`. `tool01`
// has no brush here, so nothing happens.
void EditorWindow::stepBrush(int steps) {
    aViewController& c = *controller_;
    Slider* model = nullptr;
    std::function<void()> action;
    const std::string panel = dockPanel();
    if (panel == "tool02") {
        model = &c.brushSlid;
        action = [&c, this] {
            c.brushChanger();
            brushPreviewEnd_.start();
        };
    } else if (panel == "blur") {
        model = &c.brushSliderSmooth;
        action = [&c] { c.changeBrushSizeSmoother(); };
    } else if (panel == "tool04" && !c.tool04Brush.hidden) {
        model = &c.tool04Brush;
        action = [&c] { c.tool04BrushChange(); };
    } else if (panel == "Tool05") {
        model = &c.tool05Brush;
        action = [&c] { c.tool05BrushChange(); };
    }
    if (!model || model->hidden || !model->enabled) return;
    // One step is a tenth of the current size, rounded, and at least 1. A size of 34 moves by 3,
    // while a size of 4 would round to 0 and therefore moves by 1.
    const double step = std::max(1.0, std::round(model->value() * 0.1));
    model->setValue(model->value() + steps * step);
    act(action);
}

void EditorWindow::showPopover(const PopoverRequest& request) {
    QWidget* anchor = buttons_.at("popoverBtn");
    popover_->adjustSize();
    // The requested size is a minimum; the popover grows when its contents need more room.
    const QSize size(std::max<int>(static_cast<int>(request.preferredContentSize.width), popover_->sizeHint().width()),
                     std::max<int>(static_cast<int>(request.preferredContentSize.height), popover_->sizeHint().height()));
    popover_->resize(size);
    // Lines up the right edges, in screen coordinates: a popover 240 wide on a button 40 wide
    // starts 200 pixels left of it, 6 below.
    QPoint at = anchor->mapToGlobal(QPoint(anchor->width() - size.width(), anchor->height() + 6));
    popover_->move(at);
    // Syncs before showing, so the popover opens with current control states.
    sync();
    popover_->show();
}

Image EditorWindow::renderForLoupe(Rect area) {
    // `area` comes in window coordinates, so the canvas's position is taken off before rendering.
    const QRectF inCanvas(area.x - canvas_->x(), area.y - canvas_->y(), area.width, area.height);
    QImage shot = canvas_->renderArea(inCanvas).convertToFormat(QImage::Format_RGBA8888);
    // The matrix only wraps the `QImage` memory, and the row length is passed because rows can be
    // wider than four bytes per pixel. The clone is needed because `shot` is destroyed on return.
    const cv::Mat wrapped(shot.height(), shot.width(), CV_8UC4, shot.bits(), static_cast<std::size_t>(shot.bytesPerLine()));
    Image out;
    out.bitmap = wrapped.clone();
    return out;
}

// ---- keys ----------------------------------------------------------------------------------------

void EditorWindow::keyPressEvent(QKeyEvent* e) {
    if (ignoring()) {
        // Accepting the event keeps the key from travelling on to a parent widget while input is
        // ignored.
        e->accept();
        return;
    }
    if (e->key() == Qt::Key_Escape) {
        // Escape undoes one thing at a time: a stroke in progress first, and the popover only when
        // there is no stroke. It does not close the editor.
        if (canvas_->strokeActive())
            canvas_->cancelStroke();
        else if (popover_->isVisible())
            popover_->hide();
        return;
    }
    if (e->matches(QKeySequence::Undo)) return undo();
    if (e->matches(QKeySequence::Save)) return save();
    if (e->matches(QKeySequence::Open)) return openPhoto();
    if (e->key() == Qt::Key_BracketLeft) return stepBrush(-1);
    if (e->key() == Qt::Key_BracketRight) return stepBrush(1);
    // A held key sends repeated presses, and only the first one starts the comparison. The status
    // line is refreshed directly because this path does not go through `sync()`.
    if (e->key() == Qt::Key_Backslash && !e->isAutoRepeat()) {
        canvas_->setComparing(true);
        syncStatus();
        return;
    }
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        spaceHeld_ = true;
        canvas_->setCursor(Qt::OpenHandCursor);
        canvas_->update();
        return;
    }
    QWidget::keyPressEvent(e);
}

void EditorWindow::keyReleaseEvent(QKeyEvent* e) {
    // Releases are handled even while input is ignored, so a comparison or pan begun before work
    // started can still end. Auto-repeat also produces releases, which are skipped here so that
    // holding the key does not make the view flicker.
    if (e->key() == Qt::Key_Backslash && !e->isAutoRepeat()) {
        canvas_->setComparing(false);
        syncStatus();
        return;
    }
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        spaceHeld_ = false;
        canvas_->unsetCursor();
        canvas_->update();
        return;
    }
    QWidget::keyReleaseEvent(e);
}

// ---- lookups -------------------------------------------------------------------------------------

QWidget* EditorWindow::widget(const std::string& outlet) const {
    // The lookups return null for an unknown outlet, unlike the `at()` calls above, which throw.
    // Callers get a plain pointer and must check it.
    auto it = widgets_.find(outlet);
    return it == widgets_.end() ? nullptr : it->second;
}
QPushButton* EditorWindow::button(const std::string& outlet) const {
    auto it = buttons_.find(outlet);
    return it == buttons_.end() ? nullptr : it->second;
}
QSlider* EditorWindow::slider(const std::string& outlet) const {
    // The map pairs each slider with its model; only the widget half is handed out.
    auto it = sliders_.find(outlet);
    return it == sliders_.end() ? nullptr : it->second.first;
}
QButtonGroup* EditorWindow::segments(const std::string& outlet) const {
    auto it = segments_.find(outlet);
    return it == segments_.end() ? nullptr : it->second.first;
}
QWidget* EditorWindow::panel(const std::string& outlet) const {
    auto it = panels_.find(outlet);
    return it == panels_.end() ? nullptr : it->second;
}

}  // namespace lumora
