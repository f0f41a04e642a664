// The main screen: the header with its sparkle animation, the grid of the eight effects, the
// information card, the loading overlay, and the main screen's part of every pass (dispatch,
// the remote request, dehaze, background removal) ending in the result screen.
//
// Headless like every controller: the window mirrors the outlets and forwards the grid's
// callbacks and actions. Screens presented over it go through a ScreenHost.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "app/final_result_view_controller.hpp"
#include "effects/catalogue.hpp"
#include "effects/dispatch.hpp"
#include "platform/controls.hpp"
#include "platform/main_queue.hpp"
#include "remote/remote_main_screen.hpp"

namespace lumora {

// A grid cell ("CustomCell"). Images are asset names; the window loads them.
class CustomCell {
  public:
    Label namelabel{"namelabel"};
    std::string bkImg;  // the thumbnail shown
    std::string largeImg;
    std::string infoString;
    View view{"customCell"};

    void awakeFromNib();
    void prepareForReuse();
};

// The information card ("infoV").
class FloatingViewController {
  public:
    std::string titleString;
    std::string infoString;
    std::string bkImg;
    Label titleLabel{"titleLabel"};
    Label infoLabel{"infoLabel"};
    std::string mainImg;  // asset shown large

    void viewDidLoad();
};

// The information screen ("info").
class InfoViewController {
  public:
    explicit InfoViewController(UrlOpener* opener, std::string termsUrl)
        : opener_(opener), termsUrl_(std::move(termsUrl)) {}
    Button termsbtn{"termsbtn"};
    void viewDidLoad();
    void showTerms();

  private:
    UrlOpener* opener_;
    std::string termsUrl_;
};

// What the main screen presents over itself. The window implements it with real screens;
// tests record the calls.
class ScreenHost {
  public:
    virtual ~ScreenHost() = default;
    virtual void presentResult(std::shared_ptr<FinalResultViewController> screen) = 0;
    virtual void presentInfoCard(const FloatingViewController& card) = 0;
    // "avc", given the picked photo.
    virtual void presentEditor(const Image& picked) = 0;
};

struct MainScreenServices {
    RemoteSettings remote;
    UrlSession* session = nullptr;
    AlertPresenter* alerts = nullptr;
    PhotoPicker* picker = nullptr;
    ScreenHost* host = nullptr;
    // Handed to every result screen; its `dismiss` is set by the host.
    ResultScreenServices result;
};

class ViewController : public MainScreenPorts {
  public:
    explicit ViewController(MainScreenServices services);
    ~ViewController() override;
    ViewController(const ViewController&) = delete;
    ViewController& operator=(const ViewController&) = delete;

    // Outlets.
    View colV{"colV"};
    View sparksTop{"sparksTop"};
    std::string sparksTopFrame;  // the frame asset shown in sparksTop
    Label topBadge{"topBadge"};
    View topIcon{"topIcon"};
    View& loadingInd() { return remote_.loadingInd; }
    ProgressBar& loadingBar() { return remote_.loadingBar; }
    Label& loadingtxt2() { return remote_.loadingtxt2; }
    Label loadingTxt3{"loadingTxt3"};

    const std::vector<std::string>& starFrames() const { return starFrames_; }
    std::int32_t starFrame() const { return starFrame_; }
    bool starTimerRunning() const { return starTimer_ != 0; }
    const EffectLists& lists() const { return lists_; }
    bool gridLoaded() const { return gridLoaded_; }

    // Start-up, in the main screen's order; the last step is queued on the main queue.
    void viewDidLoad();
    void viewDidAppear();
    void viewDidDisappear();
    void starTick();

    // Grid.
    int numberOfItems() const;
    void cellForItem(int row, CustomCell& cell) const;
    static Size sizeForItem(double gridWidth);
    void didSelectItem(int row);
    void showPick() { dispatcher_.showPick(); }
    // Desktop intake: a photo dropped on, or pasted into, the effect at `row`.
    void takeInForEffect(int row, const Image& original);
    void openInfo(const CustomCell& cell);

    EffectDispatcher& dispatcher() { return dispatcher_; }
    // Dehaze and background removal at the photo's own resolution (a preference).
    void setFullResolution(bool on) {
        dispatcher_.setFullResolution(on);
        remote_.client().setFullResolution(on);
    }
    RemoteMainScreen& remote() { return remote_; }
    bool passRunning() const { return !remote_.loadingInd.hidden; }

    // MainScreenPorts
    void dismissPresentedController() override {}
    void presentEditor(const Image& picked) override;
    void startLoader() override { remote_.startLoader(); }
    void setLoadingIndicatorVisible(bool visible) override;
    void setLoadingText2(const std::string& text) override { remote_.setLoadingText2(text); }
    void runDestCheck(const std::string& unused, std::function<void()> completion) override {
        remote_.runDestCheck(unused, std::move(completion));
    }
    std::string endpointForEffect(EffectId fx) override { return remote_.endpointForEffect(fx); }
    void requestImageProcessing(const std::string& url, EffectId fx, const Image& image) override {
        remote_.requestImageProcessing(url, fx, image);
    }
    void methodHazeWithCompletion(std::function<void(bool)> completion) override;

  private:
    void presentResultScreen(const Image& original, const Image& result);

    MainScreenServices services_;
    RemoteMainScreen remote_;
    EffectDispatcher dispatcher_;
    EffectLists lists_;
    std::vector<std::string> starFrames_;
    TimerId starTimer_ = 0;
    MainQueue* starQueue_ = nullptr;
    std::int32_t starFrame_ = 0;
    bool gridLoaded_ = false;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
    CancelToken work_;  // the dehaze run in flight; cancelled when the screen goes
};

}  // namespace lumora
