// The result screen: the processed photo shown large, the original on demand, saving to the
// album with the one-time feedback dialog, and the outward links.
//
// Headless: the window mirrors the outlets and calls the actions. Alerts are queued onto the
// main queue and presented through the AlertPresenter. Two departures from the phone's flow:
// a failed write shows an error instead of "Saved", and the feedback and support dialogs
// never write further copies of the photo (one save, one file).
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "app/app_links.hpp"
#include "imaging/image.hpp"
#include "imaging/image_view.hpp"
#include "platform/alert.hpp"
#include "platform/controls.hpp"
#include "platform/photo_services.hpp"
#include "platform/settings.hpp"

namespace lumora {

inline constexpr const char* kHadAlreadyRunKey = "HadAlreadyRun";

struct ResultScreenServices {
    PhotoLibrary* library = nullptr;
    AlertPresenter* alerts = nullptr;
    UrlOpener* opener = nullptr;
    SettingsStore* settings = nullptr;  // nullptr: userDefaults()
    AppLinks links;
    std::function<void()> requestReview;  // the feedback dialog's "Yes"
    std::function<void()> dismiss;        // closePanel: the window closes the screen
};

class FinalResultViewController : public std::enable_shared_from_this<FinalResultViewController> {
  public:
    // Shared, so that work queued by the save flow can tell whether the screen still lives.
    static std::shared_ptr<FinalResultViewController> create(ResultScreenServices services);

    void setOimg(const Image& image) { oimg = image; }
    void setResultImg(const Image& image) { resultImg = image; }

    Image oimg;
    Image resultImg;
    ImageView mainImgV{"mainImgV"};
    Button saveBtn{"saveBtn"};
    Button closeBtn{"closeBtn"};
    View topIcon{"topIcon"};
    AnimationLog animations;

    void viewDidLoad();
    void viewDidAppear();

    void showDiff();
    void showRes();
    void saveImage();
    void closePanel();
    void fbb();
    void instab();
    void twb();
    void ytb();
    void geb();

    void requestAuthorizationWithRedirectionToSettingsSave();
    void likeAppDialog();
    void nolikeDialog();
    // One auto-reversing "transform" animation to (factor, factor, 1), 0.25 s per leg.
    void scale(View& layer, std::int32_t repeatCount, float factor);

    // Whether nothing has been saved since the screen appeared (the window asks before closing
    // an unsaved result).
    bool hasUnsavedResult() const { return savedCount_ == 0 && !resultImg.empty(); }

  private:
    explicit FinalResultViewController(ResultScreenServices services);
    SettingsStore& settings() const;
    // Writes the photo on display; presents "Saved" (or the reason it failed) from the main
    // queue.
    void saveShownAndConfirm();
    void feedbackOffer();
    void presentLater(Alert alert);

    ResultScreenServices services_;
    int savedCount_ = 0;
};

// The encoded form the album receives: PNG when the photo has transparency (background
// removal), otherwise JPEG at quality 1.0, with `metadata` (the picked photo's) when given.
// Returns the bytes and the extension.
std::pair<std::vector<std::uint8_t>, std::string> encodeForAlbum(
    const Image& image, const PhotoMetadata* metadata = nullptr);

}  // namespace lumora
