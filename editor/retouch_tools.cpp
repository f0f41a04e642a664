// The editor's retouch tools: blur brush, replicator and the repair tool's screen side.
#include <opencv2/imgproc.hpp>

#include "editor/brush.hpp"
#include "editor/editor_controller.hpp"
#include "editor/retouch.hpp"
#include "imaging/matrix_bridge.hpp"
#include "inpaint/repair.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"

namespace lumora {

// The canvas redrawn to the tool mask's pixel size and read back as the tool mask. Without a
// tool mask (released by the last application) the working image's size stands in.
void aViewController::canvasToToolMask() {
    EditorState& s = state();
    const cv::Size size = s.maskMat.empty() ? s.workMat.size() : s.maskMat.size();
    // No canvas means nothing was painted, so the mask is all zero and the tools still get a valid
    // matrix.
    if (s.canvasImg.empty()) {
        s.maskMat = cv::Mat::zeros(size, CV_8UC1);
        return;
    }
    // The blur and the lift throw unless the mask has the working image's size, so a tool mask
    // that is already present must have that size.
    s.canvasImg = imageWithImage(s.canvasImg, cv::Size2d(size.width, size.height));
    s.maskMat = cvMatGrayFromUIImage(s.canvasImg);
}

// ---- blur brush ------------------------------------------------------------------------------

void aViewController::applyTool03() {
    later(0, [this] {
        EditorState& s = state();
        if (s.workMat.empty()) return;
        canvasToToolMask();
        // The Mat parameter shares its pixels, so this call feathers s.maskMat itself; the mask is
        // released below and not used for another stroke.
        const cv::Mat res = applyGaussianBlur(s.maskMat, s.workMat);
        s.resultImg = UIImageFromCVMat(res);
        mainImgV.image = s.resultImg;
        backimg.image = s.resultImg;
        s.workMat = res;
        removeLoad();
        s.canvasActive = true;
        arrayAddCurImage();
        setInitialBtn.hidden = false;
        // With the masks gone, the next canvasToToolMask takes its size from the working image.
        s.maskMat.release();
        s.lastMaskMat.release();
    });
}

cv::Mat aViewController::applyGaussianBlur(cv::Mat mask, cv::Mat image) {
    // The first slider sets how strongly the photo is blurred, the second how soft the stroke's
    // edge is. Their initial values 10 and 15 give kernel sides 11 and 15.
    return blurThroughMask(mask, image, retouchKernelSide(brushSliderSmooth.value()),
                           retouchKernelSide(gaussInnerRadius.value()));
}

// ---- replicator ------------------------------------------------------------------------------

void aViewController::showCopy() {
    // The view does not follow shownCopy_ by itself, so code that changes the copy calls this
    // afterwards.
    tmp3.image = MatToUIImage(shownCopy_);
}

void aViewController::flashCopy(bool mirrorControls) {
    // The opacities are read before the fade starts, since they are the values to return to. The
    // photo fades out in 0.1 s and back in over 0.8 s, so the job that restores the controls waits
    // 0.9 s.
    const double backAlpha = backimg.alpha, mainAlpha = mainImgV.alpha;
    applytool04btn.setEnabledLook(false);
    if (mirrorControls) {
        mirrorLeft.setEnabledLook(false);
        mirrorUp.setEnabledLook(false);
    }
    // The end of the flash does not undo this: the button stays disabled during placement until
    // endApplyTool04 enables it.
    addBtn.enabled = false;
    backimg.animateAlpha(animations, 0, 0.1);
    mainImgV.animateAlpha(animations, 0, 0.1);
    backimg.animateAlpha(animations, backAlpha, 0.8, 0.1);
    mainImgV.animateAlpha(animations, mainAlpha, 0.8, 0.1);
    later(0.9, [this, backAlpha, mainAlpha, mirrorControls] {
        // A commit during the flash owns the views' opacities from then on.
        if (state().placementMode) {
            backimg.setAlpha(backAlpha);
            mainImgV.setAlpha(mainAlpha);
        }
        applytool04btn.setEnabledLook(true);
        if (mirrorControls) {
            mirrorLeft.setEnabledLook(true);
            mirrorUp.setEnabledLook(true);
        }
    });
}

void aViewController::applyTool04() {
    later(0, [this] {
        EditorState& s = state();
        if (s.workMat.empty()) return;
        // A fresh lift has no turn; a leftover angle would be applied by the next mirror press.
        rotationAngle_ = 0;
        canvasToToolMask();
        showToolSelector.hidden = true;
        // This feathers s.maskMat in place. Unlike the blur brush, the mask is kept afterwards,
        // because turning and mirroring take their centre from it until the copy is committed.
        liftedCopy_ = applyGaussianTool04(s.maskMat, s.workMat);
        // The lift has the working image's BGRA order, while the floating copy is held as RGBA.
        // The conversion swaps the first and third channels, so the same code serves in both
        // directions.
        cv::cvtColor(liftedCopy_, liftedCopy_, cv::COLOR_RGBA2BGRA);
        // A deep copy, so that converting or flipping the shown pixels cannot alter the reference
        // that rotations start from.
        shownCopy_ = liftedCopy_.clone();
        showCopy();
        tmp3.clipsToBounds = true;
        tmp3.hidden = false;
        centerBtn.hidden = false;
        const Image shown = s.resultImg.empty() ? s.srcImg : s.resultImg;
        mainImgV.image = shown;
        backimg.image = shown;
        removeLoad();
        // placementMode is set further down, which is early enough: the flash reads it only in its
        // delayed job.
        flashCopy(false);
        // The brush controls give way to the rotation and mirror controls; endApplyTool04 makes
        // the opposite swap.
        for (View* v : {static_cast<View*>(&tool04Brush), static_cast<View*>(&tool04Inner),
                        &brushIcon, &radiusIcon})
            v->hidden = true;
        for (View* v : {static_cast<View*>(&rotationSlider), &rotationIcon,
                        static_cast<View*>(&mirrorUp), static_cast<View*>(&mirrorLeft),
                        &mirrorIcon})
            v->hidden = false;
        s.canvasActive = true;
        s.placementMode = true;
        // The frame origin is what the commit converts to a pixel offset, so a new copy starts
        // exactly over its source.
        tmp3.frame.x = 0;
        tmp3.frame.y = 0;
        undoBtn.hidden = true;
        setInitialBtn.hidden = true;
    });
}

cv::Mat aViewController::applyGaussianTool04(cv::Mat mask, cv::Mat image) {
    return liftCopy(mask, image, retouchKernelSide(tool04Inner.value()));
}

cv::Point2f aViewController::getCenterOfDraw() const {
    // After a mirror press the mask is flipped as well, so this follows the mirrored shape.
    return paintedCentroid(state().maskMat);
}

void aViewController::rotateSliding() {
    if (liftedCopy_.empty()) return;
    const float a = static_cast<float>(rotationSlider.value());
    // Each turn starts from the lifted copy, not from the one on screen, so the slider angle is
    // absolute and interpolation blur does not build up while sliding.
    shownCopy_ = turnCopy(liftedCopy_, getCenterOfDraw(), a);
    showCopy();
    // The screen shows the fractional angle but the stored one is truncated toward zero: 30.7 is
    // shown as such and kept as 30, which a mirror press then uses.
    rotationAngle_ = static_cast<int>(a);
}

void aViewController::mirrorFloatingCopy(int flipCode) {
    if (liftedCopy_.empty()) return;
    scrollV.setZoomScale(1.0);
    // Flips the state's mask along with both copies, keeping the rotation centre aligned with the
    // picture.
    mirrorLifted(state().maskMat, shownCopy_, liftedCopy_, rotationAngle_, flipCode);
    showCopy();
    centerButton();  // back at the origin, with the flash
}

void aViewController::flipImageUp() {
    mirrorFloatingCopy(0);
}

void aViewController::flipImage() {
    mirrorFloatingCopy(1);
}

void aViewController::centerButton() {
    // Only the position is reset; the turn and mirroring already in shownCopy_ remain.
    tmp3.frame.x = 0;
    tmp3.frame.y = 0;
    flashCopy(true);
}

void aViewController::endApplyTool04() {
    EditorState& s = state();
    if (shownCopy_.empty() || s.workMat.empty()) return;  // nothing lifted
    showToolSelector.hidden = false;
    // Back to the working image's channel order, because pasteCopy blends channel by channel and
    // would otherwise swap red and blue.
    cv::cvtColor(shownCopy_, shownCopy_, cv::COLOR_RGBA2BGRA);
    Rect fit = touch().fitRect;
    if (fit.width <= 0 || fit.height <= 0)  // no touch yet: where the image is drawn now
        fit = aspectFitRect({mainImgV.image.width(), mainImgV.image.height()}, mainImgV.bounds());
    // Screen points become image pixels through the fitted size, each axis with its own extent: 75
    // points in a fit 375 wide, for an image of 1000 columns, is 200 pixels.
    const int offx = copyOffsetPixels(tmp3.frame.x, fit.width, s.workMat.cols);
    const int offy = copyOffsetPixels(tmp3.frame.y, fit.height, s.workMat.rows);
    log("offx %d offy %d view %fx%f img %dx%d", offx, offy, fit.width, fit.height, s.workMat.cols,
        s.workMat.rows);
    const cv::Mat pasted = pasteCopy(s.workMat, shownCopy_, offx, offy, tool04Alpha.value());
    s.resultImg = UIImageFromCVMat(pasted);
    mainImgV.image = s.resultImg;
    backimg.image = s.resultImg;
    s.workMat = pasted;
    arrayAddCurImage();
    tmp3.hidden = true;
    centerBtn.hidden = true;
    removeLoad();
    reSetupTool04();
    // A flash job still waiting sees this and leaves the opacities alone.
    s.placementMode = false;
    s.placementPrepared = false;
    undoBtn.hidden = false;
    setInitialBtn.hidden = false;
    s.maskMat.release();
    s.lastMaskMat.release();
    // Empty copies mark that nothing is lifted: rotating, mirroring or committing again then
    // returns early.
    liftedCopy_.release();
    shownCopy_.release();
    for (View* v : {static_cast<View*>(&tool04Brush), static_cast<View*>(&tool04Inner),
                    &brushIcon, &radiusIcon})
        v->hidden = false;
    for (View* v : {static_cast<View*>(&mirrorUp), static_cast<View*>(&mirrorLeft), &mirrorIcon,
                    static_cast<View*>(&rotationSlider), &rotationIcon})
        v->hidden = true;
    addBtn.enabled = true;
}

// ---- repair tool -----------------------------------------------------------------------------

void aViewController::applyTool05() {
    showLoadingTool05();
    // The pause hands control back to the main queue, so the overlay can appear before the
    // preparation occupies the thread.
    later(0.5, [this] { applyTool05Action(); });
}

void aViewController::showLoadingTool05() {
    // Input stays off until the repair ends, so both outcomes, nothing painted and finishRepair,
    // have to turn it on again.
    view.userInteractionEnabled = false;
    RepairOverlay o;
    const double w = view.frame.width, h = view.frame.height;
    o.frame = {0, 0, w, h};
    // Centred 100 x 100 box: a 375 x 812 view places it at (137.5, 356).
    o.indicatorFrame = {w / 2 - 50, h / 2 - 50, 100, 100};
    // Calling an empty std::function throws, so an unset hook is tested first and counts as false.
    o.reduceTransparency = reduceTransparency && reduceTransparency();
    if (!o.reduceTransparency) {
        Label label("progressLabel");
        label.frame = {0, h * 5 / 6, w, 100};
        o.progress = label;
    }
    repairOverlay = o;
}

void aViewController::removeLoadingTool05() {
    repairOverlay.reset();
}

void aViewController::applyTool05Action() {
    EditorState& s = state();
    precision_ = gatherPrecision(precision_, precisionSelector.selectedIndex(), s.res);
    log("Inpainting with radius %d and speed %d", precision_.radius, precision_.speed ? 1 : 0);
    if (!s.workMat.empty()) {
        // A missing canvas is replaced by a black one of the image's size, so the mask below is
        // always built from a canvas with matching dimensions.
        s.canvasImg = imageWithImage(s.canvasImg.empty() ? UIImageFromCVMat(cv::Mat::zeros(
                                                               s.workMat.size(), CV_8UC1))
                                                         : s.canvasImg,
                                     cv::Size2d(s.workMat.cols, s.workMat.rows));
        s.maskMat = cvMatGrayFromUIImage(s.canvasImg);
        s.maskMat.convertTo(s.maskMat, CV_8U);
    }
    log("#");
    std::optional<RepairJob> job;
    // The job gets clones, so its pixels are independent of the state's matrices. With no working
    // image the optional stays empty and takes the same exit as an unpainted mask.
    if (!s.workMat.empty()) job = prepareRepair(s.workMat.clone(), s.maskMat.clone(), precision_);
    if (!job) {  // nothing painted: nothing to rebuild, no undo step
        log("Cannot repair: nothing painted");
        removeLoadingTool05();
        view.userInteractionEnabled = true;
        showToolSelector.hidden = false;
        addBtn.enabled = true;
        return;
    }
    std::weak_ptr<int> token = alive_;
    auto progress = std::make_shared<InpaintProgress>();
    progress->label = [this, token](const std::string& text) {
        // The token is tested first because repairOverlay is a member and must not be read once
        // the controller is gone. The overlay may also be closed already, or have no label under
        // reduced transparency.
        if (token.lock() && repairOverlay && repairOverlay->progress)
            repairOverlay->progress->text = text;
    };
    InpaintOptions options;
    options.radius = precision_.radius;
    options.coarse = precision_.coarse;
    options.resolution = s.res;
    options = withMainQueueProgress(std::move(options), progress);
    // Ties the job to this editor's cancel token, so closing the editor can stop it.
    options.job = JobControl(work_);
    // The completion captures a raw pointer, hence the token check before the member call; a
    // result arriving after destruction is dropped.
    startRepairJob(*job, options, [this, token](cv::Mat repaired, const RepairJob& j) {
        if (token.lock()) finishRepair(repaired, j);
    });
}

void aViewController::finishRepair(const cv::Mat& repaired, const RepairJob& job) {
    EditorState& s = state();
    // The qualifier is required: inside the class, the plain name would find this member function.
    // The merge reads the old working image, so s.workMat is replaced only afterwards.
    const cv::Mat result = lumora::finishRepair(repaired, s.workMat, job);
    s.resultImg = UIImageFromCVMat(result);
    mainImgV.image = s.resultImg;
    backimg.image = s.resultImg;
    s.workMat = result;
    arrayAddCurImage();
    setInitialBtn.hidden = false;
    setupTool05();
    backimg.setAlpha(1.0);
    removeLoadingTool05();
    repairBtnTool05.setEnabledLook(false);
    // Reverses the input lock set by showLoadingTool05, once the result is in place and the
    // overlay is gone.
    view.userInteractionEnabled = true;
    showToolSelector.hidden = false;
    addBtn.enabled = true;
}

}  // namespace lumora
