// "avc": the object-removal editor on screen, thin over aViewController.
//
// The widgets mirror the controller's outlets in sync() and forward every user action to the
// controller's action methods. The window owns the layout: it writes the frames the controller
// reads (its view, the scroll view and image views, the panel and the loupe) from the widget
// geometry, and keeps the scroll view's zoom and offset in the model. Recorded animations are
// replayed with their durations and delays; a widget shows its model value once its animation
// is over.
//
// Pointer input (mouse, pen, one finger) reaches the controller as touchBegan/Moved/Ended/
// Cancelled with points in mainImgV's and the editor's coordinates at any zoom and pan. Two
// fingers pinch and pan, the wheel pans, Ctrl+wheel zooms about the pointer, space-drag pans.
#pragma once

#include <QElapsedTimer>
#include <QFrame>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QPointer>
#include <QPushButton>
#include <QSlider>
#include <QTimer>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "editor/editor_controller.hpp"
#include "platform/photo_services.hpp"

class QButtonGroup;
class QTouchEvent;

namespace lumora {

class EditorWindow;

// What the editor window needs from the application window.
struct EditorWindowServices {
    std::shared_ptr<EditorModel> model;  // one for the process
    PhotoPicker* picker = nullptr;
    PhotoLibrary* album = nullptr;
    AlertPresenter* alerts = nullptr;
    SettingsStore* settings = nullptr;
    // Takes the editor off screen (after closepanel).
    std::function<void()> dismiss;
    // Shows the information screen; `closed` runs when it is gone.
    std::function<void(std::function<void()> closed)> presentInfo;
    std::function<void()> requestReview;
};

// A turning arc, the activity indicator of the overlays.
class Spinner : public QWidget {
    Q_OBJECT
  public:
    explicit Spinner(QWidget* parent, int side = 64);

  protected:
    void paintEvent(QPaintEvent*) override;
    void showEvent(QShowEvent*) override;
    void hideEvent(QHideEvent*) override;

  private:
    QTimer tick_;
    int angle_ = 0;
};

// The loupe (`loupeView`) with its grid (`gridView`): the controller's image in a rounded,
// bordered square; the grid fades out while it shows the brush preview.
class LoupeWidget : public QWidget {
    Q_OBJECT
  public:
    LoupeWidget(QWidget* parent, aViewController& c);
    void setImage(const Image& image);

  protected:
    void paintEvent(QPaintEvent*) override;

  private:
    aViewController& c_;
    const void* shownData_ = nullptr;
    QPixmap pixmap_;
};

// A plain filled backdrop that keeps pointer events from what is under it.
class FilledOverlay : public QWidget {
    Q_OBJECT
  public:
    explicit FilledOverlay(QWidget* parent);
    QColor fill;

  protected:
    void paintEvent(QPaintEvent*) override;
};

// Values that follow the controller's recorded animations: a track plays its segments in
// order, each from where the previous one ended, and then rests on the model's value.
class AnimationTracks {
  public:
    struct Segment {
        double to = 0;
        double duration = 0;  // seconds
        double delay = 0;
        double damping = 0;  // > 0: spring
    };
    void start(const std::string& key, double from, Segment s);
    void queue(const std::string& key, Segment s);
    // The shown value of `key`: the animated one while its track runs, else `model`.
    double value(const std::string& key, double model);
    bool running(const std::string& key);
    bool anyRunning();
    void stop(const std::string& key);
    // Total seconds (delays included) of the track's segments, 0 when idle.
    double scheduledSeconds(const std::string& key) const;
    void finishAll() { tracks_.clear(); }

  private:
    struct Track {
        double from = 0;
        double startMs = 0;
        std::vector<Segment> segments;
    };
    double nowMs() const { return clock_.isValid() ? static_cast<double>(clock_.elapsed()) : 0; }
    void advance(Track& t, double now);
    std::map<std::string, Track> tracks_;
    QElapsedTimer clock_;
};

// "scrollV": the zoomable, pannable image area drawing backimg, mainImgV and tmp3, the mask
// overlay and the brush outline.
class EditorCanvas : public QWidget {
    Q_OBJECT
  public:
    EditorCanvas(EditorWindow& window, aViewController& controller, QWidget* parent);
    // Shown zoom and offset (content pixels) and the point conversions they give.
    double zoom() const { return zoom_; }
    QPointF offset() const { return offset_; }
    QPointF toContent(QPointF widgetPoint) const { return (widgetPoint + offset_) / zoom_; }
    QPointF toWidget(QPointF contentPoint) const { return contentPoint * zoom_ - offset_; }
    // Zooms to `z` keeping `anchor` (widget coordinates) over the same content point.
    void zoomAbout(double z, QPointF anchor);
    void panBy(QPointF delta);
    // Writes the shown zoom and offset into scrollV (and back after an animation).
    void setView(double z, QPointF offset);
    void clampOffset();
    bool strokeActive() const { return stroke_.has_value(); }
    // Ends the stroke under way as a cancelled touch and puts the canvas back as it was.
    void cancelStroke();
    void setComparing(bool on);
    bool comparing() const { return comparing_; }
    // The layers around `area` (canvas coordinates) as drawn, without the brush outline.
    QImage renderArea(QRectF area);
    Spinner* maskSpinner() const { return maskSpinner_; }

  protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent*) override;
    void mouseMoveEvent(QMouseEvent*) override;
    void mouseReleaseEvent(QMouseEvent*) override;
    void tabletEvent(QTabletEvent*) override;
    void wheelEvent(QWheelEvent*) override;
    bool event(QEvent*) override;
    void leaveEvent(QEvent*) override;
    void resizeEvent(QResizeEvent*) override;

  private:
    friend class EditorWindow;
    struct Stroke {
        QPointF lastContent;
        // What the canvas was before the stroke, to put back on a cancel.
        Image mainImage, canvasImage;
        cv::Mat maskMat;
        bool maskEdited = false;
    };
    TouchPoint touchPoint(QPointF widgetPoint, QPointF previousContent) const;
    void pointerDown(QPointF p);
    void pointerMove(QPointF p);
    void pointerUp(QPointF p);
    void touchEvent(QTouchEvent* e);
    void drawLayers(QPainter& g, bool withOverlays);
    const QImage& imageFor(int slot, const Image& image);

    EditorWindow& window_;
    aViewController& c_;
    double zoom_ = 1.0;
    QPointF offset_;
    std::optional<Stroke> stroke_;
    bool panning_ = false;
    QPointF panLast_;
    bool pinching_ = false;
    double pinchStartZoom_ = 1, pinchStartDistance_ = 1;
    QPointF pinchLastCentre_;
    std::optional<QPointF> hover_;
    QPointF tmp3Origin_;
    bool comparing_ = false;
    bool rendering_ = false;
    struct Cached {
        const void* data = nullptr;
        cv::Size size;
        QImage image;
    };
    Cached cache_[5];
    Spinner* maskSpinner_;
};

class EditorWindow : public QWidget {
    Q_OBJECT
  public:
    explicit EditorWindow(EditorWindowServices services, QWidget* parent = nullptr);
    ~EditorWindow() override;

    aViewController& controller() { return *controller_; }
    EditorCanvas* canvas() const { return canvas_; }
    // Comes on screen with `photo`: the controller's appearance work, then the first sync.
    void appear(const Image& photo);
    // Mirrors the controller's outlets onto the widgets and replays new animations.
    void sync();
    // Jumps every running animation to its end (screenshots, tests).
    void settleAnimations();
    AnimationTracks& tracks() { return tracks_; }

    // A result that changed since it was last saved.
    bool hasUnsavedResult() const;
    // Asks first when the result is unsaved, then closes through the controller.
    void requestClose();
    void openPhoto();
    void save();
    void undo();
    // The brush slider of the panel on screen, moved by `steps` and its action fired.
    void stepBrush(int steps);

    // Widgets by outlet name (tests and screenshots).
    QWidget* widget(const std::string& outlet) const;
    QPushButton* button(const std::string& outlet) const;
    QSlider* slider(const std::string& outlet) const;
    QButtonGroup* segments(const std::string& outlet) const;
    QWidget* toolMenu() const { return menu_; }
    QWidget* panel(const std::string& outlet) const;
    // The panel the dock shows now ("tool01", "tool02", "blur", "tool04", "Tool05").
    std::string shownPanel() const { return shownPanel_; }
    QWidget* loadOverlayWidget() const { return loadOverlay_; }
    QWidget* repairOverlayWidget() const { return repairOverlay_; }
    QWidget* loupeWidget() const { return loupe_; }
    QFrame* popover() const { return popover_; }
    QLabel* statusLine() const { return status_; }
    // The top of the tool menu and of the panel dock as drawn now (editor coordinates).
    int menuTop() const;
    int panelTop() const;

  protected:
    void resizeEvent(QResizeEvent*) override;
    void paintEvent(QPaintEvent*) override;
    void keyPressEvent(QKeyEvent*) override;
    void keyReleaseEvent(QKeyEvent*) override;

  private:
    friend class EditorCanvas;
    class TrackingAlbum;

    void buildTopBar();
    void buildMenu();
    void buildPanels();
    void buildOverlays();
    void buildPopover();
    QPushButton* makeButton(const std::string& outlet, const QString& text, const QString& tip,
                            QWidget* parent, std::function<void()> action, bool accent = false);
    QSlider* makeSlider(const std::string& outlet, Slider& model, QWidget* parent,
                        std::function<void()> onChange, std::function<void()> onRelease = {});
    QButtonGroup* makeSegments(const std::string& outlet, SegmentedControl& model,
                               const QStringList& titles, QWidget* parent, QWidget** box,
                               std::function<void()> onChange);
    // Runs a controller action from a control, then mirrors its effects.
    void act(const std::function<void()>& action);
    bool ignoring() const { return controller_->ignoringInteractionEvents(); }

    void relayout();
    void pushLayout();
    void replayAnimations();
    void syncControls();
    void syncOverlays();
    void syncStatus();
    std::string dockPanel() const;
    void showPopover(const PopoverRequest& request);
    Image renderForLoupe(Rect area);

    EditorWindowServices services_;
    std::unique_ptr<TrackingAlbum> album_;
    std::unique_ptr<aViewController> controller_;
    AnimationTracks tracks_;
    std::size_t animationsSeen_ = 0;
    // The last shown value of each replayed property: where its next animation starts.
    std::map<std::string, double> shown_;
    // The result as last saved (shares its pixels), for the unsaved-result question.
    Image savedResult_;
    const void* shownPhoto_ = nullptr;
    // The tool menu's last chosen tool was the blur brush: its panel is the one shown when no
    // other tool panel is (the blur brush has no panel outlet of its own).
    bool blurPanel_ = false;
    std::string shownPanel_;
    bool syncing_ = false;
    bool spaceHeld_ = false;
    QTimer brushPreviewEnd_;

    QWidget* topBar_ = nullptr;
    QWidget* menu_ = nullptr;
    QWidget* dock_ = nullptr;
    QPushButton* hideHandle_ = nullptr;
    EditorCanvas* canvas_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* arrowUp_ = nullptr;
    QLabel* arrowUpLabel_ = nullptr;
    QWidget* startPanel_ = nullptr;
    LoupeWidget* loupe_ = nullptr;
    FilledOverlay* loadOverlay_ = nullptr;
    QLabel* loadTitle_ = nullptr;
    QLabel* loadText_ = nullptr;
    Spinner* loadSpinner_ = nullptr;
    FilledOverlay* repairOverlay_ = nullptr;
    Spinner* repairSpinner_ = nullptr;
    QLabel* repairProgress_ = nullptr;
    QWidget* shield_ = nullptr;
    QFrame* popover_ = nullptr;
    QPushButton* compare_ = nullptr;
    QPushButton* commit_ = nullptr;
    QPushButton* blurApply_ = nullptr;

    std::map<std::string, QWidget*> panels_;
    std::map<std::string, QPushButton*> buttons_;
    std::map<std::string, std::pair<QSlider*, Slider*>> sliders_;
    std::map<std::string, std::pair<QButtonGroup*, SegmentedControl*>> segments_;
    std::map<std::string, QWidget*> segmentBoxes_;
    std::map<std::string, QWidget*> widgets_;  // every outlet widget by name
};

}  // namespace lumora
