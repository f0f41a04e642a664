/*
 * Drives the photo editor: it keeps the working image, the mask and the result in step with the
 * views, and takes a photo from set-up through masking and removal to undo and saving. Touches
 * paint into the image shown by mainImgV, which is also kept as canvasImg; a removal turns that
 * canvas, or the automatic mask, into maskMat and sends copies to a background queue. The result
 * returns on the main queue and joins the history. Editor state is written on the main queue, and
 * delayed callbacks check `alive_` before using the controller.
 */
#include "editor/editor_controller.hpp"

#include <chrono>
#include <cmath>
#include <limits>
#include <map>
#include <opencv2/imgproc.hpp>
#include <vector>

#include "editor/brush.hpp"
#include "editor/loupe.hpp"
#include "editor/undo_history.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/removal.hpp"
#include "platform/dispatch.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"
#include "platform/system_info.hpp"

namespace lumora {
namespace {

// Ends of the constraint animations: openMenu() and closeTools() move toolsTopConst between the
// first pair, hideEverything() moves tool01c and tool02c between the second. The same values
// decide whether the menu or panels count as open.
constexpr double kMenuOpen = 93, kMenuClosed = 4;
constexpr double kPanelsIn = 0, kPanelsOut = -230;
const char* const kSwitchMessage =
    "Please keep in mind that if you switch to this tool you will loose mask undo memory and the "
    "current "
    "result will be set as active.";

double secondsSince(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Slider values lose their fraction towards zero: 10.9 becomes 10.
int truncated(double v) {
    return static_cast<int>(v);
}

Size imageSize(const Image& image) {
    return {image.width(), image.height()};
}

}  // namespace

std::string defaultLocalizedString(const std::string& key) {
    static const std::map<std::string, std::string> texts = {
        {"rep", "Removing the selected area"},
        {"loading", "This can take a few seconds. Please wait."},
        {"rateQ", "Do you like Lumora?"},
        {"rateA", "Would you rate it? It takes a moment and helps us a lot."},
        {"yes", "Yes"},
        {"contactH", "Tell us what to improve: write to our support address."},
    };
    // A key without a text is returned as it is, so a forgotten entry shows up on screen as its
    // key.
    const auto it = texts.find(key);
    return it == texts.end() ? key : it->second;
}

// The initialiser of `model_` reads `services_`, so `services_` must stay declared before `model_`
// in the class. A model passed in is shared with its giver; without one the controller makes its
// own.
aViewController::aViewController(EditorServices services)
    : services_(std::move(services)),
      model_(services_.model ? services_.model : std::make_shared<EditorModel>()) {
    applyDefaultLayout();
}

aViewController::~aViewController() {
    // Tells a running removal to stop at its next check. Callbacks already queued are not
    // cancelled by this; they find the `alive_` token expired and do nothing.
    work_.cancel();
}

SettingsStore& aViewController::settings() const {
    return services_.settings ? *services_.settings : userDefaults();
}

std::string aViewController::localized(const std::string& key) const {
    if (services_.localized) return services_.localized(key);
    return defaultLocalizedString(key);
}

void aViewController::later(double seconds, std::function<void()> job) {
    // Jobs capture the controller's address, so the weak token is tested before the job runs: if
    // the editor has gone in the meantime, the job is dropped.
    std::weak_ptr<int> token = alive_;
    mainQueue().after(seconds, [token, job = std::move(job)] {
        if (token.lock()) job();
    });
}

void aViewController::applyDefaultLayout(Size screen) {
    view.frame = {0, 0, screen.width, screen.height};
    scrollV.frame = {0, 100, screen.width, screen.width};
    tmpV.frame = {0, 0, screen.width, screen.width};
    // mainImgV, backimg and tmp3 share one frame, so the mask, the picture under it and the
    // overlay line up point for point.
    mainImgV.frame = {0, 0, screen.width, screen.width};
    backimg.frame = mainImgV.frame;
    tmp3.frame = mainImgV.frame;
    tool01.frame = {0, screen.height - 230, screen.width, 200};
    labSliderT.frame = {20, screen.height - 220, 100, 24};
    maskBtn.frame = {20, screen.height - 130, 100, 40};
    // One tool panel at a time; the set-up shows the repair panel.
    tool01.hidden = true;
    tool02.hidden = true;
}

// ---- screen life ------------------------------------------------------------------------

void aViewController::viewDidLoad() {
    scrollV.scrollsToTop = false;
    // These tools need a photo; resetForNewPhoto() enables them once there is one.
    for (Button* b : {&tool01btn, &tool02btn, &tool04btn, &tool05Btn}) b->enabled = false;
    for (View* v : {static_cast<View*>(&closepbtn), static_cast<View*>(&plusbtn),
                    static_cast<View*>(&btncam), static_cast<View*>(&savebtn2)}) {
        v->cornerRadius = 18;
        v->clipsToBounds = true;
    }
    for (View* v :
         {static_cast<View*>(&repairBtnTool05), static_cast<View*>(&scrollV), &topViewStart}) {
        v->cornerRadius = 24;
        v->clipsToBounds = true;
    }
    prepareLayout();
    scrollV.minimumZoomScale = 1.0;
    scrollV.maximumZoomScale = 6.0;
    scrollV.contentSize = tmpV.frame.size();
    log("asd");  // the load's marker line in the developer log
    // The side is computed from the frames of maskBtn and labSliderT, so these must be laid out
    // before this point.
    const int side = loupeSide();
    loupeView.frame = {20, view.frame.height - side - 26, static_cast<double>(side),
                       static_cast<double>(side)};
    loupeView.hidden = true;
    loupeView.cornerRadius = 8;
    loupeView.clipsToBounds = true;
    gridView.frame = {0, 0, static_cast<double>(side), static_cast<double>(side)};
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
    // Index 1 means no blur: newCanny() blurs when index 0 is selected.
    blursegment.setSelectedIndex(1);
    state().edgeThreshold = truncated(thresholdBar.value());
    editBtn.setEnabledLook(false);
    maskBtn.setEnabledLook(false);
    state().brushSize = 10;
    state().edgeThreshold = truncated(thresholdBar.value());
}

void aViewController::prepareLayout() {
    for (View* v : std::initializer_list<View*>{
             &repairBtn, &repairBtn2, &hideTools, &showToolSelector, &undoBtn, &maskBtn,
             &labSliderT, &filterlabel, &widthlabel, &editBtn, &tool02titlelabel, &tool03title,
             &tool05Lable, &setInitialBtn, &applytool04btn, &newmaskbtn, &mirrorUp, &mirrorLeft,
             &centerBtn})
        v->cornerRadius = 4;
    for (View* v : std::initializer_list<View*>{
             &labSliderT, &filterlabel, &widthlabel, &tool02titlelabel, &tool03title, &tool05Lable,
             &applytool04btn, &newmaskbtn, &mirrorUp, &mirrorLeft, &centerBtn})
        v->clipsToBounds = true;
}

void aViewController::viewDidAppear() {
    // Each appearance sets the editor up again from toEditImg, which also starts a new history and
    // drops an earlier result.
    initialSetup();
    // initialSetup() has just hidden this label and raised the arrow by 20, so the animation
    // brings the arrow back down to where it was.
    if (topPhotoLabel.hidden) {
        arrowUp.hidden = false;
        Rect f = arrowUp.frame;
        f.y += 20;
        arrowUp.animateFrame(animations, f, 1.0, 0, 0.2, 5.0, 0x30000);
    }
    state().edgeThreshold = truncated(thresholdBar.value());
    // Comes after initialSetup(), which puts brushSize back to 10.
    brushSlid.setValue(state().brushSize);
    view.multipleTouchEnabled = false;
    view.exclusiveTouch = true;
    zoomSeg.setSelectedIndex(state().zoomMode ? 0 : 1);
}

void aViewController::deviceClass() {
    const double g =
        static_cast<double>(physicalMemory(&settings())) / static_cast<double>(1ull << 30);
    log("ram: %f", g);
    // Memory decides the size for picked photos and the history's capacity together: a device
    // reporting 1 GiB gives 1.0 and gets 512 and 4, one with 2 GiB gets 2048 and 11. It must run
    // before a photo is scaled by `res` or added to the history.
    if (g < 1.1) {
        state().res = 512;
        state().historyCapacity = 4;
    } else {
        state().res = 2048;
        state().historyCapacity = 11;
    }
}

// The steps the initial set-up and a photo picked inside the editor share, in their order:
// controls back to their start, a fresh history holding the new photo, the repair tool open.
void aViewController::resetForNewPhoto(EditorState& s) {
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
    blursegment.setSelectedIndex(1);
    s.edgeThreshold = truncated(thresholdBar.value());
    editBtn.setEnabledLook(false);
    s.brushSize = 10;
    s.edgeThreshold = truncated(thresholdBar.value());
    s.maskEdited = false;
    s.canvasImg = Image();
    s.resultImg = Image();
    s.canvasActive = false;
    undoBtn.setEnabledLook(false);
    scrollV.setZoomScale(animations, 1.0, true);
    for (Button* b : {&tool01btn, &tool02btn, &tool03btn, &tool04btn, &tool05Btn})
        b->enabled = true;
    // The old photo's steps go before arrayAddCurImage() below adds the new one, so undo cannot
    // lead back to the previous photo.
    if (s.aOfImgs) s.aOfImgs->clear();
    setSrcInitial();
    setInitialBtn.hidden = true;
    // With no last mask, editCurrentMask() starts from a black one instead of the mask painted on
    // the previous photo.
    s.lastMaskMat.release();
    arrayAddCurImage();
    // setSrcInitial() may have started a painting pass and so created a mask; it is dropped here,
    // and the button that setSrcInitial() hides when a mask exists is shown again below.
    s.maskMat.release();
    newmaskbtn.hidden = false;
    showToolSelector.hidden = false;
    // Leaves tool04 showing for the moment. tool05enable() further down hides it and shows Tool05,
    // so the order decides which panel the photo opens with.
    openReplicator(false);
    closeTools();
    openMenu();
    tool05enable();
    topViewStart.hidden = true;
}

void aViewController::initialSetup() {
    deviceClass();
    EditorState& s = state();
    // toEditImg is used at the size it arrives in; unlike a photo picked inside the editor, it is
    // not scaled to `res` here.
    s.srcImg = toEditImg;
    s.workMat = cvMatWithImage(s.srcImg);
    s.grayMat = cvMatGrayFromUIImage(s.srcImg);
    mainImgV.image = s.srcImg;
    backimg.image = s.srcImg;
    maskBtn.setEnabledLook(true);
    // Swaps red and blue, since the OpenCV steps work on BGRA. The test skips an empty image, on
    // which cv::cvtColor would throw.
    if (!s.workMat.empty() && s.workMat.channels() == 4)
        cv::cvtColor(s.workMat, s.workMat, cv::COLOR_RGB2BGRA);
    resetForNewPhoto(s);
    arrowUpLabel.hidden = false;
    topPhotoLabel.hidden = true;
    // viewDidAppear() animates the arrow down again by the same 20 points.
    arrowUp.frame.y -= 20;
    if (!settings().boolForKey("firstOpen")) settings().setBool("firstOpen", true);
}

// ---- photos picked inside the editor -------------------------------------------------------

void aViewController::addImage() {
    showPick(PickerSource::PhotoLibrary);
}
void aViewController::addCam() {
    showPick(PickerSource::Camera);
}

void aViewController::showPick(PickerSource source) {
    later(0, [this, source] {
        if (!services_.picker) return;
        std::weak_ptr<int> token = alive_;
        // The picker may answer long after it was opened, so the callback carries its own token
        // and checks it before touching the editor.
        services_.picker->present(source, true, [this, token](const PickedMedia& media) {
            if (!token.lock()) return;
            Image original;
            try {
                original = readImageFile(media.originalImagePath);
            } catch (const ImageError& e) {
                // A photo that cannot be read leaves the editor as it was.
                log("Picked photo unreadable: %s", e.what());
                services_.picker->dismiss(true, {});
                return;
            }
            imagePickerDidFinishPicking(original);
        });
    });
}

void aViewController::imagePickerDidFinishPicking(const Image& p) {
    // No navigation controller presents the editor: nothing to dismiss there.
    const double w = p.width(), h = p.height();
    // Sets `res`, which the scaling below divides by.
    deviceClass();
    const double g =
        static_cast<double>(physicalMemory(&settings())) / static_cast<double>(1ull << 30);
    log("Chosen res %d of %f", state().res, g);
    // Makes the longer side `res`: 4000 x 3000 at 2048 gives sc = 1.953125 and 2048 x 1536. A
    // smaller photo is enlarged the same way, 1000 x 500 becoming 2048 x 1024.
    const float sc = static_cast<float>(std::max(w, h)) / static_cast<float>(state().res);
    EditorState& s = state();
    s.srcImg = imageWithImage(p, {w / sc, h / sc});
    // The rest of the initial set-up, from this photo.
    s.workMat = cvMatWithImage(s.srcImg);
    s.grayMat = cvMatGrayFromUIImage(s.srcImg);
    mainImgV.image = s.srcImg;
    backimg.image = s.srcImg;
    maskBtn.setEnabledLook(true);
    cv::cvtColor(s.workMat, s.workMat, cv::COLOR_RGB2BGRA);
    resetForNewPhoto(s);
    if (services_.picker) services_.picker->dismiss(true, [] {});
    arrowUpLabel.hidden = false;
    topPhotoLabel.hidden = true;
    arrowUp.frame.y -= 20;
    if (!settings().boolForKey("firstOpen")) settings().setBool("firstOpen", true);
}

// ---- reset, history, undo, save -----------------------------------------------------------

void aViewController::loadWorkingImage(const Image& image) {
    // Replaces just the colour working image. grayMat stays as it was, so detectFaces() goes on
    // using the grey version of the source photo.
    state().workMat = cvMatWithImage(image);
    if (!state().workMat.empty() && state().workMat.channels() == 4)
        cv::cvtColor(state().workMat, state().workMat, cv::COLOR_RGB2BGRA);
}

void aViewController::setSrcInitial() {
    // Goes back to the source photo: working image and grey image are rebuilt from srcImg and the
    // result is dropped. The history is not changed here; resetForNewPhoto() clears it itself.
    EditorState& s = state();
    s.workMat = cvMatWithImage(s.srcImg);
    s.grayMat = cvMatGrayFromUIImage(s.srcImg);
    s.resultImg = Image();
    backimg.hidden = false;
    backimg.image = s.srcImg;
    // At a quarter opacity mainImgV lets backimg show through, which is how a mask is seen over
    // the photo.
    mainImgV.setAlpha(0.25);
    mainImgV.image = s.srcImg;
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
    repairBtnTool05.setEnabledLook(false);
    if (tool02.hidden) editBtn.setEnabledLook(false);
    maskBtn.setEnabledLook(true);
    // Must come before the tool set-up below: freshPaintingPass() builds the background picture
    // from workMat when there is no result.
    if (!s.workMat.empty() && s.workMat.channels() == 4)
        cv::cvtColor(s.workMat, s.workMat, cv::COLOR_RGB2BGRA);
    blursegment.setSelectedIndex(1);
    if (!tool04.hidden)
        setupTool04();
    else if (!Tool05.hidden)
        setupTool05();
    setInitialBtn.hidden = true;
    brushSliderSmooth.setValue(s.brushSize);
    newmaskbtn.hidden = s.maskMat.cols >= 1;
    log("DEBUG setting initial");
}

void aViewController::arrayAddCurImage() {
    const bool noPhoto = state().srcImg.empty();
    const std::size_t n = addCurrentToHistory(state());
    if (noPhoto) return;  // nothing kept, nothing to show
    // The first entry is the starting picture, so there is something to undo from the second one
    // on.
    if (n >= 2) undoBtn.setEnabledLook(true);
    log("DEBUG aofimg %lu", static_cast<unsigned long>(n));
}

void aViewController::undoPress() {
    undoMask();
}

void aViewController::disableUndo() {
    undoBtn.setEnabledLook(false);
}

void aViewController::restoreFromHistory(bool mainAlwaysTakesResult) {
    EditorState& s = state();
    const std::size_t left = stepBackInHistory(s);
    // During painting mainImgV holds the mask, so the older result goes to backimg alone and the
    // mask survives, unless the caller wants it replaced.
    if (mainAlwaysTakesResult || !s.canvasActive) mainImgV.image = s.resultImg;
    backimg.image = s.resultImg;
    loadWorkingImage(s.resultImg);
    setInitialBtn.hidden = false;
    // The last entry left is the starting picture, which cannot be undone.
    if (left <= 1) disableUndo();
}

void aViewController::undoMask() {
    EditorState& s = state();
    if (!s.aOfImgs) return;
    const std::size_t n = s.aOfImgs->size();
    // With tool01 and tool04 hidden, undo changes the picture under the mask and leaves an active
    // mask in place; if a canvas exists, it can be applied again, so the repair buttons come on.
    if (tool04.hidden && tool01.hidden) {
        if (n < 2) {
            disableUndo();
            return;
        }
        restoreFromHistory(false);
        if (!s.canvasImg.empty()) {
            repairBtn.setEnabledLook(true);
            repairBtn2.setEnabledLook(true);
        }
        return;
    }
    if (n >= 2 && s.canvasActive) {
        // mainImgV now holds the result instead of a mask. Clearing the flag makes the next
        // touchMoved() call reSetupTool04(), which puts a black mask back before anything is
        // painted.
        if (!tool04.hidden) s.placementPrepared = false;
        log("aOfImg size %lu", static_cast<unsigned long>(n));
        restoreFromHistory(true);
    } else if (!tool01.hidden && n >= 2) {
        log("aOfImg size %lu", static_cast<unsigned long>(n));
        restoreFromHistory(true);
    } else {
        disableUndo();
    }
}

void aViewController::exportToCamRoll() {
    saveImg();
}

void aViewController::saveImg() {
    // srcImg alone is not enough to save: until a removal has finished, or after the result was
    // dropped, this does nothing.
    if (state().resultImg.empty()) return;
    // "Saved" only when the photo was stored; a failed write says why instead.
    std::optional<std::string> failure;
    if (services_.library)
        // srcImg is a redraw of the picked photo and carries its metadata; the result does not.
        failure = services_.library->saveToAlbum(
            encodeJpeg(state().resultImg, 1.0, state().srcImg.metadata.get()), "jpg");
    if (services_.alerts) {
        Alert a;
        a.title = failure ? "Error" : "Saved";
        a.message = failure ? "The image could not be saved.\n" + *failure : "Image saved to camera roll";
        a.style = Alert::Style::Alert;
        a.actions.push_back({"Ok", AlertAction::Style::Default, {}});
        services_.alerts->present(std::move(a));
    }
}

void aViewController::setTimer() {
    timer_ = std::chrono::steady_clock::now();
}

double aViewController::getEndTimer() const {
    return secondsSince(timer_);
}

void aViewController::closepanel() {
    if (services_.dismissEditor) services_.dismissEditor();
}

// ---- automatic mask ---------------------------------------------------------------------------

void aViewController::makeMask() {
    // Touches stay blocked during the one-second wait and the work itself; genMask() ends in
    // removeMaskLoad(), which unblocks them. The overlay is set up before the wait because
    // genMask() occupies the main queue while it runs.
    disableUI();
    maskLoading();
    later(1.0, [this] { genMask(); });
}

void aViewController::maskLoading() {
    scrollV.setZoomScale(animations, 1.0, true);
    // The overlay covers the fitted picture, not the margins beside it. The 70-point square is
    // centred by subtracting half its side: in a 400-point view it starts at 165.
    const Rect shown = aspectFitRect(imageSize(mainImgV.image), mainImgV.bounds());
    MaskOverlay o;
    o.blurFrame = shown;
    o.squareFrame = {mainImgV.frame.width / 2 - 35, mainImgV.frame.height / 2 - 35, 70, 70};
    o.indicatorFrame = shown;
    maskOverlay = o;
    mainImgV.setAlpha(1.0);
    maskBtn.setEnabledLook(false);
}

cv::Mat aViewController::newCanny() {
    EditorState& s = state();
    s.edgeThreshold = truncated(thresholdBar.value());
    // `t` is Canny's low threshold and three times it the high one, so a slider value of 40 gives
    // 40 and 120.
    const int t = s.edgeThreshold;
    log("low thresh %d", t);
    log("image res %dx%d and width %d", s.workMat.cols, s.workMat.rows, t);
    return newCannyMask(s.workMat, t, blursegment.selectedIndex() == 0,
                        truncated(lineSlider.value()));
}

cv::Mat aViewController::detectFaces() {
    // grayMat is equalised in place by this call, so a second request starts from the already
    // equalised image.
    return faceMask(state().grayMat, state().workMat.size(), services_.faceCascade);
}

void aViewController::genMask() {
    EditorState& s = state();
    if (s.workMat.empty()) {  // no photo: end as every mask request ends
        removeMaskLoad();
        return;
    }
    // Makes applySel() use maskMat as computed here; it reads the canvas instead once a stroke has
    // set the flag.
    s.maskEdited = false;
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
    const cv::Mat e = newCanny();
    const cv::Mat f = detectFaces();
    // The subtraction stops at 0, so a face blackens the edges it covers and has no effect where
    // there are none. Both images are CV_8UC3 of the working image's size, as cv::subtract
    // requires.
    cv::subtract(e, f, s.maskMat);
    s.autoMaskImg = UIImageFromCVMat(s.maskMat);
    mainImgV.image = s.autoMaskImg;
    repairBtn.setEnabledLook(true);
    repairBtn2.setEnabledLook(true);
    // The automatic mask becomes the canvas, so strokes can be added to it before it is applied.
    s.canvasActive = true;
    s.canvasImg = s.autoMaskImg;
    editBtn.setEnabledLook(false);
    undoBtn.setEnabledLook(false);
    // Tool change, undo, reset and adding a photo stay out of reach while this mask waits;
    // finishRemoval() brings them back.
    showToolSelector.hidden = true;
    undoBtn.hidden = true;
    setInitialBtn.hidden = true;
    addBtn.enabled = false;
    removeMaskLoad();
}

void aViewController::removeMaskLoad() {
    closeTools();
    maskOverlay.reset();
    mainImgV.setAlpha(0.25);
    backimg.hidden = false;
    maskBtn.setEnabledLook(true);
    state().edgeThreshold = truncated(thresholdBar.value());
    // Makes sure the history exists, since the next line reads its size through the pointer.
    ensureHistory(state());
    log("aOfImgs size is now %lu", static_cast<unsigned long>(state().aOfImgs->size()));
    enableUI();
}

void aViewController::threshChange() {
    state().edgeThreshold = truncated(thresholdBar.value());
}

// ---- selection and removal -----------------------------------------------------------------

void aViewController::maskFromCanvas() {
    // Canvas strokes live in an image, not in maskMat. The canvas is brought to the working
    // image's size and read as grey, so the mask fits workMat pixel for pixel.
    EditorState& s = state();
    const Size size{static_cast<double>(s.workMat.cols), static_cast<double>(s.workMat.rows)};
    s.canvasImg = imageWithImage(s.canvasImg, {size.width, size.height});
    s.maskMat = cvMatGrayFromUIImage(s.canvasImg);
    s.maskMat.convertTo(s.maskMat, CV_8U, 1, 0);
}

void aViewController::applyMask() {
    // Blocks touches until removeLoad(), which applySel() reaches with no photo, after a failed
    // removal and after a finished one.
    disableUI();
    loadScreen();
    later(1.0, [this] { applySel(); });
}

void aViewController::applymask1() {
    applyMask();
}

void aViewController::applySel() {
    EditorState& s = state();
    s.maskEditing = false;
    if (s.workMat.empty()) {  // no photo: end as every removal ends
        removeLoad();
        return;
    }
    const auto start = std::chrono::steady_clock::now();
    // After a stroke the canvas is newer than maskMat, so the mask is read again from it.
    if (s.maskEdited && !s.canvasImg.empty()) maskFromCanvas();
    // Kept for editCurrentMask(). The two share pixels at first, but the conversions below put
    // their results in new buffers, so the remembered mask does not change with maskMat.
    s.lastMaskMat = s.maskMat;
    // An automatic mask has three channels, while a mask read from the canvas is grey already.
    if (!s.maskEdited && s.maskMat.channels() == 3)
        cv::cvtColor(s.maskMat, s.maskMat, cv::COLOR_BGR2GRAY);
    // A mask computed before the working image changed size is scaled to it; cv::inpaint
    // needs a mask of the image's size.
    if (!s.maskMat.empty() && s.maskMat.size() != s.workMat.size()) {
        log("mask %dx%d resized to %dx%d", s.maskMat.cols, s.maskMat.rows, s.workMat.cols,
            s.workMat.rows);
        cv::Mat resized;
        // Nearest-neighbour scaling copies existing mask values and so adds no new greys along the
        // edges.
        cv::resize(s.maskMat, resized, s.workMat.size(), 0, 0, cv::INTER_NEAREST);
        s.maskMat = resized;
    }
    // An all-black mask stands for "nothing selected" when none was made.
    if (s.maskMat.empty()) s.maskMat = cv::Mat::zeros(s.workMat.size(), CV_8UC1);

    // The removal runs off the main queue (its four channel jobs in parallel inside); the
    // result comes back to the main queue, so no other thread ever writes editor state.
    std::weak_ptr<int> token = alive_;
    // The worker gets its own copies of image and mask, so the main queue may go on changing the
    // editor's. It captures `this` but uses it just inside the main-queue callbacks, after the
    // token check.
    DispatchQueue::global()->async(
        [this, token, job = JobControl(work_), work = s.workMat.clone(), mask = s.maskMat.clone(),
         start] {
            cv::Mat merged;
            try {
                merged = removeObjects(work, mask, kRemovalRadius, job);
            } catch (const JobCancelled&) {
                return;  // the editor closed: nothing to finish
            } catch (const std::exception& e) {
                log("Removal failed: %s", e.what());
                // A failure ends the waiting state as a success does, but leaves the result and
                // the history as they were.
                mainQueue().async([this, token] {
                    if (token.lock()) removeLoad();
                });
                return;
            }
            const double elapsed = secondsSince(start);
            mainQueue().async([this, token, merged, elapsed] {
                if (token.lock()) finishRemoval(merged, elapsed);
            });
            log("DEBUG Method %s ran. Elapsed: %f seconds.", "applySel", elapsed);
        });
}

void aViewController::finishRemoval(const cv::Mat& merged, double) {
    EditorState& s = state();
    // The merged image becomes the result here, on the main queue, so no other thread ever
    // writes editor state.
    s.resultImg = UIImageFromCVMat(merged);
    mainImgV.image = s.resultImg;
    // Runs before the button settings below because it enables the repair buttons, which have to
    // end up disabled: the mask has been used.
    removeLoad();
    editBtn.setEnabledLook(true);
    undoBtn.setEnabledLook(false);
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
    // Needs the new resultImg in place, and follows the line that disables undo, since it enables
    // undo again once the history has two entries.
    arrayAddCurImage();
    showToolSelector.hidden = false;
    setInitialBtn.hidden = false;
    setInitialBtn.setEnabledLook(true);
    undoBtn.hidden = false;
    addBtn.enabled = true;
    if (!settings().boolForKey("firstOpenAuto") && tool02.hidden)
        settings().setBool("firstOpenAuto", true);
}

void aViewController::removeLoad() {
    loadOverlay.reset();
    if (state().maskEdited) editBtn.setEnabledLook(true);
    // Full opacity marks that a picture, not a mask, is on show. touchMoved() recognises this by
    // an alpha above 0.8 and starts a new mask at the next stroke.
    mainImgV.setAlpha(1.0);
    backimg.hidden = true;
    state().canvasActive = false;
    maskBtn.setEnabledLook(true);
    repairBtn.setEnabledLook(true);
    repairBtn2.setEnabledLook(true);
    state().edgeThreshold = truncated(thresholdBar.value());
    enableUI();
}

void aViewController::editCurrentMask() {
    EditorState& s = state();
    s.maskEditing = true;
    undoBtn.hidden = true;
    setInitialBtn.hidden = true;
    addBtn.enabled = false;
    if (!settings().boolForKey("firstOpenManual")) settings().setBool("firstOpenManual", true);
    // Without an earlier mask, editing begins on a black one of the working image's size;
    // otherwise the mask of the last removal is opened again.
    if (s.lastMaskMat.cols == 0) {
        s.maskMat = cv::Mat::zeros(s.workMat.size(), CV_8UC1);
        s.lastMaskMat = s.maskMat;
        s.canvasImg = UIImageFromCVMat(s.maskMat);
        arrayAddCurImage();
    } else {
        editBtn.setEnabledLook(true);
        s.canvasImg = UIImageFromCVMat(s.lastMaskMat);
    }
    mainImgV.image = UIImageFromCVMat(s.lastMaskMat);
    backimg.hidden = false;
    mainImgV.setAlpha(0.25);
    s.canvasActive = true;
    editBtn.setEnabledLook(false);
    brushSlid.setValue(s.brushSize);
    ensureHistory(s);
    showToolSelector.hidden = true;
    // What is shown and what will be applied must be the same image, so the canvas is taken from
    // the view.
    s.canvasImg = mainImgV.image;
    repairBtn.setEnabledLook(true);
    // Set before any stroke, so that applySel() takes its mask from the canvas even if nothing is
    // painted.
    s.maskEdited = true;
    undoBtn.hidden = true;
    setInitialBtn.hidden = true;
    closeTools();
}

void aViewController::newMaskAction() {
    addsub.setSelectedIndex(1);
    editCurrentMask();
    newmaskbtn.hidden = true;
}

void aViewController::confirmToolSwitch(bool showTool01, bool showTool04, bool runSetupTool04) {
    // Nothing changes until Ok is pressed; Cancel has no action, so the tool, the mask and the
    // history stay.
    if (!services_.alerts) return;
    Alert a;
    a.title = "Alert";
    a.message = kSwitchMessage;
    a.style = Alert::Style::Alert;
    std::weak_ptr<int> token = alive_;
    a.actions.push_back(
        {"Ok", AlertAction::Style::Default, [this, token, showTool01, showTool04, runSetupTool04] {
             if (!token.lock()) return;
             tool01.hidden = !showTool01;
             tool02.hidden = true;
             tool04.hidden = !showTool04;
             // The result becomes the working image before setupTool04(), which takes its mask
             // size and its work from workMat.
             if (!state().resultImg.empty()) loadWorkingImage(state().resultImg);
             if (runSetupTool04) setupTool04();
             // Clearing and then adding leaves the current picture as the history's single entry,
             // which is the loss of undo steps the message warns of.
             if (state().aOfImgs) state().aOfImgs->clear();
             arrayAddCurImage();
             brushSliderSmooth.setValue(state().brushSize);
             openMenu();
         }});
    a.actions.push_back({"Cancel", AlertAction::Style::Default, {}});
    services_.alerts->present(std::move(a));
}

void aViewController::showPreviousStepsAlert() {
    confirmToolSwitch(false, false, true);
}
void aViewController::showPreviousStepsAlert2() {
    confirmToolSwitch(true, false, false);
}
void aViewController::showPreviousStepsAlert4() {
    confirmToolSwitch(false, true, true);
}

// ---- touches ---------------------------------------------------------------------------------

void aViewController::touchBegan(const TouchPoint& t) {
    if (ignoringEvents_ || !view.userInteractionEnabled) return;
    EditorState& s = state();
    // Worked out again at each touch, because the shown image may have changed its shape since the
    // last one.
    touch().fitRect = aspectFitRect(imageSize(mainImgV.image), mainImgV.bounds());
    closeTools();
    if (!strictlyInside(t.inView, scrollV.frame)) return;
    // In placement mode a finger moves tmp3 instead of painting, and zoom mode turns that off.
    if (s.placementMode) {
        if (!s.zoomMode) {
            touch().dragActive = true;
            touch().dragStart = t.inView;
        }
        return;
    }
    // Painting needs an active canvas, zoom mode off and the tool01 panel hidden. If tool04 is not
    // the open tool, the stroke belongs to Tool05, whose panel is brought up.
    if (s.canvasActive && !s.zoomMode && tool01.hidden) {
        if (tool04.hidden) {
            tool01.hidden = true;
            tool02.hidden = true;
            tool04.hidden = true;
            Tool05.hidden = false;
        }
        touch().loupeCenter = t.inView;
        touch().prev = touch().prev2 = t.previousInImageView;
        touch().cur = mapToImagePixels(t.inImageView, mainImgV.frame.size(), touch().fitRect,
                                       imageSize(mainImgV.image));
        loupeView.hidden = false;
        loupeView.image = zoomViewImg();
        // Keeps the picture as it was before the stroke; touchEnded() compares against it to see
        // whether anything was painted.
        setbeginimg();
    }
}

void aViewController::touchMoved(const TouchPoint& t) {
    if (ignoringEvents_ || !view.userInteractionEnabled) return;
    EditorState& s = state();
    log("drawing 0");
    // The view is opaque after a removal, so it shows the result and must not be painted on.
    // setupTool03() swaps in a black mask and sets alpha to 0.25, so later moves skip this.
    if (mainImgV.alpha > 0.8) {
        setupTool03();
        log("setupped03");
    }
    if (!tool04.hidden && !s.placementMode && !s.placementPrepared) {
        reSetupTool04();
        s.placementPrepared = true;
        log("setupped04");
    }
    // Comes after the set-ups above, which may have replaced the image that the mapping depends
    // on.
    touch().fitRect = aspectFitRect(imageSize(mainImgV.image), mainImgV.bounds());
    const Size frame = mainImgV.frame.size();
    if (!strictlyInside(t.inView, scrollV.frame)) return;
    log("drawing 1");
    if (s.placementMode) {
        if (touch().dragActive && !s.zoomMode) {
            // dragStart follows the finger, so each move adds just the latest difference: from 100
            // to 108 to 115 adds 8 and then 7.
            tmp3.frame.x += t.inView.x - touch().dragStart.x;
            tmp3.frame.y += t.inView.y - touch().dragStart.y;
        }
        touch().dragStart = t.inView;
        return;
    }
    if (!s.canvasActive || s.zoomMode) return;
    if (!tool01.hidden) return;
    log("drawing 2");
    touch().loupeCenter = t.inView;
    const Size img = imageSize(mainImgV.image);
    touch().prev = touch().prev2 =
        mapToImagePixels(t.previousInImageView, frame, touch().fitRect, img);
    touch().cur = mapToImagePixels(t.inImageView, frame, touch().fitRect, img);
    cv::Mat ctx = opaqueBitmap(mainImgV.image);
    if (ctx.empty()) return;
    paintStrokeSegment(ctx, touch().prev2, touch().prev, touch().cur, s.brushSize,
                       strokeColour(!Tool05.hidden, tool05segment.selectedIndex(), !tool04.hidden));
    mainImgV.image = imageFromOpaqueBitmap(ctx);
    // The flag and the canvas are updated with each move, so applySel() finds the painted state
    // however the touch ends.
    s.maskEdited = true;
    s.canvasImg = mainImgV.image;
    loupeView.hidden = false;
    loupeView.image = zoomViewImg();
}

void aViewController::touchEnded(const TouchPoint&) {
    if (ignoringEvents_ || !view.userInteractionEnabled) return;
    EditorState& s = state();
    // Taken first, since the test below needs the pictures from before and after the stroke.
    setendimg();
    if (!loupeView.hidden) loupeView.hidden = true;
    TouchState& ts = touch();
    // imageIsEqualTo() is true when the pictures differ, so this returns when nothing was painted.
    // It encodes both as PNG, which is slow, and therefore stands last.
    if (ts.strokeBeforeImg.empty() || ts.strokeAfterImg.empty() || !s.canvasActive ||
        !imageIsEqualTo(ts.strokeBeforeImg, ts.strokeAfterImg))
        return;
    ensureHistory(s);
    if (s.placementMode) s.canvasActive = false;
    ts.dragActive = false;
    repairBtnTool05.setEnabledLook(true);
    repairBtn.setEnabledLook(true);
    repairBtn2.setEnabledLook(true);
    // An open Tool05 mask hides the tool selector and switches off undo and adding a photo, until
    // the mask is applied or painted back to black.
    if (!Tool05.hidden) {
        showToolSelector.hidden = true;
        undoBtn.enabled = false;
        undoBtn.alpha = 0.0;
        addBtn.enabled = false;
    }
    // The sum of the grey values is 0 when no pixel is selected. It is held at int's maximum
    // because a white mask exceeds that above 8,421,504 pixels (255 each).
    const double total = cv::sum(cvMatGrayFromUIImage(ts.strokeAfterImg))[0];
    const int sum = total >= static_cast<double>(std::numeric_limits<int>::max())
                        ? std::numeric_limits<int>::max()
                        : static_cast<int>(total);
    log("summ %d", sum);
    // Painting black over the whole selection leaves nothing to remove, so repairing is switched
    // off and the tool selector returns.
    if (sum <= 0 && !Tool05.hidden) {
        repairBtnTool05.setEnabledLook(false);
        showToolSelector.hidden = false;
        addBtn.enabled = true;
        log("Cannot remove");
    } else {
        log("Can remove");
    }
    // Without the pictures a touch that paints nothing cannot be compared with an older stroke;
    // touchEnded() returns early when one is empty.
    ts.strokeBeforeImg = Image();
    ts.strokeAfterImg = Image();
}

void aViewController::touchCancelled(const TouchPoint&) {
    // What was painted up to here stays in the mask, as touchMoved() has already stored it.
    if (state().canvasActive) loupeView.hidden = true;
}

void aViewController::setbeginimg() {
    // Both snapshots go through the same opaque conversion, so their PNG comparison reacts to
    // painted pixels and not to a differing image format.
    touch().strokeBeforeImg =
        mainImgV.hasImage() ? imageFromOpaqueBitmap(opaqueBitmap(mainImgV.image)) : Image();
}

void aViewController::setendimg() {
    touch().strokeAfterImg =
        mainImgV.hasImage() ? imageFromOpaqueBitmap(opaqueBitmap(mainImgV.image)) : Image();
}

int aViewController::loupeSide() const {
    // The distance from the top of labSliderT to the bottom of maskBtn. In the default layout that
    // is (h - 130 + 40) - (h - 220) = 130 for a whole-number height h.
    return truncated(maskBtn.frame.y + maskBtn.frame.height) - truncated(labSliderT.frame.y);
}

Image aViewController::zoomViewImg() {
    // At least 1, so the area never has a zero or negative side. It is centred on the finger: a
    // touch at (200, 300) with side 130 starts at (135, 235).
    const int side = std::max(1, loupeSide());
    const Rect area{touch().loupeCenter.x - side / 2.0, touch().loupeCenter.y - side / 2.0,
                    static_cast<double>(side), static_cast<double>(side)};
    if (services_.renderView) return services_.renderView(area);
    return renderLoupe({&backimg, &mainImgV, &tmp3}, scrollV, area, side);
}

float aViewController::previewDiameter() const {
    // The height ratio enlarges the preview: an 800-point view with a 400-point image view gives
    // 2. At width 400, brush 10, `res` 2048 and no zoom the disc is 5 points wide.
    const float varial = static_cast<float>(view.frame.height / mainImgV.frame.height);
    return previewBrushDiameter(scrollV.zoomScale(), view.frame.width, varial, state().brushSize,
                                state().res);
}

Image aViewController::getPreviewBrush() {
    const int W = std::max(1, truncated(loupeView.frame.width)),
              H = std::max(1, truncated(loupeView.frame.height));
    const float varial = static_cast<float>(view.frame.height / mainImgV.frame.height);
    log("varial %f ", varial);
    const float D = previewDiameter();
    log("image size %fx%f and magsize %fx%f brushsize %f", mainImgV.image.width(),
        mainImgV.image.height(), static_cast<double>(W), static_cast<double>(H),
        static_cast<double>(D));
    int softEdge = 0;
    // The soft edge applies to tool04 alone, and an even value is raised to the next odd one: 6
    // becomes 7.
    if (!tool04.hidden) {
        softEdge = truncated(tool04Inner.value());
        if (softEdge % 2 == 0) softEdge += 1;
    }
    return brushPreview(W, H, D, softEdge);
}

void aViewController::brushChanger() {
    if (!tool02.hidden) state().brushSize = truncated(brushSlid.value());
    // Runs at the first change of a slider drag. Later changes find the loupe visible, so the
    // saved home frame is not overwritten by the moved one.
    if (loupeView.hidden) {
        touch().loupeHomeFrame = loupeView.frame;
        loupeView.frame.y = tool01.frame.y - loupeView.frame.height - 8;
        loupeView.hidden = false;
        gridView.alpha = 0;
    }
    loupeView.image = getPreviewBrush();
}

void aViewController::brushChangeEnd() {
    loupeView.hidden = true;
    // Relies on brushChanger() having stored the home frame when the drag began.
    loupeView.frame = touch().loupeHomeFrame;
    gridView.alpha = 1.0;
}

void aViewController::changeBrushSizeSmoother() {
    // The brush sliders write one shared brushSize, and opening a tool copies it back into that
    // tool's slider.
    state().brushSize = truncated(brushSliderSmooth.value());
}
void aViewController::tool04BrushChange() {
    state().brushSize = truncated(tool04Brush.value());
}
void aViewController::tool05BrushChange() {
    state().brushSize = truncated(tool05Brush.value());
}

// ---- menu, panels, tools -----------------------------------------------------------------------

void aViewController::openMenu() {
    // This toggles: called on an open menu, it closes it. closeTools() is the call that ends
    // closed whatever the state was.
    if (toolsTopConst.constant < kMenuOpen) {
        toolsTopConst.animateConstant(animations, kMenuOpen, 0.3);
        log("done");
        showToolSelector.title = "\u2193";
    } else {
        toolsTopConst.animateConstant(animations, kMenuClosed, 0.2);
        log("done");
        showToolSelector.title = "\u2191";
    }
}

void aViewController::closeTools() {
    toolsTopConst.animateConstant(animations, kMenuClosed, 0.2);
    showToolSelector.title = "\u2191";
}

void aViewController::hideEverything() {
    if (tool01c.constant > kPanelsOut) {
        tool01c.animateConstant(animations, kPanelsOut, 0.3);
        tool02c.animateConstant(animations, kPanelsOut, 0.3);
        log("done");
        showToolSelector.hidden = true;
    } else {
        tool01c.animateConstant(animations, kPanelsIn, 0.2);
        tool02c.animateConstant(animations, kPanelsIn, 0.2);
        log("done");
        // While a mask is being edited the selector stays hidden, even when the panels come back.
        if (!state().maskEditing) showToolSelector.hidden = false;
    }
}

void aViewController::tool03enable() {
    topViewStart.hidden = true;
    undoBtn.hidden = false;
    brushSliderSmooth.setValue(state().brushSize);
    Tool05.hidden = true;
    tool02.hidden = true;
    tool04.hidden = true;
    // Continues from the last result. It has to precede setupTool03(), which sizes the new mask by
    // workMat and shows the result behind it.
    if (!state().resultImg.empty()) loadWorkingImage(state().resultImg);
    setupTool03();
    brushSliderSmooth.setValue(state().brushSize);
    openMenu();
}

void aViewController::tool04enable() {
    topViewStart.hidden = true;
    openReplicator(true);
}

void aViewController::openReplicator(bool) {
    undoBtn.hidden = false;
    tool04Brush.setValue(state().brushSize);
    Tool05.hidden = true;
    tool02.hidden = true;
    tool04.hidden = false;
    if (!state().resultImg.empty()) loadWorkingImage(state().resultImg);
    // Starts a black mask on the working image loaded above. The menu is then closed, whereas the
    // other two tools end by toggling it.
    setupTool04();
    brushSliderSmooth.setValue(state().brushSize);
    closeTools();
}

void aViewController::tool05enable() {
    topViewStart.hidden = true;
    tool05Brush.setValue(state().brushSize);
    undoBtn.hidden = false;
    tool04.hidden = true;
    Tool05.hidden = false;
    if (!state().resultImg.empty()) loadWorkingImage(state().resultImg);
    brushSliderSmooth.setValue(state().brushSize);
    // Besides the black mask, this switches zoom mode off, so the first touch can paint at once.
    setupTool05();
    openMenu();
}

void aViewController::loadScreen() {
    LoadOverlay o;
    const double w = view.frame.width, h = view.frame.height;
    o.frame = {0, 0, w, h};
    // Positions follow the view's height: at 800 points the title starts at 100 and the waiting
    // text at 600. removeLoad() takes the overlay away and enables the three buttons disabled
    // here.
    o.title.frame = {0, h * 0.125, w, 100};
    o.title.text = localized("rep");
    o.loading.frame = {0, h - 200, w, 100};
    o.loading.text = localized("loading");
    o.indicatorCenter = view.frame.center();
    loadOverlay = o;
    maskBtn.setEnabledLook(false);
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
}

void aViewController::disableUI() {
    // The flag is read by touchBegan(), touchMoved() and touchEnded(). Methods behind buttons do
    // not test it, which is why loadScreen() and maskLoading() disable their buttons as well.
    ignoringEvents_ = true;
}

void aViewController::enableUI() {
    if (ignoringEvents_) ignoringEvents_ = false;
}

void aViewController::zoomChange() {
    // Zoom mode and painting exclude each other: while it is on, the touch methods neither paint
    // nor drag.
    state().zoomMode = zoomSeg.selectedIndex() == 0;
}

void aViewController::popoverBtnAction() {
    if (!services_.presentPopover) return;
    PopoverRequest r;
    r.identifier = "pop";
    r.preferredContentSize = {300, 60};
    r.sourceRect = {80, 100, 0, 0};
    r.arrowDirections = 15;
    r.presentationStyle = 7;
    services_.presentPopover(r);
}

void aViewController::popoverPresentationControllerDidDismissPopover() {
    // The scroll view takes touches just in zoom mode, leaving them to painting otherwise.
    scrollV.userInteractionEnabled = state().zoomMode;
    log("zoom %d and userint %d", state().zoomMode ? 1 : 0, scrollV.userInteractionEnabled ? 1 : 0);
}

void aViewController::infoset() {
    if (!services_.presentInfo) return;
    std::weak_ptr<int> token = alive_;
    services_.presentInfo([this, token] {
        // Once the callback has dropped the result, saveImg() returns at once and the tools keep
        // the present workMat.
        if (token.lock()) state().resultImg = Image();
    });
}

void aViewController::rateAppa() {
    if (services_.alerts) {
        Alert a;
        a.title = localized("rateQ");
        a.message = localized("rateA");
        std::weak_ptr<int> token = alive_;
        a.actions.push_back({localized("yes"), AlertAction::Style::Default, [this, token] {
                                 if (token.lock() && services_.requestReview)
                                     services_.requestReview();
                             }});
        a.actions.push_back({"No", AlertAction::Style::Default, [this, token] {
                                 if (token.lock()) contactPopp();
                             }});
        services_.alerts->present(std::move(a));
    }
    // Set as soon as the question is put, without waiting for the answer.
    settings().setBool("rated", true);
}

void aViewController::contactPopp() {
    if (!services_.alerts) return;
    Alert a;
    a.title = localized("rateQ");
    a.message = localized("contactH");
    a.actions.push_back({"Ok", AlertAction::Style::Default, {}});
    services_.alerts->present(std::move(a));
}

void aViewController::changeCopyAlpha() {
    tmp3.setAlpha(tool04Alpha.value());
}

// ---- painting-pass set-ups ---------------------------------------------------------------------

void aViewController::freshPaintingPass(bool touchUndo) {
    // Begins a mask from nothing: a black canvas of the working image's size, shown faintly over
    // the latest picture. lastMaskMat is left alone, so the mask of the last removal can still be
    // opened for editing.
    EditorState& s = state();
    s.maskEdited = false;
    s.canvasActive = true;
    // reSetupTool04() passes false and so leaves the undo button as it is in the middle of a
    // touch.
    if (touchUndo && (!s.aOfImgs || s.aOfImgs->size() < 2)) disableUndo();
    s.maskMat = cv::Mat::zeros(s.workMat.size(), CV_8UC1);
    s.canvasImg = UIImageFromCVMat(s.maskMat);
    mainImgV.image = s.canvasImg;
    backimg.hidden = false;
    mainImgV.setAlpha(0.25);
    // Before the first removal there is no result, so the background is made from the working
    // image.
    backimg.image = s.resultImg.empty() ? UIImageFromCVMat(s.workMat) : s.resultImg;
    editBtn.setEnabledLook(false);
    // With a black mask there is nothing to repair yet; touchEnded() enables the buttons after a
    // stroke that changed the canvas.
    repairBtn.setEnabledLook(false);
    repairBtn2.setEnabledLook(false);
}

void aViewController::setupTool03() {
    // Without a working image there is no size for a mask, so the set-up leaves the views and the
    // state untouched.
    if (state().workMat.empty()) return;
    freshPaintingPass(true);
}

void aViewController::setupTool04() {
    if (state().workMat.empty()) return;
    freshPaintingPass(true);
}

void aViewController::reSetupTool04() {
    if (state().workMat.empty()) return;
    freshPaintingPass(false);
}

void aViewController::setupTool05() {
    if (state().workMat.empty()) return;
    freshPaintingPass(true);  // at most one entry: disable undo (fewer than two)
    repairBtnTool05.setEnabledLook(false);
    state().zoomMode = false;
}

}  // namespace lumora
