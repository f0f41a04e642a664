/*
 * Drives the main screen: it fills the effect grid, runs the sparkle animation, and passes the
 * user's choices to the dispatcher. The dispatcher calls back through the ports this controller
 * implements, reaching either the remote screen or the local dehaze run. Both routes end in
 * presentResultScreen, which hands a new result screen to the host. Work queued for later holds a
 * weak reference to alive_, so it can tell whether the controller still exists.
 */
#include "app/view_controller.hpp"

#include <cstdio>

#include "effects/dehaze_route.hpp"
#include "platform/log.hpp"

namespace lumora {

void CustomCell::awakeFromNib() {
    view.cornerRadius = 12;
    view.clipsToBounds = true;
}

void CustomCell::prepareForReuse() {
    infoString.clear();
    largeImg.clear();
    namelabel.text.clear();
}

void FloatingViewController::viewDidLoad() {
    infoLabel.text = infoString;
    titleLabel.text = titleString;
    mainImg = bkImg;
}

void InfoViewController::viewDidLoad() {
    termsbtn.cornerRadius = 24;
    termsbtn.clipsToBounds = true;
}

void InfoViewController::showTerms() {
    // Without an opener the button does nothing.
    if (opener_) opener_->openURL(termsUrl_);
}

namespace {

// These helpers turn a null pointer into an exception inside the initialiser list, before a
// reference is bound to it.
UrlSession& requireSession(UrlSession* session) {
    if (!session) throw std::invalid_argument("the main screen needs a URL session");
    return *session;
}
AlertPresenter& requireAlerts(AlertPresenter* alerts) {
    if (!alerts) throw std::invalid_argument("the main screen needs an alert presenter");
    return *alerts;
}
PhotoPicker& requirePicker(PhotoPicker* picker) {
    if (!picker) throw std::invalid_argument("the main screen needs a photo picker");
    return *picker;
}

}  // namespace

// Members are initialised in declaration order: services_, remote_, dispatcher_. The alerts
// pointer can therefore be dereferenced for dispatcher_, since requireAlerts has already checked
// it for remote_. A missing host is accepted, and each presentation tests for it.
ViewController::ViewController(MainScreenServices services)
    : services_(std::move(services)),
      remote_(services_.remote, requireSession(services_.session), requireAlerts(services_.alerts)),
      dispatcher_(*this, requirePicker(services_.picker), *services_.alerts) {
    remote_.attach(dispatcher_);
    remote_.setResultHandler(
        [this](const Image& original, const Image& result) { presentResultScreen(original, result); });
}

ViewController::~ViewController() {
    *alive_ = false;
    // Cancels the dehaze run in flight, then the repeating timer, whose callback captures this
    // without a liveness check and must not outlive the controller.
    work_.cancel();
    if (starTimer_ != 0 && starQueue_) starQueue_->cancelTimer(starTimer_);
    remote_.progress().stopLoader();
}

void ViewController::viewDidLoad() {
    // The background remover lives in the remote screen for the whole process.
    sparksTop.hidden = true;
    // Clearing first keeps a second load from doubling the list. The names run from Stars/frame00
    // to Stars/frame13.
    starFrames_.clear();
    for (int i = 0; i < 14; ++i) {
        char name[32];
        std::snprintf(name, sizeof name, "Stars/frame%02d", i);
        starFrames_.emplace_back(name);
    }
    colV.alpha = 1.0;  // clear background: the window draws none behind the grid
    topBadge.cornerRadius = 8;
    topBadge.clipsToBounds = true;
    lists_ = initiateFXs();
    // passRunning() reads this same flag, so it reports true until the queued step below hides the
    // indicator.
    remote_.loadingInd.hidden = false;
    remote_.loadingtxt2.text.clear();
    remote_.loadingBar.hidden = true;
    std::weak_ptr<bool> alive = alive_;
    mainQueue().async([this, alive] {
        // lock() fails once the controller and its alive_ are gone, and the step then returns
        // before touching any member.
        if (!alive.lock()) return;
        remote_.loadingInd.hidden = true;
        remote_.loadingBar.hidden = false;
        loadingTxt3.hidden = false;
        gridLoaded_ = true;
        topBadge.hidden = false;
        sparksTop.hidden = false;
    });
}

void ViewController::viewDidAppear() {
    // A second appearance without a disappearance keeps the running timer; starting another would
    // lose the first ID and double the speed.
    if (starTimer_ != 0) return;
    // The queue is remembered so that the ID is later cancelled on the queue that issued it.
    starQueue_ = &mainQueue();
    starTimer_ = starQueue_->scheduleRepeating(0.1, [this] { starTick(); });
}

void ViewController::viewDidDisappear() {
    if (starTimer_ != 0 && starQueue_) starQueue_->cancelTimer(starTimer_);
    // Zero means no timer, which lets the next appearance start one. starFrame_ is kept, so the
    // animation resumes where it stopped.
    starTimer_ = 0;
}

// starFrame_ holds the next frame to show. With 14 frames, showing frame 13 leaves it at 14, and
// the following tick wraps to 0; at 0.1 s a tick, one loop takes 1.4 s.
void ViewController::starTick() {
    if (starFrames_.empty()) return;
    if (starFrame_ >= static_cast<std::int32_t>(starFrames_.size())) starFrame_ = 0;
    sparksTopFrame = starFrames_[static_cast<std::size_t>(starFrame_)];
    ++starFrame_;
}

int ViewController::numberOfItems() const {
    return static_cast<int>(lists_.fxTitles.size());
}

// The lists are parallel and only the titles' length is checked, so the others must be at least as
// long. A row out of range leaves the cell as it was.
void ViewController::cellForItem(int row, CustomCell& cell) const {
    if (row < 0 || row >= numberOfItems()) return;
    const auto r = static_cast<std::size_t>(row);
    cell.namelabel.text = lists_.fxTitles[r];
    cell.infoString = lists_.fxInfos[r];
    cell.bkImg = lists_.fxThumbs[r];
    cell.largeImg = lists_.fxLargeImgs[r];
}

Size ViewController::sizeForItem(double gridWidth) {
    // Above 500 wide the grid has two columns: 1000 gives cells of 484 by 200. Exactly 500 is not
    // above the limit and keeps one full-width column.
    if (gridWidth / 500.0 > 1.0) return {gridWidth * 0.5 - 16.0, 200.0};
    return {gridWidth, 200.0};
}

void ViewController::didSelectItem(int row) {
    dispatcher_.collectionViewDidSelectItem(row);
}

void ViewController::takeInForEffect(int row, const Image& original) {
    // The effect is chosen first so that the photo is taken in for this row, not for an earlier
    // choice.
    dispatcher_.chooseEffect(row);
    dispatcher_.takeIn(original);
}

void ViewController::openInfo(const CustomCell& cell) {
    FloatingViewController card;
    // The card shows the cell's large image, not its thumbnail.
    card.infoString = cell.infoString;
    card.bkImg = cell.largeImg;
    card.titleString = cell.namelabel.text;
    if (services_.host) services_.host->presentInfoCard(card);
}

void ViewController::presentEditor(const Image& picked) {
    if (services_.host) services_.host->presentEditor(picked);
}

void ViewController::setLoadingIndicatorVisible(bool visible) {
    remote_.setLoadingIndicatorVisible(visible);
}

void ViewController::methodHazeWithCompletion(std::function<void(bool)> completion) {
    std::weak_ptr<bool> alive = alive_;
    // The lumora:: prefix is needed because the member of the same name hides the free function.
    // The completion goes straight through, while the two handlers cover success, ending in the
    // result screen, and failure, ending in an alert. work_ lets the destructor cancel the run.
    lumora::methodHazeWithCompletion(
        dispatcher_.pickedImg(), std::move(completion),
        [this, alive](const Image& original, const Image& dehazed) {
            if (!alive.lock()) return;
            remote_.loadingInd.hidden = true;
            remote_.loadingBar.hidden = false;
            loadingTxt3.hidden = false;
            presentResultScreen(original, dehazed);
        },
        [this, alive](const std::string& message) {
            if (!alive.lock()) return;
            remote_.setLoadingIndicatorVisible(false);
            services_.alerts->present(Alert{"Error", message, Alert::Style::Alert,
                                            {AlertAction{"Ok", AlertAction::Style::Default, {}}}});
        },
        work_);
}

void ViewController::presentResultScreen(const Image& original, const Image& result) {
    // Each result gets its own screen, with both images set before the host receives it.
    auto screen = FinalResultViewController::create(services_.result);
    screen->setOimg(original);
    screen->setResultImg(result);
    if (services_.host) services_.host->presentResult(std::move(screen));
}

}  // namespace lumora
