/*
 * Draws the effect grid with its loading overlay, the two information dialogs and the result
 * screen, and keeps them in step with their controllers. The sync() methods copy controller state
 * onto the widgets and are called often, so they make a new pixmap only when its source has
 * changed. Input travels the other way: from a cell as a signal through the grid to its owner, or
 * as a direct call on the controller followed by sync(). Helpers find the artwork and convert
 * between QImage and Image. Controllers passed by reference must outlive the widgets that use
 * them.
 */
#include "app/qt/screens.hpp"

#include <QApplication>
#include <QBuffer>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QDragEnterEvent>
#include <QEasingCurve>
#include <QGraphicsBlurEffect>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLinearGradient>
#include <QMenu>
#include <QMimeData>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "platform/system_info.hpp"

namespace lumora {

namespace fs = std::filesystem;

namespace {

// The style sheets below repeat two of these colours in hex: kBackdrop is #1b1530 and kAccent is
// #9268ff. A change has to be made in both places.
const QColor kBackdrop(27, 21, 48);
const QColor kHeader(47, 31, 86);
const QColor kAccent(146, 104, 255);

// Stands in for artwork that cannot be loaded. The asset's name is drawn on it, so the missing
// file can be told from the screen.
QPixmap placeholder(const std::string& name) {
    QPixmap p(600, 400);
    QPainter g(&p);
    QLinearGradient grad(0, 0, 600, 400);
    grad.setColorAt(0, kHeader);
    grad.setColorAt(1, kAccent.darker(160));
    g.fillRect(p.rect(), grad);
    g.setPen(QColor(255, 255, 255, 120));
    g.drawText(p.rect(), Qt::AlignCenter, QString::fromStdString(name));
    return p;
}

// The ends are fully round when `radius` is half the button's height, for example 24 on a button
// 48 pixels high.
QPushButton* pillButton(const QString& text, QWidget* parent, int radius) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setStyleSheet(QStringLiteral(
                         "QPushButton{background:#9268ff;color:white;border:none;border-radius:%1px;"
                         "padding:8px 22px;font-weight:600;}"
                         "QPushButton:hover{background:#a685ff;}"
                         "QPushButton:pressed{background:#7a50ea;}"
                         "QPushButton:disabled{background:#5a4a88;color:#cfc6e8;}")
                         .arg(radius));
    return b;
}

QPushButton* linkButton(const QString& text, QWidget* parent) {
    auto* b = new QPushButton(text, parent);
    b->setCursor(Qt::PointingHandCursor);
    b->setFlat(true);
    b->setStyleSheet(QStringLiteral(
        "QPushButton{color:#cbbdff;border:none;padding:4px 8px;}"
        "QPushButton:hover{color:white;text-decoration:underline;}"));
    return b;
}

}  // namespace

// Looks in three places in turn: the environment variable, the installed data folder, then the
// path compiled in from the source tree. The variable is taken without a look at the disk, but an
// empty one counts as unset.
fs::path appResourceDir() {
    if (const char* dir = std::getenv("LUMORA_RESOURCE_DIR"); dir && *dir) return dir;
    const fs::path installed = installedDataDir();
    std::error_code ec;
    // The "effects" subfolder shows that the installed folder really holds the artwork. With the
    // error_code overload a failed lookup counts as "not there" instead of throwing.
    if (!installed.empty() && fs::is_directory(installed / "effects", ec)) return installed;
    return fs::path(LUMORA_APP_SOURCE_RESOURCES);
}

QPixmap assetPixmap(const std::string& name) {
    const fs::path dir = appResourceDir();
    // rfind with position 0 is a prefix test. Names under "Stars/" come without an extension and
    // sit in the resource folder itself, the others carry theirs and sit in "effects": "Stars/a"
    // becomes Stars/a.png, and "b.jpg" becomes effects/b.jpg.
    fs::path file = name.rfind("Stars/", 0) == 0 ? dir / (name + ".png") : dir / "effects" / name;
    QPixmap p;
    if (!p.load(QString::fromStdString(file.string()))) return placeholder(name);
    return p;
}

// Returns a null QImage for an empty image. Otherwise the orientation is applied to the pixels
// first, because a QImage has no field to carry it to the widgets.
QImage toQImage(const Image& image) {
    if (image.empty()) return {};
    cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
    cv::Mat rgba;
    // Grey is widened to four channels. Other bitmaps go on as they are and must already have
    // four, because both formats below read four bytes per pixel.
    if (upright.channels() == 1)
        cv::cvtColor(upright, rgba, cv::COLOR_GRAY2RGBA);
    else
        rgba = upright;
    // This QImage only borrows the matrix's memory, which goes when the function returns; copy()
    // gives the result pixels of its own. The step is passed because rows may be longer than cols
    // * 4 bytes. Without alpha, the fourth byte does not count as opacity.
    QImage wrapped(rgba.data, rgba.cols, rgba.rows, static_cast<qsizetype>(rgba.step),
                   image.hasAlpha ? QImage::Format_RGBA8888 : QImage::Format_RGBX8888);
    return wrapped.copy();
}

// Goes through a PNG in memory, which is lossless, so that decodeImage builds the Image just as it
// does from other encoded bytes.
Image fromQImage(const QImage& image) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return decodeImage(std::span<const std::uint8_t>(
                           reinterpret_cast<const std::uint8_t*>(bytes.constData()),
                           static_cast<std::size_t>(bytes.size())),
                       "the pasted image");
}

// ---- RoundedImageView ------------------------------------------------------------------------

RoundedImageView::RoundedImageView(double radius, QWidget* parent)
    : QWidget(parent), radius_(radius) {}

void RoundedImageView::setPixmap(const QPixmap& pixmap) {
    pixmap_ = pixmap;
    update();
}

void RoundedImageView::setPulse(double scale) {
    pulse_ = scale;
    update();
}

// Where the whole pixmap goes, centred: inside the widget, or covering it and sticking out when
// fill_ is set. For 600x400 in a 480x480 widget, fitting gives 480x320 at (0, 80) and filling
// gives 720x480 at (-120, 0).
QRect RoundedImageView::photoRect() const {
    if (pixmap_.isNull()) return rect();
    const QSizeF size = pixmap_.deviceIndependentSize().scaled(
        QSizeF(width(), height()), fill_ ? Qt::KeepAspectRatioByExpanding : Qt::KeepAspectRatio);
    return QRectF(QPointF((width() - size.width()) / 2, (height() - size.height()) / 2), size)
        .toRect();
}

void RoundedImageView::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    // In fill mode the photo reaches past the widget, so the rounded corners are cut from the
    // visible part and not from the photo's own, unseen corners.
    const QRectF r = QRectF(photoRect()).intersected(QRectF(rect()));
    // Moves the centre to the origin, scales, and moves back, so a pulse grows the photo about its
    // middle. The clip is set after this and therefore scales with it.
    g.translate(r.center());
    g.scale(pulse_, pulse_);
    g.translate(-r.center());
    QPainterPath clip;
    clip.addRoundedRect(r, radius_, radius_);
    g.setClipPath(clip);
    // Without a pixmap photoRect() is the whole widget, and a faint panel marks its place.
    if (pixmap_.isNull()) {
        g.fillRect(r, QColor(255, 255, 255, 20));
        return;
    }
    // Transparent results show over a checkerboard, as photo editors draw them.
    if (pixmap_.hasAlphaChannel()) {
        const int cell = 12;
        for (int y = 0; y * cell < r.height(); ++y)
            for (int x = 0; x * cell < r.width(); ++x)
                g.fillRect(QRectF(r.x() + x * cell, r.y() + y * cell, cell, cell),
                           (x + y) % 2 ? QColor(200, 200, 200) : QColor(240, 240, 240));
    }
    // Drawn to the full photoRect() and not to r, which would squeeze an overflowing photo into
    // the visible part.
    g.drawPixmap(QRectF(photoRect()), pixmap_, QRectF(pixmap_.rect()));
}

// ---- EffectCellWidget ------------------------------------------------------------------------

EffectCellWidget::EffectCellWidget(int row, QWidget* parent) : QWidget(parent), row_(row) {
    cell.awakeFromNib();
    setAcceptDrops(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::PointingHandCursor);
    info_ = new QPushButton(QStringLiteral("i"), this);
    info_->setObjectName(QStringLiteral("openInfo"));
    info_->setToolTip(QStringLiteral("About this effect"));
    info_->setFixedSize(30, 30);
    info_->setCursor(Qt::PointingHandCursor);
    info_->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(0,0,0,110);color:white;border:1px solid rgba(255,255,255,150);"
        "border-radius:15px;font:bold italic 14px serif;}"
        "QPushButton:hover{background:rgba(146,104,255,200);}"));
    // row_ is read at the click, not when the connection is made, so a cell that configure() has
    // given another row reports the new one.
    connect(info_, &QPushButton::clicked, this, [this] { emit infoRequested(row_); });
}

// Can be called again on a cell in use. What the last row left is reset before the controller
// fills the cell, and the picture, name and tool tip are read after that.
void EffectCellWidget::configure(const ViewController& controller, int row) {
    cell.prepareForReuse();
    row_ = row;
    controller.cellForItem(row, cell);
    thumb_ = assetPixmap(cell.bkImg);
    setAccessibleName(QString::fromStdString(cell.namelabel.text));
    setToolTip(QString::fromStdString(cell.infoString).replace('\n', ' '));
    update();
}

void EffectCellWidget::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.setRenderHint(QPainter::Antialiasing);
    g.setRenderHint(QPainter::SmoothPixmapTransform);
    const QRectF r = rect();
    QPainterPath clip;
    clip.addRoundedRect(r, cell.view.cornerRadius, cell.view.cornerRadius);
    g.setClipPath(clip);
    if (!thumb_.isNull()) {
        // Scaled to cover the cell, keeping its proportions; what sticks out is cut off by the
        // rounded clip.
        const QSizeF s = thumb_.deviceIndependentSize().scaled(r.size(), Qt::KeepAspectRatioByExpanding);
        g.drawPixmap(QRectF((r.width() - s.width()) / 2, (r.height() - s.height()) / 2, s.width(),
                            s.height()),
                     thumb_, QRectF(thumb_.rect()));
    }
    // Darkens the cell from the top and fades out at 60 % of its height, which keeps the white
    // title readable on a bright picture.
    QLinearGradient shade(0, 0, 0, r.height() * 0.6);
    shade.setColorAt(0, QColor(0, 0, 0, 170));
    shade.setColorAt(1, QColor(0, 0, 0, 0));
    g.fillRect(r, shade);
    if (hover_ || hasFocus()) g.fillRect(r, QColor(255, 255, 255, 25));
    QFont f = font();
    f.setPointSizeF(15);
    f.setBold(true);
    g.setFont(f);
    g.setPen(Qt::white);
    // The 52 pixels kept free on the right hold the info button: 30 wide plus its margin of 12
    // makes 42, which leaves 10 between it and the title.
    g.drawText(r.adjusted(16, 12, -52, 0), Qt::AlignTop | Qt::AlignLeft | Qt::TextWordWrap,
               QString::fromStdString(cell.namelabel.text));
    // The drop mark takes precedence over the focus ring. Each outline is inset by half its pen
    // width, 2 for a pen of 4 and 1 for a pen of 2, so the whole stroke stays inside the cell.
    if (dropTarget_) {
        g.setPen(QPen(kAccent, 4));
        g.drawRoundedRect(r.adjusted(2, 2, -2, -2), cell.view.cornerRadius, cell.view.cornerRadius);
        g.fillRect(r, QColor(146, 104, 255, 60));
        g.setPen(Qt::white);
        g.drawText(r, Qt::AlignCenter, QStringLiteral("Drop the photo here"));
    } else if (hasFocus()) {
        g.setPen(QPen(QColor(255, 255, 255, 180), 2));
        g.drawRoundedRect(r.adjusted(1, 1, -1, -1), cell.view.cornerRadius, cell.view.cornerRadius);
    }
}

void EffectCellWidget::resizeEvent(QResizeEvent*) {
    info_->move(width() - info_->width() - 12, 12);
}

void EffectCellWidget::mouseReleaseEvent(QMouseEvent* e) {
    // The release has to happen inside the cell, so a press can be called off by dragging away
    // before letting go.
    if (e->button() == Qt::LeftButton && rect().contains(e->position().toPoint())) emit chosen(row_);
}

void EffectCellWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Return || e->key() == Qt::Key_Enter || e->key() == Qt::Key_Space) {
        emit chosen(row_);
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        emit pasteRequested(row_);
        return;
    }
    // Keys not handled here go to the base class, which leaves them free for the parent widgets.
    QWidget::keyPressEvent(e);
}

void EffectCellWidget::dragEnterEvent(QDragEnterEvent* e) {
    const QMimeData* m = e->mimeData();
    const bool file = m->hasUrls() && !m->urls().isEmpty() && m->urls().first().isLocalFile();
    // Just a local file or image data is accepted. Without that acceptance Qt sends this widget no
    // leave or drop event for the drag, so the highlight is set in this branch alone.
    if (file || m->hasImage()) {
        dropTarget_ = true;
        update();
        e->acceptProposedAction();
    }
}

void EffectCellWidget::dragLeaveEvent(QDragLeaveEvent*) {
    dropTarget_ = false;
    update();
}

void EffectCellWidget::dropEvent(QDropEvent* e) {
    // A drop is not followed by a leave event, so the highlight has to be cleared here too.
    dropTarget_ = false;
    update();
    const QMimeData* m = e->mimeData();
    // A file is preferred to image data, the same order as in MainWindow::pasteInto, and again
    // just the first URL is used.
    if (m->hasUrls() && !m->urls().isEmpty() && m->urls().first().isLocalFile()) {
        e->acceptProposedAction();
        emit photoDropped(row_, m->urls().first().toLocalFile());
    } else if (m->hasImage()) {
        e->acceptProposedAction();
        emit imageDropped(row_, qvariant_cast<QImage>(m->imageData()));
    }
}

void EffectCellWidget::contextMenuEvent(QContextMenuEvent* e) {
    QMenu menu(this);
    menu.addAction(QStringLiteral("Choose a photo…"), this, [this] { emit chosen(row_); });
    // This is a rough check of the clipboard. MainWindow::pasteInto decides what can be used and
    // shows an alert if nothing can.
    menu.addAction(QStringLiteral("Paste photo"), this, [this] { emit pasteRequested(row_); })
        ->setEnabled(!QApplication::clipboard()->image().isNull() ||
                     QApplication::clipboard()->mimeData()->hasUrls());
    menu.addAction(QStringLiteral("About this effect"), this, [this] { emit infoRequested(row_); });
    menu.exec(e->globalPos());
}

void EffectCellWidget::enterEvent(QEnterEvent*) {
    hover_ = true;
    update();
}
void EffectCellWidget::leaveEvent(QEvent*) {
    hover_ = false;
    update();
}

// ---- EffectGrid ------------------------------------------------------------------------------

EffectGrid::EffectGrid(ViewController& controller, QWidget* parent)
    : QScrollArea(parent), controller_(controller), content_(new QWidget) {
    setObjectName(QStringLiteral("colV"));
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // The scroll area takes ownership of content_. Automatic resizing is off because relayout()
    // works out the content's size itself.
    setWidget(content_);
    setWidgetResizable(false);
    // A clear background: the screen's own colour shows between the cells.
    setStyleSheet(QStringLiteral("QScrollArea{background:transparent;}"));
    viewport()->setAutoFillBackground(false);
    content_->setAutoFillBackground(false);
}

// Brings the cells in line with the controller's item count. Cells are added but not deleted:
// going from 8 items to 6 hides the last two, and they are filled again if the count grows.
// Connections are made once, when a cell is created.
void EffectGrid::reload() {
    const int n = controller_.numberOfItems();
    while (static_cast<int>(cells_.size()) < n) {
        auto* c = new EffectCellWidget(static_cast<int>(cells_.size()), content_);
        connect(c, &EffectCellWidget::chosen, this, &EffectGrid::chosen);
        connect(c, &EffectCellWidget::infoRequested, this, &EffectGrid::infoRequested);
        connect(c, &EffectCellWidget::photoDropped, this, &EffectGrid::photoDropped);
        connect(c, &EffectCellWidget::imageDropped, this, &EffectGrid::imageDropped);
        connect(c, &EffectCellWidget::pasteRequested, this, &EffectGrid::pasteRequested);
        cells_.push_back(c);
    }
    for (int i = 0; i < static_cast<int>(cells_.size()); ++i) {
        cells_[static_cast<std::size_t>(i)]->setVisible(i < n);
        if (i < n) cells_[static_cast<std::size_t>(i)]->configure(controller_, i);
    }
    relayout();
}

// Places the visible cells row by row, in two columns if an item is narrower than the viewport and
// in one otherwise. With a viewport of 1000 and an item width of 480 the margin is (1000 - 960 -
// 16) / 2 = 12, so the columns start at 12 and 508 and the second ends at 988.
void EffectGrid::relayout() {
    const double w = viewport()->width();
    const Size item = ViewController::sizeForItem(w);
    const bool two = item.width < w;
    const int columns = two ? 2 : 1;
    const double gap = 16;
    // Two columns share what is left beside them: a margin on each side and one gap between.
    const double margin = two ? (w - 2 * item.width - gap) / 2 : 0;
    int visible = 0;
    for (EffectCellWidget* c : cells_) {
        // isVisible() would be false for all cells while the window is not shown yet. This asks
        // instead whether the cell itself was hidden by reload(). Hidden cells take up no place.
        if (!c->isVisibleTo(content_)) continue;
        const int col = visible % columns, row = visible / columns;
        const double x = margin + col * (item.width + gap);
        const double y = row * (item.height + gap);
        c->setGeometry(QRectF(x, y, item.width, item.height).toRect());
        ++visible;
    }
    // Rounds up: 7 cells in two columns give (7 + 1) / 2 = 4 rows. The height counts a gap after
    // the last row as well, which leaves room at the bottom.
    const int rows = (visible + columns - 1) / columns;
    content_->resize(static_cast<int>(w), static_cast<int>(rows * (item.height + gap)));
}

// Qt calls this after the viewport has changed size, also when a scroll bar takes or gives back
// width, so relayout() sees the width it has to fill.
void EffectGrid::resizeEvent(QResizeEvent* e) {
    QScrollArea::resizeEvent(e);
    relayout();
}

// ---- LoadingOverlay --------------------------------------------------------------------------

LoadingOverlay::LoadingOverlay(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("loadingInd"));
    auto* box = new QWidget(this);
    box->setObjectName(QStringLiteral("loadingCard"));
    box->setStyleSheet(QStringLiteral(
        "#loadingCard{background:rgba(30,22,58,220);border-radius:18px;}"
        "QLabel{color:white;}"
        "QProgressBar{background:rgba(255,255,255,40);border:none;border-radius:4px;height:8px;}"
        "QProgressBar::chunk{background:#9268ff;border-radius:4px;}"));
    auto* v = new QVBoxLayout(box);
    v->setContentsMargins(28, 24, 28, 24);
    v->setSpacing(12);
    second_ = new QLabel(QStringLiteral("Your photo is being restored.\nThis can take a little while."), box);
    second_->setObjectName(QStringLiteral("loadingTxt3"));
    second_->setAlignment(Qt::AlignCenter);
    bar_ = new QProgressBar(box);
    bar_->setObjectName(QStringLiteral("loadingBar"));
    // The controller's progress is a fraction, and MainScreenWidget::sync multiplies it by 1000 to
    // fit this range: 0.425 becomes 425.
    bar_->setRange(0, 1000);
    bar_->setTextVisible(false);
    bar_->setFixedHeight(8);
    stage_ = new QLabel(box);
    stage_->setObjectName(QStringLiteral("loadingtxt2"));
    stage_->setAlignment(Qt::AlignCenter);
    QFont f = stage_->font();
    f.setBold(true);
    stage_->setFont(f);
    v->addWidget(second_);
    v->addWidget(bar_);
    v->addWidget(stage_);
    auto* outer = new QVBoxLayout(this);
    outer->addStretch();
    auto* h = new QHBoxLayout;
    h->addStretch();
    box->setFixedWidth(340);
    h->addWidget(box);
    h->addStretch();
    outer->addLayout(h);
    outer->addStretch();
    // While shown, the overlay lies over the header and the grid and receives their clicks. This
    // keeps it from handing them on to its parent.
    setAttribute(Qt::WA_NoMousePropagation);
}

void LoadingOverlay::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), QColor(16, 10, 32, 150));
}

// ---- MainScreenWidget ------------------------------------------------------------------------

MainScreenWidget::MainScreenWidget(ViewController& controller, QWidget* parent)
    : QWidget(parent), controller_(controller) {
    setObjectName(QStringLiteral("ViewController"));
    header_ = new QWidget(this);
    header_->setFixedHeight(76);
    auto* h = new QHBoxLayout(header_);
    h->setContentsMargins(20, 10, 20, 10);
    auto* icon = new QLabel(header_);
    icon->setObjectName(QStringLiteral("topIcon"));
    icon->setPixmap(QPixmap(QString::fromStdString((appResourceDir() / "icon" / "lumora-256.png").string()))
                        .scaled(44, 44, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* title = new QLabel(QStringLiteral("Lumora"), header_);
    title->setStyleSheet(QStringLiteral("color:white;font-size:24px;font-weight:700;"));
    badge_ = new QLabel(QStringLiteral("Photo restoration"), header_);
    badge_->setObjectName(QStringLiteral("topBadge"));
    badge_->setStyleSheet(QStringLiteral(
        "background:#9268ff;color:white;border-radius:8px;padding:4px 10px;font-weight:600;"));
    badge_->setFixedHeight(28);
    sparkle_ = new QLabel(header_);
    sparkle_->setObjectName(QStringLiteral("sparksTop"));
    sparkle_->setFixedSize(40, 40);
    sparkle_->setScaledContents(true);
    about_ = new QPushButton(QStringLiteral("About"), header_);
    about_->setObjectName(QStringLiteral("infoButton"));
    about_->setCursor(Qt::PointingHandCursor);
    about_->setFixedHeight(30);
    about_->setStyleSheet(QStringLiteral(
        "QPushButton{color:#e6ddff;background:transparent;border:1px solid #7d66c9;"
        "border-radius:14px;padding:5px 14px;}QPushButton:hover{background:#3b2a6e;}"));
    h->addWidget(icon);
    h->addWidget(title);
    h->addSpacing(8);
    h->addWidget(badge_);
    h->addWidget(sparkle_);
    h->addStretch();
    h->addWidget(about_);
    grid_ = new EffectGrid(controller_, this);
    // Created after the header and the grid, so it is stacked above both. It stays hidden until
    // sync() finds the controller's loading indicator shown.
    overlay_ = new LoadingOverlay(this);
    overlay_->hide();
}

// Placed by hand and not by a layout, because the overlay has to lie over the other two. At
// 1000x760 the header takes the top 76 pixels and the grid gets 968x672 at (16, 88).
void MainScreenWidget::resizeEvent(QResizeEvent*) {
    header_->setGeometry(0, 0, width(), header_->height());
    grid_->setGeometry(16, header_->height() + 12, width() - 32, height() - header_->height() - 12);
    overlay_->setGeometry(rect());
}

void MainScreenWidget::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), kBackdrop);
    QLinearGradient grad(0, 0, width(), 0);
    grad.setColorAt(0, kHeader);
    grad.setColorAt(1, QColor(34, 52, 120));
    g.fillRect(QRect(0, 0, width(), header_->height()), grad);
}

void MainScreenWidget::sync() {
    // The grid is filled once, on the first sync after the controller reports it loaded.
    // gridShown_ then keeps the repeated calls from reloading it.
    if (controller_.gridLoaded() && !gridShown_) {
        grid_->reload();
        gridShown_ = true;
    }
    badge_->setVisible(!controller_.topBadge.hidden);
    sparkle_->setVisible(!controller_.sparksTop.hidden);
    // The frame is compared by name, so its picture is fetched when the animation moves on and not
    // at each tick of the timer.
    if (controller_.sparksTopFrame != shownFrame_) {
        shownFrame_ = controller_.sparksTopFrame;
        sparkle_->setPixmap(assetPixmap(shownFrame_));
    }
    // Compared with the overlay's own flag: isVisible() is false while another screen covers
    // this one, which would leave a stale overlay to reappear with the grid.
    const bool covered = !controller_.loadingInd().hidden;
    // Equal values mean a mismatch: the overlay is wanted but hidden, or no longer wanted but
    // still shown. The blur is therefore set up or removed once per change and not on each call.
    if (covered == overlay_->isHidden()) {
        overlay_->setVisible(covered);
        overlay_->raise();
        // The blurred backdrop of the overlay.
        if (covered) {
            // The grid takes ownership of the effect. Setting nullptr later removes the blur and
            // deletes it.
            auto* blur = new QGraphicsBlurEffect(grid_);
            blur->setBlurRadius(14);
            grid_->setGraphicsEffect(blur);
        } else {
            grid_->setGraphicsEffect(nullptr);
        }
    }
    overlay_->bar()->setVisible(!controller_.loadingBar().hidden);
    overlay_->bar()->setValue(static_cast<int>(controller_.loadingBar().value() * 1000.0));
    overlay_->stage()->setText(QString::fromStdString(controller_.loadingtxt2().text));
    overlay_->second()->setVisible(!controller_.loadingTxt3.hidden);
}

// ---- InfoCardDialog, InfoDialog --------------------------------------------------------------

InfoCardDialog::InfoCardDialog(const FloatingViewController& c, QWidget* parent)
    : QDialog(parent), card(c) {
    setObjectName(QStringLiteral("infoV"));
    // The dialog deletes itself when closed, so its creator must make it with new and not hold a
    // plain pointer to it.
    setAttribute(Qt::WA_DeleteOnClose);
    // The card is loaded first, since the title, texts and picture below are taken from it.
    card.viewDidLoad();
    setWindowTitle(QString::fromStdString(card.titleString));
    setStyleSheet(QStringLiteral("QDialog{background:#1b1530;} QLabel{color:white;}"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(24, 24, 24, 20);
    v->setSpacing(14);
    image_ = new RoundedImageView(16, this);
    image_->setObjectName(QStringLiteral("mainImg"));
    image_->setMinimumSize(480, 360);
    image_->setPixmap(assetPixmap(card.mainImg));
    title_ = new QLabel(QString::fromStdString(card.titleLabel.text), this);
    title_->setObjectName(QStringLiteral("titleLabel"));
    title_->setStyleSheet(QStringLiteral("font-size:22px;font-weight:700;"));
    info_ = new QLabel(QString::fromStdString(card.infoLabel.text), this);
    info_->setObjectName(QStringLiteral("infoLabel"));
    info_->setWordWrap(true);
    info_->setStyleSheet(QStringLiteral("font-size:15px;color:#ddd5f5;"));
    auto* close = pillButton(QStringLiteral("Close"), this, 18);
    close->setObjectName(QStringLiteral("closePn"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    v->addWidget(image_, 1);
    v->addWidget(title_);
    v->addWidget(info_);
    v->addWidget(close, 0, Qt::AlignRight);
    resize(560, 640);
}

// Takes the controller by reference, and the Terms button goes on using it, so it must outlive the
// dialog. MainWindow keeps one controller for its whole life and loads it again for each dialog it
// opens.
InfoDialog::InfoDialog(InfoViewController& controller, QWidget* parent) : QDialog(parent) {
    setObjectName(QStringLiteral("info"));
    setAttribute(Qt::WA_DeleteOnClose);
    controller.viewDidLoad();
    setWindowTitle(QStringLiteral("About Lumora"));
    setStyleSheet(QStringLiteral("QDialog{background:#1b1530;} QLabel{color:white;}"));
    auto* v = new QVBoxLayout(this);
    v->setContentsMargins(28, 28, 28, 22);
    v->setSpacing(14);
    auto* icon = new QLabel(this);
    icon->setPixmap(QPixmap(QString::fromStdString((appResourceDir() / "icon" / "lumora-256.png").string()))
                        .scaled(96, 96, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    auto* title = new QLabel(QStringLiteral("Lumora %1").arg(QStringLiteral(LUMORA_VERSION)), this);
    title->setStyleSheet(QStringLiteral("font-size:22px;font-weight:700;"));
    auto* text = new QLabel(
        QStringLiteral("Restore your photos: colorize, sharpen faces, fix low resolution, remove "
                       "objects and backgrounds, repair damage, enhance and dehaze.\n\nDehaze, "
                       "background removal and the object-removal editor run on this computer; "
                       "the other effects use the Lumora processing service."),
        this);
    text->setWordWrap(true);
    text->setStyleSheet(QStringLiteral("color:#ddd5f5;font-size:14px;"));
    // The corner radius is read here, after viewDidLoad has run.
    terms_ = pillButton(QStringLiteral("Terms of use"), this, static_cast<int>(controller.termsbtn.cornerRadius));
    terms_->setObjectName(QStringLiteral("termsbtn"));
    terms_->setFixedHeight(48);
    connect(terms_, &QPushButton::clicked, this, [&controller] { controller.showTerms(); });
    auto* close = linkButton(QStringLiteral("Close"), this);
    close->setObjectName(QStringLiteral("closePn"));
    connect(close, &QPushButton::clicked, this, &QDialog::accept);
    v->addWidget(icon, 0, Qt::AlignHCenter);
    v->addWidget(title, 0, Qt::AlignHCenter);
    v->addWidget(text);
    v->addStretch();
    v->addWidget(terms_);
    v->addWidget(close, 0, Qt::AlignHCenter);
    resize(440, 520);
}

// ---- ResultScreenWidget ----------------------------------------------------------------------

ResultScreenWidget::ResultScreenWidget(std::shared_ptr<FinalResultViewController> controller,
                                       std::function<void()> requestClose, QWidget* parent)
    : QWidget(parent), controller_(std::move(controller)), requestClose_(std::move(requestClose)) {
    setObjectName(QStringLiteral("resultFinal"));
    setFocusPolicy(Qt::StrongFocus);
    // The controller's load sets the corner radii the widgets are built with.
    controller_->viewDidLoad();
    image_ = new RoundedImageView(controller_->mainImgV.cornerRadius, this);
    image_->setObjectName(QStringLiteral("mainImgV"));
    save_ = pillButton(QStringLiteral("Save"), this, static_cast<int>(controller_->saveBtn.cornerRadius));
    save_->setObjectName(QStringLiteral("saveBtn"));
    save_->setFixedSize(160, 48);
    save_->setShortcut(QKeySequence::Save);
    save_->setToolTip(QStringLiteral("Save to the album (Ctrl+S)"));
    compare_ = new QPushButton(QStringLiteral("Hold to compare"), this);
    compare_->setObjectName(QStringLiteral("compareBtn"));
    compare_->setToolTip(QStringLiteral("Press and hold (or hold the space bar) to see the original"));
    compare_->setFixedSize(170, 48);
    compare_->setCursor(Qt::PointingHandCursor);
    compare_->setStyleSheet(QStringLiteral(
        "QPushButton{background:rgba(255,255,255,30);color:white;border:1px solid #7d66c9;"
        "border-radius:24px;}QPushButton:pressed{background:rgba(146,104,255,120);}"));
    close_ = new QPushButton(QStringLiteral("✕"), this);
    close_->setObjectName(QStringLiteral("closeBtn"));
    close_->setToolTip(QStringLiteral("Close (Esc)"));
    close_->setFixedSize(36, 36);
    close_->setCursor(Qt::PointingHandCursor);
    close_->setStyleSheet(QStringLiteral(
                              "QPushButton{background:rgba(255,255,255,40);color:white;border:none;"
                              "border-radius:%1px;font-size:16px;}"
                              "QPushButton:hover{background:rgba(255,255,255,80);}")
                              .arg(static_cast<int>(controller_->closeBtn.cornerRadius)));
    connect(save_, &QPushButton::clicked, this, [this] {
        // Here and in the handlers below, sync() follows the controller call so that a changed
        // picture shows at once and does not wait for the window's timer.
        controller_->saveImage();
        sync();
    });
    // Uses pressed and released rather than clicked, so the original stays in view for exactly as
    // long as the button is held.
    connect(compare_, &QPushButton::pressed, this, [this] {
        controller_->showDiff();
        sync();
    });
    connect(compare_, &QPushButton::released, this, [this] {
        controller_->showRes();
        sync();
    });
    // The widget does not close itself. It asks its owner, and MainWindow::closeResult may first
    // put a question to the user.
    connect(close_, &QPushButton::clicked, this, [this] { requestClose_(); });
    auto* links = new QWidget(this);
    links->setObjectName(QStringLiteral("links"));
    auto* lh = new QHBoxLayout(links);
    lh->setContentsMargins(0, 0, 0, 0);
    const std::pair<const char*, void (FinalResultViewController::*)()> linkActions[] = {
        {"Facebook", &FinalResultViewController::fbb},  {"Instagram", &FinalResultViewController::instab},
        {"Twitter", &FinalResultViewController::twb},   {"YouTube", &FinalResultViewController::ytb},
        {"Website", &FinalResultViewController::geb}};
    for (const auto& [label, action] : linkActions) {
        auto* b = linkButton(QString::fromUtf8(label), links);
        // The member pointer is copied into the lambda, because linkActions is a local array that
        // is gone by the time of a click.
        connect(b, &QPushButton::clicked, this, [this, action = action] { ((*controller_).*action)(); });
        lh->addWidget(b);
    }
    links->adjustSize();
    sync();
}

// Tells pictures apart by buffer address and size, which costs almost nothing per call. Pixels
// changed in place would therefore go unnoticed; a new picture needs a new buffer. Holding the
// bitmap in shownPixels_ keeps the old buffer alive, so its address cannot be given to the next
// picture and hide the change.
void ResultScreenWidget::sync() {
    const Image& shown = controller_->mainImgV.image;
    if (shown.bitmap.data != shownPixels_.data || shown.bitmap.size() != shownPixels_.size()) {
        shownPixels_ = shown.bitmap;
        image_->setPixmap(QPixmap::fromImage(toQImage(shown)));
    }
}

// The lowest 150 pixels are kept for the buttons and links. At 1000x760 the photo gets 920x540 at
// (40, 70), the buttons start at y = 634, compare at x = 318 and save at x = 512, 12 pixels either
// side of the middle, and the links sit at y = 708.
void ResultScreenWidget::resizeEvent(QResizeEvent*) {
    close_->move(20, 20);
    const int bottom = 150;
    image_->setGeometry(40, 70, width() - 80, height() - 70 - bottom);
    const int y = height() - bottom + 24;
    compare_->move(width() / 2 - compare_->width() - 12, y);
    // Remembered as the Save button's resting place, to which pulse() returns it at the end.
    saveBase_ = QRect(width() / 2 + 12, y, save_->width(), save_->height());
    save_->setGeometry(saveBase_);
    if (auto* links = findChild<QWidget*>(QStringLiteral("links")))
        links->move((width() - links->width()) / 2, height() - 52);
}

void ResultScreenWidget::paintEvent(QPaintEvent*) {
    QPainter g(this);
    g.fillRect(rect(), QColor(20, 15, 36));
}

void ResultScreenWidget::keyPressEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Escape) {
        requestClose_();
        return;
    }
    // A held key sends repeated press and release events. Skipping the repeats here and in
    // keyReleaseEvent keeps the original in view until the key is really let go.
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        controller_->showDiff();
        sync();
        return;
    }
    QWidget::keyPressEvent(e);
}

void ResultScreenWidget::keyReleaseEvent(QKeyEvent* e) {
    if (e->key() == Qt::Key_Space && !e->isAutoRepeat()) {
        controller_->showRes();
        sync();
        return;
    }
    QWidget::keyReleaseEvent(e);
}

// Plays what the controller has recorded and then empties the list, so the next call does not play
// it again. Records for properties other than "transform" are dropped. `options` carries the
// number of repeats, and a target other than "saveBtn" means the photo.
void ResultScreenWidget::playAnimations() {
    for (const AnimationRecord& r : controller_->animations.records()) {
        if (r.property != "transform") continue;
        QWidget* target = r.target == "saveBtn" ? static_cast<QWidget*>(save_) : image_;
        pulse(target, static_cast<int>(r.options), r.value);
    }
    controller_->animations.clear();
}

void ResultScreenWidget::pulse(QWidget* target, int repeats, double factor) {
    auto* anim = new QVariantAnimation(this);
    // One repeat is there and back again, 0.25 s each way, eased in and out.
    anim->setDuration(500);
    anim->setStartValue(0.0);
    anim->setEndValue(1.0);
    // Qt takes a loop count of 0 as "do not run" and -1 as "run forever", so the count is kept at
    // 1 or more.
    anim->setLoopCount(std::max(1, repeats));
    const QEasingCurve ease(QEasingCurve::InOutQuad);
    connect(anim, &QVariantAnimation::valueChanged, this, [this, target, factor, ease](const QVariant& v) {
        const double t = v.toDouble();
        // Folds the run into a way out and a way back: t = 0.25 gives 0.5, t = 0.5 gives 1 and t =
        // 0.75 gives 0.5 again. With a factor of 1.1 the scale is 1.05 at the quarter points, 1.1
        // in the middle and 1 at both ends.
        const double leg = t < 0.5 ? t * 2 : 2 - t * 2;
        const double s = 1.0 + (factor - 1.0) * ease.valueForProgress(leg);
        if (target == image_) {
            image_->setPulse(s);
        } else {
            const QSizeF size = QSizeF(saveBase_.size()) * s;
            target->setGeometry(QRectF(QPointF(saveBase_.center()) - QPointF(size.width() / 2, size.height() / 2), size).toRect());
        }
    });
    connect(anim, &QVariantAnimation::finished, this, [this, target] {
        if (target == image_) image_->setPulse(1.0);
        else target->setGeometry(saveBase_);
    });
    // The animation frees itself when it ends. As a child of this widget it is also deleted with
    // the screen, so its lambdas do not run after the screen is gone.
    anim->start(QAbstractAnimation::DeleteWhenStopped);
}

}  // namespace lumora
