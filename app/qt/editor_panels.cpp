// The editor's widgets: top bar, tool menu, tool panels, overlays, the options popover. Each
// control is named after its outlet and fires the controller action of the same name.
#include <QButtonGroup>
#include <QGraphicsDropShadowEffect>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "app/qt/editor_window.hpp"
#include "app/qt/screens.hpp"

namespace lumora {

namespace {

// A template, not a finished sheet: `%1` is the corner radius and must be filled with arg() before
// use. Callers append further rules to the result, where a later rule of equal weight overrides an
// earlier one.
const char* const kBarButton =
    "QPushButton{background:rgba(255,255,255,22);color:white;border:1px solid rgba(255,255,255,38);"
    "border-radius:%1px;padding:6px 12px;font-weight:600;}"
    "QPushButton:hover{background:rgba(255,255,255,45);}"
    "QPushButton:pressed{background:rgba(146,104,255,120);}"
    "QPushButton:checked{background:#9268ff;border-color:#9268ff;}"
    "QPushButton:disabled{color:rgba(255,255,255,80);background:rgba(255,255,255,10);"
    "border-color:rgba(255,255,255,18);}";
const char* const kAccentButton =
    "QPushButton{background:#9268ff;color:white;border:none;border-radius:%1px;padding:7px 16px;"
    "font-weight:700;}"
    "QPushButton:hover{background:#a685ff;}QPushButton:pressed{background:#7a50ea;}"
    "QPushButton:disabled{background:#4a3d78;color:#b9aedc;}";
// Has no placeholder, unlike the button sheets. The negative margin centres the handle on the
// groove: (16 - 4) / 2 = 6 pixels above and below.
const char* const kSlider =
    "QSlider::groove:horizontal{height:4px;background:rgba(255,255,255,50);border-radius:2px;}"
    "QSlider::sub-page:horizontal{background:#9268ff;border-radius:2px;}"
    "QSlider::handle:horizontal{background:white;width:16px;height:16px;margin:-6px 0;"
    "border-radius:8px;}"
    "QSlider::handle:horizontal:disabled{background:#888;}";

// The options popover: a popup that tells the controller when it is dismissed.
class PopoverFrame : public QFrame {
  public:
    // As a Qt::Popup the frame closes itself on a click outside, without any button signal.
    // Hooking the hide event therefore catches that case as well as an explicit hide().
    PopoverFrame(QWidget* parent, std::function<void()> dismissed)
        : QFrame(parent, Qt::Popup), dismissed_(std::move(dismissed)) {}

  protected:
    void hideEvent(QHideEvent* e) override {
        QFrame::hideEvent(e);
        // Called after the base class has handled the event, and on every hide, whoever caused it.
        if (dismissed_) dismissed_();
    }

  private:
    std::function<void()> dismissed_;
};

// `outlet` only sets the object name here. A label that must be found by its outlet later has to
// be entered in `widgets_` by the caller.
QLabel* label(const QString& text, QWidget* parent, const std::string& outlet = {}) {
    auto* l = new QLabel(text, parent);
    if (!outlet.empty()) l->setObjectName(QString::fromStdString(outlet));
    l->setStyleSheet(QStringLiteral("color:#ddd5f5;font-size:12px;background:transparent;"));
    return l;
}

// For controls marked by a symbol instead of a word; the tooltip carries the meaning. As with
// label(), nothing is registered.
QWidget* iconLabel(const QString& glyph, const QString& tip, QWidget* parent, const std::string& outlet) {
    auto* l = new QLabel(glyph, parent);
    l->setObjectName(QString::fromStdString(outlet));
    l->setToolTip(tip);
    l->setStyleSheet(QStringLiteral("color:#cbbdff;font-size:16px;background:transparent;"));
    return l;
}

}  // namespace

// ---- loupe and overlay backgrounds -------------------------------------------------------------

LoupeWidget::LoupeWidget(QWidget* parent, aViewController& c) : QWidget(parent), c_(c) {
    setObjectName(QStringLiteral("loupeView"));
    // The loupe floats over the editor, so pointer events must pass through it to whatever lies
    // below.
    setAttribute(Qt::WA_TransparentForMouseEvents);
}

// The pixmap is converted again only when the bitmap's address changes. The repaint is requested
// either way, because paintEvent() also reads the corner radius and grid alpha from the
// controller, which can change on their own.
void LoupeWidget::setImage(const Image& image) {
    if (image.bitmap.data != shownData_) {
        shownData_ = image.bitmap.data;
        pixmap_ = image.empty() ? QPixmap() : QPixmap::fromImage(toQImage(image));
    }
    update();
}

void LoupeWidget::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    // Half a pixel inwards puts the one pixel border on pixel centres and keeps it inside the
    // widget.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const double radius = c_.loupeView.cornerRadius;
    QPainterPath clip;
    clip.addRoundedRect(r, radius, radius);
    g.setClipPath(clip);
    // Dark grey under the loupe; black under the brush preview, whose grid is faded out.
    const bool preview = c_.gridView.alpha <= 0;
    g.fillRect(rect(), preview ? QColor(Qt::black) : QColor(64, 64, 64));
    if (!pixmap_.isNull()) {
        g.setRenderHint(QPainter::SmoothPixmapTransform);
        // Scales the picture to cover the loupe and lets the clip trim the rest: a 200 x 100
        // picture in a 100 x 100 loupe keeps its size and loses 50 pixels on either side.
        const QSizeF s = pixmap_.deviceIndependentSize().scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        g.drawPixmap(QRectF(r.center() - QPointF(s.width() / 2, s.height() / 2), s), pixmap_,
                     QRectF(pixmap_.rect()));
    }
    if (!preview) {
        g.setOpacity(c_.gridView.alpha);
        g.setPen(QPen(QColor(255, 255, 255, 45), 1));
        // Both directions use the step taken from the width, so cells are square. Starting at 1
        // and stopping before 8 leaves the edges to the border.
        const double step = width() / 8.0;
        for (int i = 1; i < 8; ++i) {
            g.drawLine(QPointF(i * step, 0), QPointF(i * step, height()));
            g.drawLine(QPointF(0, i * step), QPointF(width(), i * step));
        }
        g.setPen(QPen(QColor(255, 255, 255, 200), 1.5));
        // The cross marks the centre of the loupe, 7 pixels to each side, brighter than the grid
        // but fading with it through the shared opacity.
        const QPointF m = r.center();
        g.drawLine(m - QPointF(7, 0), m + QPointF(7, 0));
        g.drawLine(m - QPointF(0, 7), m + QPointF(0, 7));
        g.setOpacity(1);
    }
    // The border is stroked along the clip's own edge, so clipping has to end first or its outer
    // half would be cut off.
    g.setClipping(false);
    g.setPen(QPen(Qt::black, 1));
    g.setBrush(Qt::NoBrush);
    g.drawRoundedRect(r, radius, radius);
}

FilledOverlay::FilledOverlay(QWidget* parent) : QWidget(parent) {
    // Keeps mouse events that land on the overlay from travelling up to the window behind it.
    setAttribute(Qt::WA_NoMousePropagation);
}

void FilledOverlay::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), fill);
}

// ---- helpers ---------------------------------------------------------------------------------

QPushButton* EditorWindow::makeButton(const std::string& outlet, const QString& text, const QString& tip,
                                      QWidget* parent, std::function<void()> action, bool accent) {
    auto* b = new QPushButton(text, parent);
    b->setObjectName(QString::fromStdString(outlet));
    b->setToolTip(tip);
    b->setCursor(Qt::PointingHandCursor);
    // A click leaves the keyboard focus where it was, so using a button doesn't redirect key
    // presses to it.
    b->setFocusPolicy(Qt::NoFocus);
    b->setStyleSheet(QString::fromLatin1(accent ? kAccentButton : kBarButton).arg(8));
    // Clicks go through act() and not straight to the action, giving all buttons made here one
    // common path. The action is moved into the connection, which owns it from then on.
    connect(b, &QPushButton::clicked, this, [this, action = std::move(action)] { act(action); });
    // The outlet name is the key in both maps, so it must be unique: a second button with the same
    // name would replace the first.
    buttons_[outlet] = b;
    widgets_[outlet] = b;
    return b;
}

// Binds an integer QSlider to a model slider. The model is captured by reference and must outlive
// the widget. `onChange` runs after each user change has been written to the model; `onRelease` is
// optional and marks the end of an adjustment.
QSlider* EditorWindow::makeSlider(const std::string& outlet, Slider& model, QWidget* parent,
                                  std::function<void()> onChange, std::function<void()> onRelease) {
    auto* s = new QSlider(Qt::Horizontal, parent);
    s->setObjectName(QString::fromStdString(outlet));
    s->setFocusPolicy(Qt::NoFocus);
    s->setStyleSheet(QString::fromLatin1(kSlider));
    s->setMinimumWidth(110);
    // Integer steps fine enough for the model's range.
    const double span = model.maximum() - model.minimum();
    // A span up to 1 gets steps of 0.01, up to 20 steps of 0.1, anything larger whole steps. On a
    // model from 0 to 1, the value 0.37 is slider position 37 and comes back as 37 / 100.
    const int scale = span <= 1 ? 100 : span <= 20 ? 10 : 1;
    // Stored on the widget so that code holding only the slider can convert between position and
    // model value.
    s->setProperty("scale", scale);
    s->setRange(static_cast<int>(std::lround(model.minimum() * scale)),
                static_cast<int>(std::lround(model.maximum() * scale)));
    // Set before the connection below exists, so placing the first value doesn't trigger the
    // action.
    s->setValue(static_cast<int>(std::lround(model.value() * scale)));
    connect(s, &QSlider::valueChanged, this, [this, s, &model, scale, onChange, onRelease](int v) {
        // While `syncing_` is set the slider is being moved by code; writing back would round the
        // model to the slider's steps and fire the action.
        if (syncing_) return;
        model.setValue(static_cast<double>(v) / scale);
        act(onChange);
        // A click on the groove moves the value without a drag to end.
        if (onRelease && !s->isSliderDown()) brushPreviewEnd_.start();
    });
    // The drag's own end. Together with the check above, a drag ends through this signal and a
    // groove click through `brushPreviewEnd_`.
    if (onRelease) connect(s, &QSlider::sliderReleased, this, [this, onRelease] { act(onRelease); });
    sliders_[outlet] = {s, &model};
    widgets_[outlet] = s;
    return s;
}

// Builds a row of joined buttons that acts as one selector. Each button's id is its position in
// `titles`, so the titles must follow the order of the model's indexes. The model is held by
// reference and has to outlive the row.
QButtonGroup* EditorWindow::makeSegments(const std::string& outlet, SegmentedControl& model,
                                         const QStringList& titles, QWidget* parent, QWidget** box,
                                         std::function<void()> onChange) {
    auto* w = new QWidget(parent);
    w->setObjectName(QString::fromStdString(outlet));
    auto* h = new QHBoxLayout(w);
    h->setContentsMargins(0, 0, 0, 0);
    h->setSpacing(0);
    auto* group = new QButtonGroup(w);
    for (int i = 0; i < titles.size(); ++i) {
        auto* b = new QPushButton(titles[i], w);
        b->setCheckable(true);
        b->setFocusPolicy(Qt::NoFocus);
        b->setCursor(Qt::PointingHandCursor);
        // Only the outer corners of the row are rounded: with three titles the first gets 8 on its
        // left, the last 8 on its right, the middle none. A single title would get both.
        const int left = i == 0 ? 8 : 0, right = i == titles.size() - 1 ? 8 : 0;
        // The base sheet is filled with radius 0, then the appended rule overrides its corners and
        // padding.
        b->setStyleSheet(QString::fromLatin1(kBarButton).arg(0) +
                         QStringLiteral("QPushButton{border-top-left-radius:%1px;border-bottom-left-radius:%1px;"
                                        "border-top-right-radius:%2px;border-bottom-right-radius:%2px;"
                                        "padding:5px 10px;}")
                             .arg(left)
                             .arg(right));
        group->addButton(b, i);
        h->addWidget(b);
    }
    // Connected to clicks and not to the checked state, so selecting a segment from code doesn't
    // arrive here as a user's choice.
    connect(group, &QButtonGroup::idClicked, this, [this, &model, onChange](int id) {
        if (syncing_) return;
        model.setSelectedIndex(id);
        act(onChange);
    });
    segments_[outlet] = {group, &model};
    segmentBoxes_[outlet] = w;
    widgets_[outlet] = w;
    // The function returns the button group, which is no widget; callers that place the row in a
    // layout get its container through this pointer.
    if (box) *box = w;
    return group;
}

// ---- top bar, start hint -----------------------------------------------------------------------

void EditorWindow::buildTopBar() {
    // The lambdas below capture the controller object through this reference, so they remain
    // usable after this function returns, for as long as the controller lives.
    aViewController& c = *controller_;
    topBar_ = new QWidget(this);
    topBar_->setObjectName(QStringLiteral("topBar"));
    // The `#topBar` selector limits the gradient to the bar; a bare rule would be inherited by the
    // buttons inside it.
    topBar_->setStyleSheet(QStringLiteral(
        "#topBar{background:qlineargradient(x1:0,y1:0,x2:1,y2:0,stop:0 #2f1f56,stop:1 #223478);}"));
    auto* h = new QHBoxLayout(topBar_);
    h->setContentsMargins(14, 8, 14, 8);
    h->setSpacing(8);
    auto* close = makeButton("closepbtn", QStringLiteral("✕"), QStringLiteral("Close the editor"), topBar_,
                             [this] { requestClose(); });
    close->setFixedSize(36, 36);
    // Radius 18 is half of the fixed 36, which makes a circle. The padding is removed because 12
    // pixels on either side would leave almost no room for the glyph.
    close->setStyleSheet(QString::fromLatin1(kBarButton).arg(18) + QStringLiteral("QPushButton{padding:0;}"));
    h->addWidget(close);
    h->addWidget(makeButton("addBtn", QStringLiteral("Open photo…"), QStringLiteral("Edit another photo (Ctrl+O)"),
                            topBar_, [&c] { c.addImage(); }));
    auto* tools = makeButton("showToolSelector", QStringLiteral("Tools ↑"), QStringLiteral("Show or hide the tools"),
                             topBar_, [&c] { c.showTools(); });
    tools->setMinimumWidth(92);
    h->addWidget(tools);
    // The stretch takes the spare width, which pushes everything added after it to the right edge.
    h->addStretch();
    h->addWidget(makeButton("undoBtn", QStringLiteral("↶ Undo"), QStringLiteral("Undo (Ctrl+Z)"), topBar_,
                            [&c] { c.undoPress(); }));
    h->addWidget(makeButton("setInitialBtn", QStringLiteral("⟲ Original"),
                            QStringLiteral("Start again from the photo"), topBar_, [&c] { c.setSrcInitial(); }));
    // Built by hand because it works while held: it needs the press and the release, whereas
    // makeButton() connects only the click. It also bypasses act() and isn't entered in the outlet
    // maps.
    compare_ = new QPushButton(QStringLiteral("◐ Compare"), topBar_);
    compare_->setObjectName(QStringLiteral("compareBtn"));
    compare_->setToolTip(QStringLiteral("Hold to see the photo as it was (or hold \\)"));
    compare_->setFocusPolicy(Qt::NoFocus);
    compare_->setStyleSheet(QString::fromLatin1(kBarButton).arg(8));
    // Press and release are a pair: the first turns the comparison on in the canvas, the second
    // off, and each refreshes the status line.
    connect(compare_, &QPushButton::pressed, this, [this] { canvas_->setComparing(true); syncStatus(); });
    connect(compare_, &QPushButton::released, this, [this] { canvas_->setComparing(false); syncStatus(); });
    h->addWidget(compare_);
    h->addWidget(makeButton("popoverBtn", QStringLiteral("⋯"), QStringLiteral("Options"), topBar_,
                            [&c] { c.popoverBtnAction(); }));
    h->addWidget(makeButton("infoBtn", QStringLiteral("i"), QStringLiteral("About Lumora"), topBar_,
                            [&c] { c.infoset(); }));
    h->addWidget(makeButton("saveBtn", QStringLiteral("Save"), QStringLiteral("Save the result to the album (Ctrl+S)"),
                            topBar_, [&c] { c.exportToCamRoll(); }, true));

    // The start hint under the tools toggle.
    arrowUp_ = new QLabel(QStringLiteral("↑"), this);
    arrowUp_->setObjectName(QStringLiteral("arrowUp"));
    arrowUp_->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrowUp_->setStyleSheet(QStringLiteral("color:#cbbdff;font-size:26px;font-weight:700;background:transparent;"));
    // No layout manages this label, so it has to be sized to its text explicitly.
    arrowUp_->adjustSize();
    widgets_["arrowUp"] = arrowUp_;
    arrowUpLabel_ = new QLabel(QStringLiteral("Choose a tool up here"), this);
    arrowUpLabel_->setObjectName(QStringLiteral("arrowUpLabel"));
    arrowUpLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
    arrowUpLabel_->setStyleSheet(QStringLiteral(
        "color:white;background:rgba(20,15,36,170);border-radius:6px;padding:3px 8px;font-size:12px;"));
    arrowUpLabel_->adjustSize();
    // Registered under its outlet name, like the arrow, so that both can be found by name
    // alongside the other controls.
    widgets_["arrowUpLabel"] = arrowUpLabel_;

    // The start panel: a photo to begin with.
    startPanel_ = new QWidget(this);
    startPanel_->setObjectName(QStringLiteral("topViewStart"));
    startPanel_->setStyleSheet(QStringLiteral("#topViewStart{background:rgba(30,22,58,230);border-radius:24px;}"));
    auto* sv = new QVBoxLayout(startPanel_);
    sv->setContentsMargins(28, 22, 28, 22);
    auto* photoLabel = label(QStringLiteral("Add a photo to start"), startPanel_, "topPhotoLabel");
    // Replaces the small grey style that label() has just applied.
    photoLabel->setStyleSheet(QStringLiteral("color:white;font-size:16px;font-weight:600;background:transparent;"));
    widgets_["topPhotoLabel"] = photoLabel;
    sv->addWidget(photoLabel, 0, Qt::AlignHCenter);
    auto* row = new QHBoxLayout;
    row->addWidget(makeButton("plusbtn", QStringLiteral("Choose a photo"), QStringLiteral("From your pictures"),
                              startPanel_, [&c] { c.addImage(); }, true));
    row->addWidget(makeButton("btncam", QStringLiteral("Camera"), QStringLiteral("Take a photo"), startPanel_,
                              [&c] { c.addCam(); }));
    sv->addLayout(row);
    // Must follow the adding of the contents, since the size is worked out from the layout as it
    // stands at this moment.
    startPanel_->adjustSize();
    widgets_["topViewStart"] = startPanel_;
}

// ---- tool menu ---------------------------------------------------------------------------------

void EditorWindow::buildMenu() {
    aViewController& c = *controller_;
    menu_ = new QWidget(this);
    menu_->setObjectName(QStringLiteral("toolMenu"));
    menu_->setStyleSheet(QStringLiteral("#toolMenu{background:rgba(36,26,70,240);border-bottom-left-radius:14px;"
                                        "border-bottom-right-radius:14px;}"));
    auto* h = new QHBoxLayout(menu_);
    h->setContentsMargins(14, 10, 14, 10);
    h->setSpacing(8);
    // One row per menu button. The strings are UTF-8 literals and the glyphs lie outside Latin-1,
    // which is why the loop below converts them with fromUtf8().
    struct Tool {
        const char* outlet;
        const char* glyph;
        const char* title;
        const char* tip;
        std::function<void()> action;
    };
    // Leaving the automatic mask goes through the controller's switch confirmations (they
    // hide its panel, which strokes never paint through); the replicator has its own.
    const Tool tools[] = {
        {"tool01btn", "✦", "Auto mask", "Find the objects' outlines automatically",
         [this, &c] {
             // `blurPanel_` is set before the controller is called, here and in the other entries,
             // so that anything the call triggers already sees which set of controls is wanted.
             blurPanel_ = false;
             c.tool01enable();
             c.showPreviousStepsAlert2();
         }},
        {"tool02btn", "✎", "Brush", "Paint what to remove by hand",
         [this, &c] {
             blurPanel_ = false;
             c.tool02enable();
             c.showPreviousStepsAlert();
         }},
        {"tool03btn", "◍", "Blur", "Blur what you paint",
         [this, &c] {
             blurPanel_ = true;
             // With the automatic mask's panel open the switch goes through a confirmation;
             // otherwise the blur tool is enabled at once. `blurPanel_` is already true in both
             // cases.
             if (!c.tool01.hidden)
                 c.showPreviousStepsAlert();
             else
                 c.tool03enable();
         }},
        {"tool04btn", "❏", "Replicator", "Copy a part of the photo elsewhere",
         [this, &c] {
             blurPanel_ = false;
             // Same choice as for the blur tool, but with the replicator's own confirmation.
             if (!c.tool01.hidden)
                 c.showPreviousStepsAlert4();
             else
                 c.tool04enable();
         }},
        {"tool05Btn", "✚", "Repair", "Rebuild what you paint from its surroundings",
         [this, &c] {
             blurPanel_ = false;
             // Shares its confirmation call with the brush and blur entries; only the direct path
             // differs.
             if (!c.tool01.hidden)
                 c.showPreviousStepsAlert();
             else
                 c.tool05enable();
         }},
    };
    for (const Tool& t : tools) {
        // The line break puts the glyph above the title. Passing both strings to a single arg()
        // call fills the two places in one pass, so a percent sign in the first could not be taken
        // for a placeholder.
        auto* b = makeButton(t.outlet, QStringLiteral("%1\n%2").arg(QString::fromUtf8(t.glyph), QString::fromUtf8(t.title)),
                             QString::fromUtf8(t.tip), menu_, t.action);
        b->setMinimumSize(96, 58);
        h->addWidget(b);
    }
}

// ---- panels ------------------------------------------------------------------------------------

void EditorWindow::buildPanels() {
    aViewController& c = *controller_;
    // The dock is the common background of all tool panels. They are stacked in one column, and
    // since hidden widgets take no room in a layout, it only needs space for the panel being
    // shown.
    dock_ = new QWidget(this);
    dock_->setObjectName(QStringLiteral("panelDock"));
    dock_->setStyleSheet(QStringLiteral("#panelDock{background:rgba(36,26,70,245);border-top-left-radius:16px;"
                                        "border-top-right-radius:16px;}"));
    auto* stack = new QVBoxLayout(dock_);
    stack->setContentsMargins(18, 14, 18, 14);
    // Creates an empty panel in the dock and enters it under its outlet name in `panels_`, which
    // the final loop walks, and in `widgets_`. The caller adds the contents.
    auto panel = [&](const std::string& outlet) {
        auto* p = new QWidget(dock_);
        p->setObjectName(QString::fromStdString(outlet));
        panels_[outlet] = p;
        widgets_[outlet] = p;
        stack->addWidget(p);
        return p;
    };
    // A panel heading: label() with a larger style, plus the registration that label() leaves to
    // its caller.
    auto title = [&](const QString& text, QWidget* parent, const std::string& outlet) {
        auto* l = label(text, parent, outlet);
        l->setStyleSheet(QStringLiteral("color:white;font-size:15px;font-weight:700;background:transparent;"));
        widgets_[outlet] = l;
        return l;
    };

    // Automatic mask.
    {
        QWidget* p = panel("tool01");
        auto* g = new QGridLayout(p);
        // The dock already has margins; a second set here would indent the panel twice.
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(12);
        // Spans two columns so that the long heading doesn't widen the column of labels below it.
        g->addWidget(title(QStringLiteral("Automatic mask"), p, "tool01title"), 0, 0, 1, 2);
        auto* lt = label(QStringLiteral("Edge threshold"), p, "labSliderT");
        widgets_["labSliderT"] = lt;
        g->addWidget(lt, 1, 0);
        g->addWidget(makeSlider("thresholdBar", c.thresholdBar, p, [&c] { c.threshChange(); }), 1, 1);
        auto* lf = label(QStringLiteral("Before tracing"), p, "filterlabel");
        widgets_["filterlabel"] = lf;
        g->addWidget(lf, 1, 2);
        QWidget* blur = nullptr;
        // `blur` is filled with the row's container, which is what goes into the grid; the
        // returned group isn't needed here.
        makeSegments("blursegment", c.blursegment, {QStringLiteral("Smooth"), QStringLiteral("As is")}, p, &blur,
                     [&c] { c.selectblur(); });
        g->addWidget(blur, 1, 3);
        auto* lw = label(QStringLiteral("Line width"), p, "widthlabel");
        widgets_["widthlabel"] = lw;
        g->addWidget(lw, 1, 4);
        g->addWidget(makeSlider("lineSlider", c.lineSlider, p, [&c] { c.changeSmoothWidth(); }), 1, 5);
        auto* row = new QHBoxLayout;
        row->addWidget(makeButton("maskBtn", QStringLiteral("Find objects"), QStringLiteral("Make the automatic mask"), p,
                                  [&c] { c.makeMask(); }));
        row->addWidget(makeButton("editBtn", QStringLiteral("Edit mask"), QStringLiteral("Paint on the last mask"), p,
                                  [&c] { c.editCurrentMask(); }));
        row->addWidget(makeButton("newmaskbtn", QStringLiteral("New mask"), QStringLiteral("Paint a mask from scratch"), p,
                                  [&c] { c.newMaskAction(); }));
        QWidget* addsub = nullptr;
        // The empty action is enough: makeSegments() writes the chosen index into the model before
        // calling it, so the choice is stored without an immediate effect. The repair panel's
        // selectors work the same way.
        makeSegments("addsub", c.addsub, {QStringLiteral("Add"), QStringLiteral("Subtract")}, p, &addsub, [] {});
        row->addWidget(addsub);
        row->addStretch();
        row->addWidget(makeButton("repairBtn", QStringLiteral("Remove"), QStringLiteral("Remove what the mask marks"), p,
                                  [&c] { c.applyMask(); }, true));
        // The buttons sit in a row of their own across all six columns, so their widths don't
        // influence the columns of labels and sliders above.
        g->addLayout(row, 2, 0, 1, 6);
        // Row 3 is empty and takes the surplus height, which keeps the controls together at the
        // top.
        g->setRowStretch(3, 1);
    }
    // Brush.
    {
        QWidget* p = panel("tool02");
        auto* h = new QHBoxLayout(p);
        h->setContentsMargins(0, 0, 0, 0);
        h->addWidget(title(QStringLiteral("Brush"), p, "tool02titlelabel"));
        h->addWidget(label(QStringLiteral("Size"), p));
        // The only slider here with a release action: brushChanger() runs while it moves and
        // brushChangeEnd() when the drag ends. The final 1 is the layout stretch, which gives the
        // slider the free width.
        h->addWidget(makeSlider("brushSlid", c.brushSlid, p, [&c] { c.brushChanger(); }, [&c] { c.brushChangeEnd(); }), 1);
    }
    // Blur brush: no panel outlet of its own; its controls show when the blur brush is chosen.
    {
        // The key "blur" is the window's own name for this panel and matches no controller outlet,
        // so code that pairs panels with outlets has to treat it separately.
        QWidget* p = panel("blur");
        auto* h = new QHBoxLayout(p);
        h->setContentsMargins(0, 0, 0, 0);
        h->setSpacing(12);
        h->addWidget(title(QStringLiteral("Blur brush"), p, "tool03title"));
        h->addWidget(label(QStringLiteral("Size"), p));
        h->addWidget(makeSlider("brushSliderSmooth", c.brushSliderSmooth, p, [&c] { c.changeBrushSizeSmoother(); }), 1);
        h->addWidget(label(QStringLiteral("Soft edge"), p));
        // No action: the model value is updated by makeSlider() and takes effect when something
        // reads it.
        h->addWidget(makeSlider("gaussInnerRadius", c.gaussInnerRadius, p, [] {}), 1);
        // Kept in a member as well as in the outlet maps, so the window can reach this button
        // directly.
        blurApply_ = makeButton("GaussApplier", QStringLiteral("Blur"), QStringLiteral("Blur the painted area"), p,
                                [&c] { c.GaussApplier(); }, true);
        h->addWidget(blurApply_);
    }
    // Replicator.
    {
        QWidget* p = panel("tool04");
        auto* g = new QGridLayout(p);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(10);
        g->addWidget(title(QStringLiteral("Replicator"), p, "tool04title"), 0, 0, 1, 3);
        g->addWidget(iconLabel(QStringLiteral("●"), QStringLiteral("Brush size"), p, "brushIcon"), 1, 0);
        // Replicator controls form symbol and slider pairs over six columns: size, soft edge and
        // rotation in the first row, opacity and mirroring in the second.
        g->addWidget(makeSlider("tool04Brush", c.tool04Brush, p, [&c] { c.tool04BrushChange(); }), 1, 1);
        g->addWidget(iconLabel(QStringLiteral("◌"), QStringLiteral("Soft edge"), p, "radiusIcon"), 1, 2);
        g->addWidget(makeSlider("tool04Inner", c.tool04Inner, p, [] {}), 1, 3);
        g->addWidget(iconLabel(QStringLiteral("⟳"), QStringLiteral("Rotation"), p, "rotationIcon"), 1, 4);
        g->addWidget(makeSlider("rotationSlider", c.rotationSlider, p, [&c] { c.rotateSliding(); }), 1, 5);
        g->addWidget(label(QStringLiteral("Opacity"), p), 2, 0);
        g->addWidget(makeSlider("tool04Alpha", c.tool04Alpha, p, [&c] { c.changeCopyAlpha(); }), 2, 1);
        g->addWidget(iconLabel(QStringLiteral("⇋"), QStringLiteral("Mirror"), p, "mirrorIcon"), 2, 2);
        auto* mirrors = new QHBoxLayout;
        mirrors->addWidget(makeButton("mirrorUp", QStringLiteral("Flip ↕"), QStringLiteral("Mirror the copy up-down"), p,
                                      [&c] { c.flipImageUp(); }));
        mirrors->addWidget(makeButton("mirrorLeft", QStringLiteral("Flip ↔"), QStringLiteral("Mirror the copy left-right"),
                                      p, [&c] { c.flipImage(); }));
        mirrors->addWidget(makeButton("centerBtn", QStringLiteral("Back in place"),
                                      QStringLiteral("Put the copy back where it came from"), p, [&c] { c.centerButton(); }));
        // Starts in column 3, beside the mirror symbol, and covers the last three columns, so the
        // three buttons share the width of a slider, a symbol and another slider.
        g->addLayout(mirrors, 2, 3, 1, 3);
        auto* row = new QHBoxLayout;
        row->addStretch();
        // The two buttons are consecutive steps: this one turns the painted part into a movable
        // copy, and the accented one after it blends that copy into the photo.
        row->addWidget(makeButton("applytool04btn", QStringLiteral("Lift copy"),
                                  QStringLiteral("Turn the painted part into a copy you can move"), p,
                                  [&c] { c.applyTool04(); }));
        commit_ = makeButton("endApplyTool04", QStringLiteral("Place copy"), QStringLiteral("Blend the copy in here"), p,
                             [&c] { c.endApplyTool04(); }, true);
        row->addWidget(commit_);
        g->addLayout(row, 3, 0, 1, 6);
        g->setRowStretch(4, 1);
    }
    // Repair.
    {
        // The capital T is part of the key. Lookups are case-sensitive and the other numbered
        // panels are written in lower case, so "tool05" would not find this one.
        QWidget* p = panel("Tool05");
        auto* g = new QGridLayout(p);
        g->setContentsMargins(0, 0, 0, 0);
        g->setHorizontalSpacing(12);
        g->addWidget(title(QStringLiteral("Repair brush"), p, "tool05Lable"), 0, 0, 1, 2);
        g->addWidget(label(QStringLiteral("Size"), p), 1, 0);
        g->addWidget(makeSlider("tool05Brush", c.tool05Brush, p, [&c] { c.tool05BrushChange(); }), 1, 1);
        QWidget* mode = nullptr;
        // The index chosen here is only stored in the model, 0 for painting and 1 for erasing, in
        // the order of the titles.
        makeSegments("tool05segment", c.tool05segment, {QStringLiteral("Paint"), QStringLiteral("Erase")}, p, &mode,
                     [] {});
        g->addWidget(mode, 1, 2);
        g->addWidget(label(QStringLiteral("Search"), p), 1, 3);
        QWidget* precision = nullptr;
        // The titles fix the meaning of the stored index: 0 is Precise, 1 Wide and 2 Quick.
        // Reordering them would change what the controller receives.
        makeSegments("precisionSelector", c.precisionSelector,
                     {QStringLiteral("Precise"), QStringLiteral("Wide"), QStringLiteral("Quick")}, p, &precision, [] {});
        g->addWidget(precision, 1, 4);
        auto* row = new QHBoxLayout;
        row->addWidget(label(QStringLiteral("Paint over what to remove, then:"), p));
        row->addStretch();
        // Two buttons finish the same painted area by different routes: this one calls
        // applymask1(), the next applyTool05(). The mask panel's Remove button calls yet another
        // action, applyMask().
        row->addWidget(makeButton("repairBtn2", QStringLiteral("Remove"), QStringLiteral("Fill the painted area (fast)"), p,
                                  [&c] { c.applymask1(); }, true));
        auto* repair = makeButton("repairBtnTool05", QStringLiteral("Repair"),
                                  QStringLiteral("Rebuild the painted area from similar parts of the photo"), p,
                                  [&c] { c.applyTool05(); }, true);
        // The controller's corner radius is used only as a switch: above 0 gives radius 18,
        // otherwise the usual 8. It is read once, while the panel is built.
        repair->setStyleSheet(QString::fromLatin1(kAccentButton).arg(static_cast<int>(c.repairBtnTool05.cornerRadius > 0 ? 18 : 8)));
        row->addWidget(repair);
        g->addLayout(row, 2, 0, 1, 5);
        g->setRowStretch(3, 1);
    }
    // All panels start hidden, whatever order they were built in; showing the right one is left to
    // later code.
    for (auto& [name, p] : panels_) p->hide();

    // A child of the window and not of the dock, so it stays reachable when the dock has been
    // moved away or hidden.
    hideHandle_ = makeButton("hideTools", QStringLiteral("▾"), QStringLiteral("Slide the panel away or back"), this,
                             [&c] { c.hideToolsAction(); });
    hideHandle_->setFixedSize(64, 22);
    // Replaces the sheet from makeButton(). Only the top corners are rounded, so the handle looks
    // like a tab on the dock's upper edge.
    hideHandle_->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(36,26,70,245);color:#cbbdff;border:none;border-top-left-radius:10px;"
        "border-top-right-radius:10px;font-size:14px;}QPushButton:hover{color:white;}"));

    // A second way to the same export action as the top bar's Save, under an outlet name of its
    // own so the two can be shown or enabled separately.
    auto* save2 = makeButton("savebtn2", QStringLiteral("⤓"), QStringLiteral("Save the result (Ctrl+S)"), this,
                             [&c] { c.exportToCamRoll(); });
    save2->setFixedSize(36, 36);
    save2->setStyleSheet(QString::fromLatin1(kAccentButton).arg(18) + QStringLiteral("QPushButton{padding:0;font-size:16px;}"));
}

// ---- overlays, loupe, popover --------------------------------------------------------------------

void EditorWindow::buildOverlays() {
    // Everything built here is a child of the window, and Qt stacks siblings in order of creation.
    // Unless something is raised later, each of these lies above the widgets created before it.
    loupe_ = new LoupeWidget(this, *controller_);
    loupe_->hide();
    widgets_["loupeView"] = loupe_;

    // The local keeps the concrete type for use as a parent, while the member refers to the same
    // object.
    auto* repair = new FilledOverlay(this);
    repair->setObjectName(QStringLiteral("repairOverlay"));
    repairOverlay_ = repair;
    // Being a child of the overlay, the spinner appears and disappears with it, and its timer
    // follows through the show and hide events.
    repairSpinner_ = new Spinner(repair, 100);
    repairProgress_ = new QLabel(repair);
    repairProgress_->setObjectName(QStringLiteral("repairProgress"));
    repairProgress_->setAlignment(Qt::AlignCenter);
    repairProgress_->setStyleSheet(QStringLiteral("color:white;font-size:30px;font-weight:300;background:transparent;"));
    repair->hide();

    auto* load = new FilledOverlay(this);
    load->setObjectName(QStringLiteral("loadOverlay"));
    // Opaque, so nothing of the editor shows through while this overlay is up.
    load->fill = QColor::fromRgbF(0.1f, 0.1f, 0.1f, 1.0f);
    loadOverlay_ = load;
    loadTitle_ = new QLabel(load);
    loadTitle_->setObjectName(QStringLiteral("loadOverlayTitle"));
    loadTitle_->setAlignment(Qt::AlignCenter);
    loadTitle_->setWordWrap(true);
    // The label's font is copied, changed and set back, which keeps the family. The style sheet
    // that follows sets only colours, so it doesn't override the size or weight.
    QFont thin = loadTitle_->font();
    thin.setPixelSize(60);
    thin.setWeight(QFont::Thin);
    loadTitle_->setFont(thin);
    loadTitle_->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
    auto* shadow = new QGraphicsDropShadowEffect(loadTitle_);
    shadow->setColor(Qt::black);
    shadow->setOffset(0, 3);
    // With no blur and an offset of 3 pixels downwards the shadow is a sharp black copy of the
    // text, which keeps thin letters readable.
    shadow->setBlurRadius(0);
    // The label takes ownership of the effect, so it needs no deletion elsewhere.
    loadTitle_->setGraphicsEffect(shadow);
    loadSpinner_ = new Spinner(load, 64);
    loadText_ = new QLabel(load);
    loadText_->setObjectName(QStringLiteral("loadOverlayLoading"));
    loadText_->setAlignment(Qt::AlignCenter);
    // Long messages wrap inside the width the window gives the label instead of being cut off.
    loadText_->setWordWrap(true);
    QFont light = loadText_->font();
    light.setPixelSize(22);
    light.setWeight(QFont::Light);
    loadText_->setFont(light);
    loadText_->setStyleSheet(QStringLiteral("color:white;background:transparent;"));
    load->hide();

    // While the controller ignores input, this takes every pointer event first.
    shield_ = new QWidget(this);
    shield_->setObjectName(QStringLiteral("inputShield"));
    // The shield handles no events itself; without this attribute they would travel on to the
    // window, its parent.
    shield_->setAttribute(Qt::WA_NoMousePropagation);
    shield_->setCursor(Qt::BusyCursor);
    // Starts hidden, since a visible shield would block the whole editor.
    shield_->hide();

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("statusLine"));
    status_->setStyleSheet(QStringLiteral("color:#bfb3e6;background:#140f26;padding:0 14px;font-size:12px;"));
}

void EditorWindow::buildPopover() {
    aViewController& c = *controller_;
    // This callback runs on each hide. It first tells the controller, which may change its state,
    // and then syncs the window so the widgets show that state.
    auto* pop = new PopoverFrame(this, [this] {
        controller_->popoverPresentationControllerDidDismissPopover();
        sync();
    });
    pop->setObjectName(QStringLiteral("pop"));
    pop->setStyleSheet(QStringLiteral("#pop{background:#2a1f52;border:1px solid #7d66c9;border-radius:10px;}"));
    auto* v = new QVBoxLayout(pop);
    v->setContentsMargins(12, 10, 12, 10);
    auto* row = new QHBoxLayout;
    row->addWidget(label(QStringLiteral("Dragging"), pop));
    QWidget* seg = nullptr;
    // The segment writes its index to the model and then calls zoomChange(), so the choice takes
    // effect while the popover is still open.
    makeSegments("zoomSeg", c.zoomSeg, {QStringLiteral("Zooms and pans"), QStringLiteral("Paints")}, pop, &seg,
                 [&c] { c.zoomChange(); });
    row->addWidget(seg);
    v->addLayout(row);
    // Built by hand because a click has to close the popover before the action runs, and because
    // it is styled as a link instead of a bar button.
    auto* rate = new QPushButton(QStringLiteral("Do you like Lumora? Rate it…"), pop);
    rate->setObjectName(QStringLiteral("rateAppa"));
    rate->setFlat(true);
    rate->setCursor(Qt::PointingHandCursor);
    rate->setFocusPolicy(Qt::NoFocus);
    rate->setStyleSheet(QStringLiteral("QPushButton{color:#cbbdff;border:none;text-align:left;padding:4px 0;}"
                                       "QPushButton:hover{color:white;text-decoration:underline;}"));
    connect(rate, &QPushButton::clicked, this, [this, pop] {
        // Hiding comes first and runs the dismissal callback at once, so the controller knows the
        // popover is gone before rateAppa() is called.
        pop->hide();
        act([this] { controller_->rateAppa(); });
    });
    // Entered in `buttons_` only, whereas makeButton() also fills `widgets_`; a search there won't
    // find this button.
    buttons_["rateAppa"] = rate;
    v->addWidget(rate);
    // The frame belongs to the window through its parent, so this pointer is only a reference. It
    // is not shown here.
    popover_ = pop;
}

}  // namespace lumora
