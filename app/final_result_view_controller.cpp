/*
 * Runs the screen that shows a finished picture, lets the user compare it with the original and
 * saves it to the album. A save goes from the permission check to encoding the picture on display
 * and then to an alert; confirming "Saved" leads, once, to the feedback questions. Alerts and
 * permission answers go through the main queue. Callbacks that need the screen hold it weakly, so
 * a late one does nothing after it has closed. Missing services are tolerated: each is tested
 * before use.
 */
#include "app/final_result_view_controller.hpp"

#include "imaging/codec.hpp"
#include "platform/log.hpp"
#include "platform/main_queue.hpp"

namespace lumora {

// Ownership by shared_ptr is essential: the weak_from_this calls in the save and feedback paths
// give a usable pointer only when one owns the object.
std::shared_ptr<FinalResultViewController> FinalResultViewController::create(
    ResultScreenServices services) {
    return std::shared_ptr<FinalResultViewController>(
        new FinalResultViewController(std::move(services)));
}

FinalResultViewController::FinalResultViewController(ResultScreenServices services)
    : services_(std::move(services)) {}

// Falls back to the shared defaults when no store was supplied, so callers always get a valid
// reference.
SettingsStore& FinalResultViewController::settings() const {
    return services_.settings ? *services_.settings : userDefaults();
}

void FinalResultViewController::viewDidLoad() {
    // The casts give the list a single element type; the two views have different classes.
    for (View* v : {static_cast<View*>(&saveBtn), static_cast<View*>(&mainImgV)}) {
        v->cornerRadius = 24;
        v->clipsToBounds = true;
    }
    closeBtn.cornerRadius = 18;
    closeBtn.clipsToBounds = true;
    mainImgV.image = resultImg;
}

void FinalResultViewController::viewDidAppear() {
    // Assigned again so that a result set after viewDidLoad still appears.
    mainImgV.image = resultImg;
    scale(saveBtn, 2, 1.2f);
    scale(mainImgV, 1, 1.05f);
}

// Changes nothing in the view itself: it only records the animation, and the target is identified
// by its name.
void FinalResultViewController::scale(View& layer, std::int32_t repeatCount, float factor) {
    AnimationRecord r;
    r.target = layer.name;
    r.property = "transform";
    r.value = static_cast<double>(factor);
    r.duration = 0.25;
    // Auto-reversing, eased in and out, repeated: the window plays it from these values.
    r.options = static_cast<unsigned>(repeatCount);
    animations.record(std::move(r));
}

void FinalResultViewController::showDiff() {
    // This also changes what a save would write, because saveShownAndConfirm takes the picture
    // from mainImgV.
    mainImgV.image = oimg;
}

void FinalResultViewController::showRes() {
    mainImgV.image = resultImg;
}

void FinalResultViewController::saveImage() {
    requestAuthorizationWithRedirectionToSettingsSave();
}

void FinalResultViewController::closePanel() {
    if (services_.dismiss) services_.dismiss();
}

void FinalResultViewController::fbb() {
    if (services_.opener) services_.opener->openURL(services_.links.facebook);
}
void FinalResultViewController::instab() {
    if (services_.opener) services_.opener->openURL(services_.links.instagram);
}
void FinalResultViewController::twb() {
    if (services_.opener) services_.opener->openURL(services_.links.twitter);
}
void FinalResultViewController::ytb() {
    if (services_.opener) services_.opener->openURL(services_.links.youtube);
}
void FinalResultViewController::geb() {
    if (services_.opener) services_.opener->openURL(services_.links.website);
}

std::pair<std::vector<std::uint8_t>, std::string> encodeForAlbum(const Image& image,
                                                                 const PhotoMetadata* metadata) {
    // JPEG has no alpha channel, so a picture with transparency must go out as PNG; others use
    // JPEG at top quality. The second value is the file extension for saveToAlbum.
    if (image.hasAlpha) return {encodePng(image, metadata), "png"};
    return {encodeJpeg(image, 1.0, metadata), "jpg"};
}

void FinalResultViewController::presentLater(Alert alert) {
    // The presenter pointer is copied so that the queued task does not touch this object, which
    // may be gone by then; the presenter itself must still exist. The lambda is mutable because
    // the alert is moved out of it.
    AlertPresenter* alerts = services_.alerts;
    mainQueue().async([alerts, alert = std::move(alert)]() mutable {
        if (alerts) alerts->present(std::move(alert));
    });
}

void FinalResultViewController::saveShownAndConfirm() {
    const Image shown = mainImgV.image;
    // Stays empty on success. A missing picture, a missing library, an error text from the library
    // and an exception all end up here and share one alert.
    std::optional<std::string> failure;
    if (shown.empty()) {
        failure = "there is no photo to save";
    } else if (!services_.library) {
        failure = "no album is available";
    } else {
        try {
            // The result is a new image; the photo it came from holds the metadata to keep.
            auto [bytes, extension] = encodeForAlbum(shown, oimg.metadata.get());
            failure = services_.library->saveToAlbum(bytes, extension);
        } catch (const std::exception& e) {
            failure = e.what();
        }
    }
    if (failure) {
        log("Save failed: %s", failure->c_str());
        presentLater(Alert{"Error",
                           "The image could not be saved.\n" + *failure,
                           Alert::Style::Alert,
                           {AlertAction{"Ok", AlertAction::Style::Default, {}}}});
        return;
    }
    // Reached only after a successful save, so failed attempts are not counted.
    ++savedCount_;
    // A strong pointer in the alert's action would keep the closed screen alive for as long as the
    // alert exists.
    std::weak_ptr<FinalResultViewController> weak = weak_from_this();
    presentLater(Alert{"Saved",
                       "The image was saved to camera roll",
                       Alert::Style::Alert,
                       {AlertAction{"Ok", AlertAction::Style::Default, [weak] {
                                        if (auto self = weak.lock()) self->feedbackOffer();
                                    }}}});
}

void FinalResultViewController::requestAuthorizationWithRedirectionToSettingsSave() {
    PhotoLibrary* library = services_.library;
    if (library && library->authorizationStatus() == AuthorizationStatus::Authorized) {
        log("Permission ok");
        saveShownAndConfirm();
        return;
    }
    log("No permission");
    // Without a library there is nothing to ask for permission, so the attempt ends with only the
    // log line.
    if (!library) return;
    std::weak_ptr<FinalResultViewController> weak = weak_from_this();
    library->requestAuthorization([weak](AuthorizationStatus status) {
        // The answer is moved to the main queue before the screen is locked, so the views are read
        // there whichever thread delivers it.
        mainQueue().async([weak, status] {
            auto self = weak.lock();
            if (!self) return;  // the screen was closed while the user was asked
            if (status == AuthorizationStatus::Authorized) {
                log("Permission ok");
                self->saveShownAndConfirm();
                return;
            }
            // Copied out so that "Change settings" works even if the screen closes while the alert
            // is up.
            UrlOpener* opener = self->services_.opener;
            self->presentLater(Alert{
                photoLibraryUsageDescription(),
                "You need to grant photo permission in order to save results to your gallery.",
                Alert::Style::Alert,
                {AlertAction{"Cancel", AlertAction::Style::Cancel, {}},
                 AlertAction{"Change settings", AlertAction::Style::Default, [opener] {
                                 if (opener) opener->openSettingsPage();
                             }}}});
        });
    });
}

void FinalResultViewController::feedbackOffer() {
    SettingsStore& store = settings();
    // The questions are asked once per settings store, not once per screen.
    if (store.boolForKey(kHadAlreadyRunKey)) return;
    likeAppDialog();
    // Set as soon as the question is queued, whatever the answer, so a dismissed dialog does not
    // return after the next save.
    store.setBool(kHadAlreadyRunKey, true);
}

void FinalResultViewController::likeAppDialog() {
    std::weak_ptr<FinalResultViewController> weak = weak_from_this();
    // "Yes" needs only this copied callback and works without the screen; "No" opens another
    // dialog through the screen and so locks it first.
    auto review = services_.requestReview;
    presentLater(Alert{"Feedback",
                       "Does the app work correctly?",
                       Alert::Style::Alert,
                       {AlertAction{"Yes", AlertAction::Style::Default,
                                    [review] {
                                        if (review) review();
                                    }},
                        AlertAction{"No", AlertAction::Style::Default, [weak] {
                                        if (auto self = weak.lock()) self->nolikeDialog();
                                    }}}});
}

void FinalResultViewController::nolikeDialog() {
    presentLater(Alert{"Support",
                       "We are sorry to hear that, please drop an email to " +
                           services_.links.supportEmail + " in order to receive support!",
                       Alert::Style::Alert,
                       {AlertAction{"No, thank you.", AlertAction::Style::Default, {}}}});
}

}  // namespace lumora
