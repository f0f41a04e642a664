// The object-removal editor's controller `aViewController`, headless.
//
// Outlets are control models (platform/controls.hpp, imaging/image_view.hpp); actions are the
// public methods a control fires; alerts go through the AlertPresenter; long operations
// suspend input (disableUI/enableUI), show an overlay, start after a delay on the main queue
// and finish on the main queue. The editor's state lives in an EditorModel
// (editor/editor_state.hpp) that the caller may share, so it can outlive a closed editor.
//
// Touches arrive through touchBegan/touchMoved/touchEnded/touchCancelled with the previous and
// current points in the image view's and the controller view's coordinates; while input is
// suspended they are dropped, as the platform would not deliver them.
//
// Work queued on the main queue or on dispatch queues holds a weak token: a controller
// destroyed before it runs makes it a no-op.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <opencv2/core.hpp>
#include <optional>
#include <string>

#include "editor/auto_mask.hpp"
#include "editor/editor_state.hpp"
#include "imaging/image.hpp"
#include "imaging/image_view.hpp"
#include "inpaint/precision.hpp"
#include "inpaint/repair.hpp"
#include "platform/alert.hpp"
#include "platform/controls.hpp"
#include "platform/job.hpp"
#include "platform/photo_services.hpp"
#include "platform/settings.hpp"

namespace lumora {

// The options popover as the editor asks for it.
struct PopoverRequest {
    std::string identifier;  // "pop"
    Size preferredContentSize{};
    Rect sourceRect{};
    unsigned arrowDirections = 0;
    int presentationStyle = 0;
};

// What the editor needs from outside: photo services, alerts, settings, other screens.
struct EditorServices {
    // The state the editor works on; empty: the controller makes one of its own.
    std::shared_ptr<EditorModel> model;
    PhotoPicker* picker = nullptr;
    PhotoLibrary* library = nullptr;
    AlertPresenter* alerts = nullptr;
    SettingsStore* settings = nullptr;  // nullptr: userDefaults()
    std::filesystem::path faceCascade = kFaceCascadePath;
    // Localised text for "rep", "loading", "rateQ", "rateA", "yes", "contactH"; empty: English.
    std::function<std::string(const std::string&)> localized;
    std::function<void()> dismissEditor;                                // closepanel:
    std::function<void(std::function<void()> completion)> presentInfo;  // infoset: ("info")
    std::function<void(const PopoverRequest&)> presentPopover;          // popoverBtn:
    std::function<void()> requestReview;                                // rateAppa "yes"
    // Renders the controller view around `area` (view coordinates) for the loupe; empty: black.
    std::function<Image(Rect area)> renderView;
};

// English texts behind the localisation keys.
std::string defaultLocalizedString(const std::string& key);

// One tracked pointer event: points in the image view (mainImgV) and in the controller view.
struct TouchPoint {
    Point inImageView;
    Point previousInImageView;
    Point inView;
};

class aViewController {
  public:
    explicit aViewController(EditorServices services);
    ~aViewController();
    aViewController(const aViewController&) = delete;
    aViewController& operator=(const aViewController&) = delete;

    // ---- model ---------------------------------------------------------------------------
    void setToEditImg(const Image& image) { toEditImg = image; }
    Image toEditImg;
    EditorModel& model() { return *model_; }
    const EditorModel& model() const { return *model_; }

    // ---- outlets -------------------------------------------------------------------------
    View view{"view"};
    ScrollView scrollV{"scrollV"};
    View tmpV{"tmpV"};
    ImageView mainImgV{"mainImgV"}, backimg{"backimg"}, tmp3{"tmp3"};
    Button addBtn{"addBtn"}, infoBtn{"infoBtn"}, saveBtn{"saveBtn"}, popoverBtn{"popoverBtn"};
    Button closepbtn{"closepbtn"}, plusbtn{"plusbtn"}, btncam{"btncam"}, savebtn2{"savebtn2"};
    LayoutConstraint toolsTopConst{"toolsTopConst", 4};
    Button showToolSelector{"showToolSelector"};
    Button tool01btn{"tool01btn"}, tool02btn{"tool02btn"}, tool03btn{"tool03btn"},
        tool04btn{"tool04btn"}, tool05Btn{"tool05Btn"};
    View tool01{"tool01"}, tool02{"tool02"}, tool04{"tool04"}, Tool05{"Tool05"};
    LayoutConstraint tool01c{"tool01c", 0}, tool02c{"tool02c", 0};
    Button hideTools{"hideTools"};
    Slider thresholdBar{"thresholdBar", 0, 255, 50};
    SegmentedControl blursegment{"blursegment", 2};
    Slider lineSlider{"lineSlider", 0, 10, 2};
    Button maskBtn{"maskBtn"}, repairBtn{"repairBtn"}, repairBtn2{"repairBtn2"}, editBtn{"editBtn"},
        newmaskbtn{"newmaskbtn"};
    SegmentedControl addsub{"addsub", 2};
    Label labSliderT{"labSliderT"}, filterlabel{"filterlabel"}, widthlabel{"widthlabel"};
    Button undoBtn{"undoBtn"}, setInitialBtn{"setInitialBtn"};
    Slider brushSlid{"brushSlid", 1, 100, 10}, brushSliderSmooth{"brushSliderSmooth", 1, 100, 10},
        tool04Brush{"tool04Brush", 1, 100, 10}, tool05Brush{"tool05Brush", 1, 100, 10};
    Slider tool04Inner{"tool04Inner", 0, 50, 4}, tool04Alpha{"tool04Alpha", 0, 1, 1};
    Slider gaussInnerRadius{"gaussInnerRadius", 0, 50, 15};  // the blur brush's feather
    Button applytool04btn{"applytool04btn"};
    Slider rotationSlider{"rotationSlider", -180, 180, 0};
    Button mirrorLeft{"mirrorLeft"}, mirrorUp{"mirrorUp"}, centerBtn{"centerBtn"};
    View mirrorIcon{"mirrorIcon"}, rotationIcon{"rotationIcon"}, brushIcon{"brushIcon"},
        radiusIcon{"radiusIcon"};
    Button repairBtnTool05{"repairBtnTool05"};
    SegmentedControl tool05segment{"tool05segment", 2}, precisionSelector{"precisionSelector", 3};
    Label tool02titlelabel{"tool02titlelabel"}, tool03title{"tool03title"},
        tool05Lable{"tool05Lable"};
    View topViewStart{"topViewStart"};
    Label arrowUp{"arrowUp"}, arrowUpLabel{"arrowUpLabel"}, topPhotoLabel{"topPhotoLabel"};
    SegmentedControl zoomSeg{"zoomSeg", 2};
    ImageView loupeView{"loupeView"}, gridView{"gridView"};

    // The mask overlay (blur, black square, spinner) while a mask is computed.
    struct MaskOverlay {
        Rect blurFrame, squareFrame, indicatorFrame;
    };
    std::optional<MaskOverlay> maskOverlay;
    // The removal overlay (`loadOverlay`): dark view with the "rep" and "loading" texts.
    struct LoadOverlay {
        Rect frame;
        Label title{"loadOverlayTitle"};
        Label loading{"loadOverlayLoading"};
        Point indicatorCenter;
    };
    std::optional<LoadOverlay> loadOverlay;
    // The repair overlay (`showLoadingTool05`): a dark blur with a spinner and the percentage
    // label, or, with reduced transparency, a black view with the spinner and no label.
    struct RepairOverlay {
        Rect frame;
        bool reduceTransparency = false;
        Rect indicatorFrame;
        std::optional<Label> progress;  // "%d%%" as the engine posts it
    };
    std::optional<RepairOverlay> repairOverlay;

    AnimationLog animations;
    // The application ignores touches (beginIgnoringInteractionEvents) while true.
    bool ignoringInteractionEvents() const { return ignoringEvents_; }
    // "Main" storyboard lay-out stand-in: the frames the screen would give the views.
    void applyDefaultLayout(Size screen = {375, 812});

    // ---- screen life ---------------------------------------------------------------------
    void viewDidLoad();
    void prepareLayout();
    void viewDidAppear();
    void initialSetup();

    // ---- state, history, save ----------------------------------------------------------
    void deviceClass();
    void addImage();
    void addCam();
    void showPick(PickerSource source = PickerSource::PhotoLibrary);
    void imagePickerDidFinishPicking(const Image& original);
    void setSrcInitial();
    void arrayAddCurImage();
    void undoPress();
    void undoMask();
    void exportToCamRoll();
    void saveImg();
    void closepanel();
    void loadWorkingImage(const Image& image);
    // The editor's stopwatch: getEndTimer() gives the seconds since the last setTimer().
    void setTimer();
    double getEndTimer() const;

    // ---- automatic mask ----------------------------------------------------------------
    void makeMask();
    void maskLoading();
    void genMask();
    cv::Mat newCanny();
    cv::Mat detectFaces();
    void removeMaskLoad();
    void threshChange();
    void selectblur() {}
    void changeSmoothWidth() {}

    // ---- selection and removal ---------------------------------------------------------
    void applyMask();
    void applymask1();
    void applySel();
    void removeLoad();
    void editCurrentMask();
    void newMaskAction();
    void showPreviousStepsAlert();
    void showPreviousStepsAlert2();
    void showPreviousStepsAlert4();
    void maskFromCanvas();

    // ---- touches, brush, loupe ---------------------------------------------------------
    void touchBegan(const TouchPoint& t);
    void touchMoved(const TouchPoint& t);
    void touchEnded(const TouchPoint& t);
    void touchCancelled(const TouchPoint& t);
    void setbeginimg();
    void setendimg();
    Image zoomViewImg();
    Image getPreviewBrush();
    float previewDiameter() const;
    int loupeSide() const;
    void brushChanger();
    void brushChangeEnd();
    void changeBrushSizeSmoother();
    void tool04BrushChange();
    void tool05BrushChange();

    // ---- screen and panels -------------------------------------------------------------
    void openMenu();
    void closeTools();
    void showTools() { openMenu(); }
    void hideEverything();
    void hideToolsAction() { hideEverything(); }
    void tool01enable() {}
    void tool02enable() {}
    void tool03enable();
    void tool04enable();
    void tool05enable();
    void openReplicator(bool unused);
    void loadScreen();
    void disableUI();
    void enableUI();
    void zoomChange();
    View& viewForZoomingInScrollView() { return tmpV; }
    void popoverBtnAction();
    void popoverPresentationControllerDidDismissPopover();
    static int adaptivePresentationStyleForPresentationController() { return -1; }
    void infoset();
    void rateAppa();
    void contactPopp();
    void changeCopyAlpha();

    // ---- painting-pass set-ups of the tools ----------------------------------------------
    void setupTool03();
    void setupTool04();
    void reSetupTool04();
    void setupTool05();

    // ---- blur brush --------------------------------------------------------------------------
    void GaussApplier() { applyTool03(); }
    // Queues the application on the main queue.
    void applyTool03();
    cv::Mat applyGaussianBlur(cv::Mat mask, cv::Mat image);

    // ---- replicator ---------------------------------------------------------------------------
    // Queues the lift on the main queue.
    void applyTool04();
    cv::Mat applyGaussianTool04(cv::Mat mask, cv::Mat image);
    cv::Point2f getCenterOfDraw() const;
    void rotateSliding();
    void flipImageUp();
    void flipImage();
    void centerButton();
    void endApplyTool04();
    // The floating copy as lifted (reference of every rotation) and as shown, RGBA.
    const cv::Mat& liftedCopy() const { return liftedCopy_; }
    const cv::Mat& shownCopy() const { return shownCopy_; }
    int rotationAngle() const { return rotationAngle_; }

    // ---- repair tool --------------------------------------------------------------------------
    void applyTool05();
    void showLoadingTool05();
    void removeLoadingTool05();
    void applyTool05Action();
    // Main-queue completion of a repair: pastes the engine's result and restores the screen.
    void finishRepair(const cv::Mat& repaired, const RepairJob& job);
    // Platform accessibility setting read by the repair overlay.
    std::function<bool()> reduceTransparency = [] { return false; };

  private:
    void resetForNewPhoto(EditorState& s);
    SettingsStore& settings() const;
    std::string localized(const std::string& key) const;
    // Runs `job` on the main queue later, unless this controller is gone by then.
    void later(double seconds, std::function<void()> job);
    void freshPaintingPass(bool touchUndo);
    void confirmToolSwitch(bool showTool01, bool showTool04, bool runSetupTool04);
    void restoreFromHistory(bool mainAlwaysTakesResult);
    void disableUndo();
    void finishRemoval(const cv::Mat& merged, double startTime);
    void canvasToToolMask();
    void showCopy();
    void flashCopy(bool mirrorControls);
    void mirrorFloatingCopy(int flipCode);

    EditorState& state() const { return model_->editing; }
    TouchState& touch() const { return model_->touch; }

    EditorServices services_;
    std::shared_ptr<EditorModel> model_;
    bool ignoringEvents_ = false;
    std::shared_ptr<int> alive_ = std::make_shared<int>(0);
    // Long work started by this editor; a closed editor cancels it.
    CancelToken work_;
    cv::Mat liftedCopy_, shownCopy_;
    int rotationAngle_ = 0;
    PrecisionSettings precision_;
    std::chrono::steady_clock::time_point timer_ = std::chrono::steady_clock::now();
};

}  // namespace lumora
