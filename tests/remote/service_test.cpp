// The service client against real HTTPS servers on loopback addresses.
#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <algorithm>
#include <atomic>
#include <thread>
#include <opencv2/imgproc.hpp>

#include "effects/dispatch.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/log.hpp"
#include "platform/photo_services.hpp"
#include "remote/on_device_background_remover.hpp"
#include "remote/remote_main_screen.hpp"
#include "tests/remote/raw_tls_server.hpp"
#include "tests/remote/remote_test_support.hpp"

namespace lumora {
namespace {

using fixture::Reply;
using test::remoteNetwork;

// Longer than the 20 s request timeout in fixtureSettings(), so a request that times out can still
// show its alert before the wait gives up.
constexpr auto kWait = std::chrono::seconds(30);

// Base of the tests that talk to servers. The network behind net() outlives each test, while the
// main queue and the captured log belong to one test only.
class RemoteService : public ::testing::Test {
  protected:
    void SetUp() override {
        net().server->clear();
        // Done for each test, so one that takes the website down and stops early does not spoil
        // the next.
        net().server->setWebsiteUp(true);
    }
    static test::RemoteTestNetwork& net() { return remoteNetwork(); }
    // Waits (really) for the reply to be handled: the overlay is hidden last.
    void waitHidden(test::RecordingScreen& s) {
        // Once the hide is recorded, any result or alert is recorded too. The second drain runs
        // what is still queued. A failed ASSERT leaves only this helper, and the calling test goes
        // on.
        ASSERT_TRUE(q->drainUntil([&] { return s.hidden(); }, kWait));
        q->drain();
    }
    static Image photo(int w, int h) {
        Image img;
        img.bitmap = cv::Mat(h, w, CV_8UC4);
        cv::randu(img.bitmap, 0, 256);
        // randu fills all four channels, so alpha is set back to 255 to make the photo opaque.
        img.bitmap.forEach<cv::Vec4b>([](cv::Vec4b& p, const int*) { p[3] = 255; });
        return img;
    }
    // Runs one status check to its end, so the caller can read destStatus() right after. The reply
    // arrives through the main queue, which has to be drained for the completion to run.
    void runCheck(ServiceClient& client) {
        bool done = false;
        client.runDestCheck("", [&](bool ok, const std::string&) {
            EXPECT_TRUE(ok);
            done = true;
        });
        ASSERT_TRUE(q->drainUntil([&] { return done; }, kWait));
    }

    test::ScopedMainQueue q;
    LogCapture log;
};

// A whole pass through the main screen: grid choice, picker, intake, check, dispatch, reply.
struct Pass {
    // The order of the members matters: screen is built from alerts, and dispatcher from screen,
    // picker and alerts. The handlers capture this, so a Pass must stay where it was built.
    test::TempDir dir;
    RecordingAlertPresenter alerts;
    RecordingPhotoPicker picker;
    RemoteMainScreen screen;
    EffectDispatcher dispatcher;
    std::vector<Image> originals, results;
    bool ended = false;

    explicit Pass(RemoteSettings settings)
        : screen(std::move(settings), test::fixtureSession(), alerts),
          dispatcher(screen, picker, alerts) {
        // The screen and the dispatcher need each other. The dispatcher takes the screen in its
        // constructor, so the screen learns of the dispatcher only here.
        screen.attach(dispatcher);
        screen.setResultHandler([this](const Image& o, const Image& r) {
            originals.push_back(o);
            results.push_back(r);
        });
        screen.setOverlayHiddenHandler([this] { ended = true; });
    }
    void run(test::ScopedMainQueue& q, EffectId fx, const Image& photo) {
        const auto path = dir / "photo.png";
        // PNG is lossless, so the pixels that reach the picker path are those of the photo given.
        writeImageFile(path, photo);
        // Reset before the selection, or a second run on the same Pass would end its wait at once.
        ended = false;
        dispatcher.collectionViewDidSelectItem(fx);
        // Answers the picker in place of a user, so it has to follow the selection of the effect.
        picker.choose(path);
        ASSERT_TRUE(q->drainUntil([&] { return ended; }, kWait));
        q->drain();
    }
};

// One expected route: the status text served, the effect chosen, and the host, port and path the
// request must reach.
struct RouteCase {
    const char* status;
    EffectId fx;
    int host;  // 0 primary, 1 colorize backup, 2 backup
    int port;
    const char* path;
};

TEST_F(RemoteService, StatusListRoutesEachPass) {
    // The first list entry decides for the effects on port 5001 and the second for those on 5015;
    // "1" selects the backup. In "0,1" effect 0 stays on the primary and effect 6 moves to the
    // backup. In "0,1\n" the line end stays with the second entry, which is then not "1", so
    // effect 6 goes to the primary.
    const RouteCase cases[] = {
        {"0,1", 0, 0, 5001, "/"},
        {"0,1", 6, 2, 5015, "/globalimprove"},
        {"1", 0, 1, 5001, "/"},
        {"1", 1, 0, 5015, "/improveface"},  // list too short for entry 1: primary, pass goes on
        {"0,1\n", 6, 0, 5015, "/globalimprove"},
        {"1,1", 2, 2, 5015, "/improveimg"},
    };
    // Indexed by RouteCase::host, so the order must match the numbers given there.
    const std::string addr[] = {net().addresses.primary, net().addresses.colorizeBackup,
                                net().addresses.backup};
    for (const RouteCase& c : cases) {
        SCOPED_TRACE(std::string("status \"") + c.status + "\" effect " + std::to_string(c.fx));
        // Needed inside the loop as well, since the hit and status counts below are meant for one
        // case.
        net().server->clear();
        net().server->setStatusReply({200, c.status});
        Pass pass(test::fixtureSettings());
        pass.run(q, c.fx, photo(300, 200));
        EXPECT_EQ(pass.screen.client().destStatus(), parseDestStatus(c.status));
        const auto hits = net().server->hits();
        // Status requests are counted apart from hits, so one hit means the pass sent one photo.
        // The ASSERT also guards the hits[0] accesses that follow.
        ASSERT_EQ(hits.size(), 1u);
        EXPECT_EQ(hits[0].address, addr[c.host]);
        EXPECT_EQ(hits[0].port, c.port);
        EXPECT_EQ(hits[0].path, c.path);
        EXPECT_EQ(hits[0].contentType, "application/json");
        EXPECT_EQ(hits[0].accept, "application/json");
        EXPECT_EQ(hits[0].acceptEncoding, "identity");
        ASSERT_EQ(pass.results.size(), 1u);
        EXPECT_TRUE(pass.alerts.presented.empty());
        EXPECT_TRUE(pass.screen.loadingInd.hidden);
        // The result screen gets pickedImg and the service's photo at a longer side of 2048.
        EXPECT_TRUE(pass.originals[0].sharesPixelsWith(pass.dispatcher.pickedImg()));
        // The width is the longer side here. A photo sent at 300 x 200 gives 2048 / 300 * 200 =
        // 1365.33 for the height, and pixelSizeFor turns that into whole pixels.
        const cv::Size sentSize = hits[0].imageSize;
        EXPECT_EQ(pass.results[0].bitmap.size(),
                  pixelSizeFor({2048.0, 2048.0 / sentSize.width * sentSize.height}));
    }
    // The counter was cleared at the start of each case, so this counts the check of the last case
    // alone.
    EXPECT_EQ(net().server->statusRequests(), 1);
}

TEST_F(RemoteService, PassDrivesTheProgressDisplay) {
    Pass pass(test::fixtureSettings());
    pass.run(q, 6, photo(64, 48));
    // The check has answered and the dispatch set destChecked; the next tick jumps.
    EXPECT_TRUE(pass.dispatcher.destChecked());
    EXPECT_EQ(pass.screen.loadingtxt2.text, "Connecting");
    EXPECT_EQ(pass.screen.loadingBar.value(), 0.0);
    // The display follows the time of the test queue, so nothing moves until it is advanced by
    // hand. That is why the bar could still be read at 0 after a finished pass.
    q->advance(1.0);
    EXPECT_FALSE(pass.dispatcher.destChecked());
    EXPECT_EQ(pass.screen.loadingtxt2.text, "Loading photo");
    // Compared as float, which leaves room for the rounding of a double.
    EXPECT_FLOAT_EQ(static_cast<float>(pass.screen.loadingBar.value()), 0.13f);
}

// A vision service that finds nothing, or everything, in any photo.
struct FixedVision : ForegroundMaskService {
    // Finding nothing still counts as a successful request: performRequest returns true and leaves
    // the observation empty.
    bool found = false;
    bool performRequest(const cv::Mat&, std::optional<ForegroundObservation>& observation,
                        std::string&) override {
        if (found) observation = ForegroundObservation{cv::Mat(8, 8, CV_32FC1, cv::Scalar(1.0)), 1.0};
        return true;
    }
    bool generateScaledMask(const ForegroundObservation&, const cv::Mat& image, cv::Mat& mask,
                            std::string&) override {
        // Full weight for each pixel whatever the observation holds, so a cut-out made with it
        // keeps the whole photo unchanged. The removal test relies on this when it expects a
        // difference of 0.
        mask = cv::Mat(image.size(), CV_32FC1, cv::Scalar(1.0));
        return true;
    }
};

// Effect 4 is handed to background removal: no request, the overlay hidden right after.
TEST_F(RemoteService, BackgroundRemovalIsPluggedIn) {
    // Hands back the image it was given, but through the main queue, so neither the result nor the
    // hide is recorded before the test drains. The sizes in given show which photo the client
    // passed on.
    struct Remover : BackgroundRemover {
        std::vector<cv::Size> given;
        void removeBackgroundWithImage(const Image& image,
                                       std::function<void(const Image&)> done) override {
            given.push_back(image.bitmap.size());
            Image cut = image;
            // Both are captured by copy, because the block runs after this call has returned.
            mainQueue().async([done, cut] { done(cut); });
        }
    } remover;
    test::RecordingScreen screen;
    screen.picked = photo(64, 48);
    ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
    client.setBackgroundRemover(&remover);
    client.requestImageProcessing("", 4, photo(32, 24));
    q->drain();
    // The remover gets the 32 x 24 photo of the request, while the result screen is given the 64 x
    // 48 picked one as its original. The different sizes keep the two apart.
    EXPECT_EQ(remover.given, (std::vector<cv::Size>{{32, 24}}));
    EXPECT_EQ(screen.events, (std::vector<std::string>{"result", "hide"}));
    EXPECT_TRUE(screen.originals.at(0).sharesPixelsWith(screen.picked));
    EXPECT_TRUE(net().server->hits().empty());
}

// With full resolution on, the on-device removal cuts out the picked photo at its own size.
TEST_F(RemoteService, FullResolutionCutsOutThePickedPhoto) {
    auto vision = std::make_shared<FixedVision>();
    vision->found = true;
    OnDeviceBackgroundRemover remover(vision);
    test::RecordingScreen screen;
    // Picked and sent photos differ in size, so the size of the result tells which one was cut
    // out: 640 x 480 with full resolution on, 320 x 240 with it off.
    screen.picked = photo(640, 480);
    ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
    client.setBackgroundRemover(&remover);
    client.setFullResolution(true);
    client.requestImageProcessing("", 4, photo(320, 240));
    q->drain();
    ASSERT_EQ(screen.results.size(), 1u);
    EXPECT_EQ(screen.results[0].bitmap.size(), cv::Size(640, 480));
    // Switched off on the same client, to show that the setting counts for each request and is not
    // fixed by the first one.
    client.setFullResolution(false);
    client.requestImageProcessing("", 4, photo(320, 240));
    q->drain();
    ASSERT_EQ(screen.results.size(), 2u);
    EXPECT_EQ(screen.results[1].bitmap.size(), cv::Size(320, 240));
}

TEST_F(RemoteService, OnDeviceRemovalOpensTheResultScreenEvenWithoutAResult) {
    for (const bool found : {false, true}) {
        auto vision = std::make_shared<FixedVision>();
        vision->found = found;
        OnDeviceBackgroundRemover remover(vision);
        test::RecordingScreen screen;
        screen.picked = photo(64, 48);
        ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
        client.setBackgroundRemover(&remover);
        // The captured log lasts for the whole test. Without this, the mask failure of the first
        // round would still be found in the second, where it must be absent.
        log.clear();
        const Image sent = photo(32, 24);
        client.requestImageProcessing("", 4, sent);
        q->drain();
        EXPECT_EQ(screen.events, (std::vector<std::string>{"result", "hide"})) << found;
        ASSERT_EQ(screen.results.size(), 1u);
        // A missing mask gives an empty result image, but the result screen opens all the same and
        // the overlay is hidden after it.
        EXPECT_EQ(screen.results[0].empty(), !found);
        EXPECT_EQ(log.contains("Failed to create mask"), !found);
        if (found) {
            EXPECT_EQ(screen.results[0].bitmap.size(), cv::Size(32, 24));
            EXPECT_EQ(test::maxAbsDiff(screen.results[0].bitmap, sent.bitmap), 0.0);
        }
    }
}

TEST_F(RemoteService, FailedCheckKeepsTheList) {
    test::RecordingScreen screen;
    ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
    EXPECT_EQ(client.destStatus(), initialDestStatus());
    // The list is first moved away from its initial value. Otherwise a failed check that put the
    // initial list back would look the same as one that kept the current list.
    net().server->setStatusReply({200, "1,1"});
    runCheck(client);
    EXPECT_EQ(client.destStatus(), (DestStatus{"1", "1"}));

    net().server->setWebsiteUp(false);
    std::string error;
    bool done = false;
    client.runDestCheck("", [&](bool ok, const std::string& e) {
        EXPECT_TRUE(ok);  // the completion always reports true
        error = e;
        done = true;
    });
    ASSERT_TRUE(q->drainUntil([&] { return done; }, kWait));
    // As the flag is true even for a failed check, the error text is what tells the caller that it
    // failed.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(client.destStatus(), (DestStatus{"1", "1"}));
    // The kept list is also the one used for routing: its first entry is "1", so effect 0 goes to
    // the colorize backup.
    EXPECT_EQ(client.endpointForEffect(0), "https://" + net().addresses.colorizeBackup + ":5001/");

    // A 404 page is still a reply: its text becomes the list (anything but "1" means primary).
    net().server->setWebsiteUp(true);
    net().server->setStatusReply({404, "Not Found"});
    runCheck(client);
    // There is no comma in the page, so the whole text is a single entry.
    EXPECT_EQ(client.destStatus(), (DestStatus{"Not Found"}));
}

// The request body built independently: OpenSSL's base64, then lines and JSON escapes.
std::string expectedBody(const std::vector<std::uint8_t>& jpeg) {
    // Base64 turns each started group of 3 bytes into 4 characters: 100 bytes give 4 * 34 = 136.
    // The extra one is for the terminating zero that EVP_EncodeBlock writes but leaves out of its
    // count, so the resize drops it.
    std::string b64(4 * ((jpeg.size() + 2) / 3) + 1, '\0');
    const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(b64.data()), jpeg.data(),
                                  static_cast<int>(jpeg.size()));
    b64.resize(static_cast<std::size_t>(n));
    std::string value;
    for (std::size_t i = 0; i < b64.size(); ++i) {
        // Adds the JSON escapes, four visible characters, and not real line ends. Breaks go
        // between lines only: 136 characters get two, before 64 and 128, while exactly 128 get one
        // and none at the end.
        if (i > 0 && i % 64 == 0) value += "\\r\\n";
        value += b64[i] == '/' ? std::string("\\/") : std::string(1, b64[i]);
    }
    return "{\"image_val\":\"" + value + "\"}";
}

TEST_F(RemoteService, RequestBytesOnTheWire) {
    const Image sent = photo(120, 90);
    const Image back = photo(40, 30);
    // Listens where effect 6 will go. No check is run, so the client still has its initial list
    // and uses the primary host, which is set to the spare address below.
    fixture::RawTlsServer raw(net().spare, 5015, net().leaf, fixture::RawTlsServer::Mode::Reply,
                              fixture::httpReply(200, base64Encode(encodePng(back), true)));
    ASSERT_TRUE(raw.ok());
    RemoteSettings settings = test::fixtureSettings();
    settings.hosts.primary = net().spare;
    test::RecordingScreen screen;
    screen.picked = sent;
    ServiceClient client(settings, test::fixtureSession(), screen);
    client.requestImageProcessing(client.endpointForEffect(6), 6, sent);
    waitHidden(screen);

    const auto requests = raw.requests();
    ASSERT_EQ(requests.size(), 1u);
    const std::string& req = requests[0];
    const std::size_t headEnd = req.find("\r\n\r\n");
    ASSERT_NE(headEnd, std::string::npos);
    std::vector<std::string> lines;
    // The line end before the blank line sits at headEnd, so the last header is still collected,
    // and at then moves to headEnd + 2 and ends the loop. find cannot fail before that.
    for (std::size_t at = 0; at < headEnd;) {
        const std::size_t eol = req.find("\r\n", at);
        lines.push_back(req.substr(at, eol - at));
        at = eol + 2;
    }
    EXPECT_EQ(lines[0], "POST /globalimprove HTTP/1.1");
    // Gives lines.size() for a line that is missing, so a value below that size means the header
    // is there with exactly this text.
    auto index = [&](const std::string& line) {
        return std::find(lines.begin(), lines.end(), line) - lines.begin();
    };
    const auto contentType = index("Content-Type: application/json");
    const auto accept = index("Accept: application/json");
    ASSERT_LT(contentType, static_cast<long>(lines.size()));
    ASSERT_LT(accept, static_cast<long>(lines.size()));
    EXPECT_LT(contentType, accept);
    // This covers presence too: a missing Host line would give lines.size(), which is never below
    // contentType.
    EXPECT_LT(index("Host: " + net().spare + ":5015"), contentType);
    EXPECT_LT(index("Accept-Encoding: identity"), static_cast<long>(lines.size()));
    const std::string body = req.substr(headEnd + 4);
    EXPECT_LT(index("Content-Length: " + std::to_string(body.size())),
              static_cast<long>(lines.size()));
    // Byte for byte equality works because the photo sent is encoded here again at the same
    // quality, so a change in quality, line length or escaping shows up.
    EXPECT_EQ(body, expectedBody(encodeJpeg(sent, 1.0)));
    // Neither base64 nor the escapes contain a colon, so the only one is between the name and its
    // value.
    EXPECT_EQ(std::count(body.begin(), body.end(), ':'), 1);  // one member

    ASSERT_EQ(screen.events, (std::vector<std::string>{"result", "hide"}));
    // The 40 x 30 reply is brought to a longer side of 2048: 2048 / 40 * 30 = 1536.
    EXPECT_EQ(screen.results[0].bitmap.size(), cv::Size(2048, 1536));
    EXPECT_TRUE(log.contains("print str " + base64Encode(encodePng(back), true)));
}

TEST_F(RemoteService, QuotedAndWrappedRepliesShowTheSameResult) {
    const Image back = photo(64, 48);
    const std::string plain = base64Encode(encodePng(back), false);
    std::string wrapped;
    // substr cuts the last piece short by itself, and that piece gets a line end as well, so the
    // wrapped body ends in CRLF.
    for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\r\n";
    std::vector<cv::Mat> shown;
    for (const std::string& body : {plain, "\"" + plain + "\"\n", wrapped}) {
        // The body is captured by copy, because the server still holds the handler after the loop
        // is over.
        net().server->setServiceHandler([body](const fixture::Hit&) { return Reply{200, body}; });
        test::RecordingScreen screen;
        screen.picked = photo(64, 48);
        ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(1), 1, screen.picked);
        waitHidden(screen);
        ASSERT_EQ(screen.events, (std::vector<std::string>{"result", "hide"}));
        shown.push_back(screen.results[0].bitmap);
    }
    // Only the plain form is compared with the source image and the other two with the plain one.
    // PNG loses nothing, so each difference must be exactly 0.
    EXPECT_EQ(test::maxAbsDiff(shown[0], dupImg(back).bitmap), 0);
    EXPECT_EQ(test::maxAbsDiff(shown[1], shown[0]), 0);
    EXPECT_EQ(test::maxAbsDiff(shown[2], shown[0]), 0);
}

// Every failure: the alert first, then the overlay; the log names the status code.
// The alert keeps its text; its second line names the host and the cause.
void expectConnectionAlert(const test::RecordingScreen& screen, const std::string& detail) {
    // Compares the whole list, so a result screen or a second alert fails here too. It also makes
    // sure that an alert exists before at(0).
    ASSERT_EQ(screen.events, (std::vector<std::string>{"alert", "hide"}));
    const Alert& a = screen.alerts.presented.at(0);
    EXPECT_EQ(a.title, "Error");
    EXPECT_EQ(a.message, "There was a problem with the connection. Please try again.\n" + detail);
    EXPECT_EQ(a.style, Alert::Style::Alert);
    ASSERT_EQ(a.actions.size(), 1u);
    EXPECT_EQ(a.actions[0].title, "Ok");
    EXPECT_EQ(a.actions[0].style, AlertAction::Style::Default);
}

// Followed by the status code in the log. The tests expect 0 when the exchange failed without a
// usable reply, and the HTTP status when the server answered with an error.
const char* kErrorLine =
    "There was an error connecting with the server, the status code returned was ";

TEST_F(RemoteService, NotFoundAndDroppedConnectionShowTheAlert) {
    {
        net().server->setServiceHandler([](const fixture::Hit&) {
            return Reply{404, "no such service"};
        });
        test::RecordingScreen screen;
        ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(2), 2, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, test::fixtureSettings().hosts.primary + ": HTTP status 404");
        EXPECT_TRUE(log.contains(std::string(kErrorLine) + "404"));
        // The text of an error page must not be logged as if it were a photo reply.
        EXPECT_FALSE(log.contains("print str no such service"));
    }
    {
        // Reads the request and closes the connection without an answer, so the client has no
        // status to report and the log shows 0.
        fixture::RawTlsServer raw(net().spare, 5015, net().leaf, fixture::RawTlsServer::Mode::Drop);
        ASSERT_TRUE(raw.ok());
        RemoteSettings settings = test::fixtureSettings();
        settings.hosts.primary = net().spare;
        test::RecordingScreen screen;
        ServiceClient client(settings, test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(2), 2, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, net().spare + ": connection closed by the server");
        EXPECT_TRUE(log.contains(std::string(kErrorLine) + "0"));
        EXPECT_TRUE(log.contains("(null)"));
        // A minimum, because a request sent again on a new connection would be recorded as well.
        EXPECT_GE(raw.requests().size(), 1u);
    }
}

TEST_F(RemoteService, EmptyReplyOnlyHidesTheOverlay) {
    net().server->setServiceHandler([](const fixture::Hit&) { return Reply{200, ""}; });
    test::RecordingScreen screen;
    ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
    client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
    waitHidden(screen);
    // An empty body with status 200 is neither a photo nor a failure, so there is no result screen
    // and no alert.
    EXPECT_EQ(screen.events, (std::vector<std::string>{"hide"}));
    EXPECT_TRUE(log.contains("print str "));
}

TEST_F(RemoteService, ReplyThatIsNotAnImageShowsTheAlert) {
    // The first body has only characters of the base64 alphabet, the second has some outside it.
    // Both must end in the same alert, whether decoding or reading the image is what fails.
    for (const char* body : {"bm90IGFuIGltYWdl", "<html>Internal error</html>"}) {
        net().server->setServiceHandler([body](const fixture::Hit&) { return Reply{200, body}; });
        test::RecordingScreen screen;
        ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(5), 5, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, test::fixtureSettings().hosts.primary + ": the reply is not an image");
        EXPECT_TRUE(log.contains("The reply is not an image"));
    }
}

TEST_F(RemoteService, UntrustedCertificatesAreRefused) {
    struct Case {
        const char* what;
        fixture::KeyPair certificate;
    };
    // Two separate reasons to refuse: the first certificate has the right addresses but an unknown
    // issuer, the second a trusted issuer but another address.
    for (const Case& c : {Case{"untrusted CA", net().untrustedLeaf},
                          Case{"other host's name", net().wrongHostLeaf}}) {
        SCOPED_TRACE(c.what);
        // Port 5001 is where effect 0 goes. The reply holds a real image, so a client that
        // accepted the certificate would show a result and fail the test. The server is destroyed
        // at the end of each round, which frees the port for the next.
        fixture::RawTlsServer raw(
            net().spare, 5001, c.certificate, fixture::RawTlsServer::Mode::Reply,
            fixture::httpReply(200, base64Encode(encodePng(photo(8, 8)), false)));
        ASSERT_TRUE(raw.ok());
        RemoteSettings settings = test::fixtureSettings();
        settings.hosts.primary = net().spare;
        test::RecordingScreen screen;
        ServiceClient client(settings, test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(0), 0, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, net().spare + ": certificate not trusted");
        EXPECT_TRUE(log.contains(std::string(kErrorLine) + "0"));
        // The server records a request only after a completed handshake, so an empty list shows
        // that the photo never left the client.
        EXPECT_TRUE(raw.requests().empty());  // nothing was sent to it
        // Both rounds look for the same log line, so the second must not find the one left by the
        // first.
        log.clear();
    }
}

TEST_F(RemoteService, OversizedReplyAndTimeoutEndInTheAlert) {
    {
        net().server->setServiceHandler([](const fixture::Hit&) {
            return Reply{200, std::string(20000, 'A')};
        });
        RemoteSettings settings = test::fixtureSettings();
        // The reply of 20000 bytes is well above this limit.
        settings.maxReplyBytes = 4096;
        test::RecordingScreen screen;
        ServiceClient client(settings, test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, test::fixtureSettings().hosts.primary + ": reply too large");
        // The server did answer with 200, but a reply that was cut off for its size is logged with
        // code 0 like a broken connection.
        EXPECT_TRUE(log.contains(std::string(kErrorLine) + "0"));
    }
    {
        // Accepts the connection and reads the request but never answers, so only the client's own
        // timeout can end the wait.
        fixture::RawTlsServer raw(net().spare, 5015, net().leaf, fixture::RawTlsServer::Mode::Hold);
        ASSERT_TRUE(raw.ok());
        RemoteSettings settings = test::fixtureSettings();
        settings.hosts.primary = net().spare;
        settings.requestTimeoutSeconds = 0.3;  // the same setting as the 210 s of the application
        test::RecordingScreen screen;
        ServiceClient client(settings, test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, net().spare + ": timed out");
        EXPECT_TRUE(log.contains(std::string(kErrorLine) + "0"));
    }
}

TEST_F(RemoteService, ARefusedConnectionAndTheServicesOwnErrorAreNamed) {
    {
        // Nothing listens on the spare address.
        RemoteSettings settings = test::fixtureSettings();
        settings.hosts.primary = net().spare;
        test::RecordingScreen screen;
        ServiceClient client(settings, test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
        waitHidden(screen);
        // The alert names the cause reported for the connection, which must differ from the text
        // for a dropped connection or a timeout.
        expectConnectionAlert(screen, net().spare + ": connection refused");
    }
    {
        net().server->setServiceHandler([](const fixture::Hit&) {
            // The body is JSON with an escaped line break inside the message. The alert puts that
            // message in brackets after the status, with a space for the break so that it stays on
            // one line.
            return Reply{503, "{\"error\": \"the queue is full\\nretry later\"}"};
        });
        test::RecordingScreen screen;
        ServiceClient client(test::fixtureSettings(), test::fixtureSession(), screen);
        client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
        waitHidden(screen);
        expectConnectionAlert(screen, test::fixtureSettings().hosts.primary +
                                          ": HTTP status 503 (the queue is full retry later)");
    }
}

// These functions need no server or queue, so this is a plain TEST without the fixture.
TEST(RemoteFailureDetail, HostsAndPlaceholderAdvice) {
    // Each entry drops something different around the host: port and path, the brackets of an IPv6
    // address, a user name, a query, or a scheme that is not there at all.
    const std::pair<const char*, const char*> urls[] = {
        {"https://127.0.0.5:5015/improveimg", "127.0.0.5"},
        {"https://service.lumora.example:5001/", "service.lumora.example"},
        {"https://[::1]:5015/repairdmg", "::1"},
        {"https://user@host.test/x?y", "host.test"},
        {"host.test:80", "host.test"},
    };
    for (const auto& [url, host] : urls) EXPECT_EQ(hostOfUrl(url), host) << url;
    const std::string placeholder = failureDetail("service.lumora.example", "name not found");
    // rfind with position 0 can match only at the start, so this checks the beginning of the text
    // and leaves the wording of the advice open.
    EXPECT_EQ(placeholder.rfind("service.lumora.example: name not found (", 0), 0u) << placeholder;
    EXPECT_NE(placeholder.find("LUMORA_PRIMARY_HOST"), std::string::npos);
    EXPECT_NE(placeholder.find("scripts/service.sh"), std::string::npos);
    // Any other host gets the cause alone, without advice.
    EXPECT_EQ(failureDetail("photos.test", "timed out"), "photos.test: timed out");
    UrlResponse r;
    r.error = "something odd";
    // With no failure kind set, the raw error text is not shown and a general cause takes its
    // place.
    EXPECT_EQ(failureDetail("h", r), "h: connection failed");
    r.failure = UrlFailure::HostNotFound;
    EXPECT_EQ(failureDetail("h", r), "h: name not found");
}

TEST_F(RemoteService, DamageMaskRepairsThePickedPhotoAtFullSize) {
    // A 2048 x 1536 photo with a white scratch; the dispatch sends it at 1024 x 768 and the
    // service answers with a 1024 x 768 mask of the scratch.
    cv::Mat m(1536, 2048, CV_8UC4);
    // Each row has one colour, and a channel changes by one step per 16 rows at most. Rows 800 to
    // 807, where the scratch goes, all have y / 16 = 50, so a good repair has a known, even
    // target.
    for (int y = 0; y < m.rows; ++y)
        m.row(y).setTo(cv::Scalar(60 + y / 16, 120, 180 - y / 16, 255));
    // A deep copy taken before the scratch is drawn, since a plain cv::Mat copy would share the
    // pixels and be scratched too.
    const cv::Mat clean = m.clone();
    const cv::Rect scratch(400, 800, 1000, 8);
    m(scratch).setTo(cv::Scalar(255, 255, 255, 255));
    Image picked;
    picked.bitmap = m;
    net().server->setServiceHandler([](const fixture::Hit& hit) {
        cv::Mat mask = cv::Mat::zeros(hit.imageSize, CV_8UC1);
        // The scratch at half scale: 400, 800, 1000 x 8 in the photo becomes 200, 400, 500 x 4 in
        // the mask. The repair has to scale it back up.
        mask(cv::Rect(200, 400, 500, 4)).setTo(255);
        Image img;
        img.bitmap = mask;
        img.colorModel = ColorModel::Gray;
        return Reply{200, base64Encode(encodePng(img), true)};
    });
    Pass pass(test::fixtureSettings());
    pass.run(q, 5, picked);
    const auto hits = net().server->hits();
    ASSERT_EQ(hits.size(), 1u);
    EXPECT_EQ(hits[0].path, "/repairdmg");
    EXPECT_EQ(hits[0].imageSize, cv::Size(1024, 768));
    ASSERT_EQ(pass.results.size(), 1u);
    const cv::Mat& out = pass.results[0].bitmap;
    // The result has the size of the picked photo, not that of the 1024 x 768 mask the service
    // sent.
    ASSERT_EQ(out.size(), cv::Size(2048, 1536));
    EXPECT_EQ(pass.originals[0].bitmap.size(), cv::Size(2048, 1536));
    // The repaired pixels are filled in from around the scratch, so a small difference from the
    // clean photo is allowed.
    EXPECT_LE(test::maxAbsDiff(out(scratch), clean(scratch)), 8);
    // The area ends 100 rows above the scratch. It must match the picked photo exactly, which
    // shows that pixels away from the damage are not changed or taken from the smaller copy that
    // was sent.
    EXPECT_EQ(test::maxAbsDiff(out(cv::Rect(0, 0, 2048, 700)),
                               pass.dispatcher.pickedImg().bitmap(cv::Rect(0, 0, 2048, 700))),
              0);
}

TEST_F(RemoteService, CommandLineRunWritesTheResult) {
    test::TempDir dir;
    const Image input = photo(300, 200);
    writeImageFile(dir / "in.png", input);
    const RemoteSettings s = test::fixtureSettings();
    ::setenv("LUMORA_PRIMARY_HOST", s.hosts.primary.c_str(), 1);
    ::setenv("LUMORA_COLORIZE_BACKUP_HOST", s.hosts.colorizeBackup.c_str(), 1);
    ::setenv("LUMORA_BACKUP_HOST", s.hosts.backup.c_str(), 1);
    ::setenv("LUMORA_WEBSITE_HOST", s.hosts.website.c_str(), 1);
    ::setenv("LUMORA_CA_FILE", s.caFile.c_str(), 1);
    // The program runs as its own process and learns the fixture hosts and the CA from the
    // environment variables set above.
    const auto ok = test::runProgram({test::cliPath().string(), "run", "--effect", "6",
                                      (dir / "in.png").string(), "-o", (dir / "out.png").string()});
    // Set after the first run has finished, so only the second run meets the busy service.
    net().server->setServiceHandler([](const fixture::Hit&) { return Reply{503, "busy"}; });
    const auto failed =
        test::runProgram({test::cliPath().string(), "run", "--effect", "6",
                          (dir / "in.png").string(), "-o", (dir / "failed.png").string()});
    ::setenv("LUMORA_CA_FILE", "/nonexistent/ca.pem", 1);
    const auto badCa =
        test::runProgram({test::cliPath().string(), "run", "--effect", "6",
                          (dir / "in.png").string(), "-o", (dir / "failed.png").string()});
    // Cleared before the first ASSERT, which would leave the test early and pass the variables on
    // to later ones.
    for (const char* v : {"LUMORA_PRIMARY_HOST", "LUMORA_COLORIZE_BACKUP_HOST",
                          "LUMORA_BACKUP_HOST", "LUMORA_WEBSITE_HOST", "LUMORA_CA_FILE"})
        ::unsetenv(v);

    ASSERT_EQ(ok.status, 0) << ok.err;
    const Image out = readImageFile(dir / "out.png");
    ASSERT_EQ(out.bitmap.size(), cv::Size(2048, 1365));
    // The fixture service inverts the photo it received (the JPEG at quality 1.0).
    const Image expected = dupImg(decodeImage(encodePng([&] {
        Image inv = decodeImage(encodeJpeg(input, 1.0));
        std::vector<cv::Mat> planes;
        cv::split(inv.bitmap, planes);
        // Inverts the three colour planes only and leaves alpha as it is.
        for (int c = 0; c < 3; ++c)
            cv::bitwise_not(planes[static_cast<std::size_t>(c)],
                            planes[static_cast<std::size_t>(c)]);
        cv::merge(planes, inv.bitmap);
        return inv;
    }())));
    EXPECT_EQ(test::maxAbsDiff(out.bitmap, expected.bitmap), 0);

    EXPECT_EQ(failed.status, 1);
    EXPECT_NE(failed.err.find("There was a problem with the connection. Please try again."),
              std::string::npos)
        << failed.err;
    EXPECT_NE(badCa.status, 0);
    // The message has to name the CA file that could not be used, so the user can tell a wrong
    // path from a failed connection.
    EXPECT_NE(badCa.err.find("/nonexistent/ca.pem"), std::string::npos) << badCa.err;
    // Both failing runs were given this output path, so its absence covers the two of them.
    EXPECT_FALSE(std::filesystem::exists(dir / "failed.png"));
}

}  // namespace
}  // namespace lumora

namespace lumora {
namespace {

// Passes exchanges to the fixture session and counts the replies that came back.
class CountingSession : public UrlSession {
  public:
    // The completion captures this, so the session must outlive each reply still on its way.
    void dataTask(UrlRequest request, Completion completion) override {
        test::fixtureSession().dataTask(std::move(request),
                                        [this, completion](UrlResponse r) {
                                            completion(std::move(r));
                                            // Counted after the completion has returned, so a test
                                            // that sees the count knows the client has been handed
                                            // the reply. It is atomic because the test reads it
                                            // while the reply may be handled on another thread.
                                            ++replies;
                                        });
    }
    std::atomic<int> replies{0};
};

TEST_F(RemoteService, ACancelledRequestShowsNothingWhenItsReplyComes) {
    net().server->setServiceHandler([](const fixture::Hit& hit) {
        // Holds the reply back for half a second, so the cancellation below comes while the
        // request is still open.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        return fixture::defaultServiceReply(hit.path, hit.body);
    });
    test::RecordingScreen screen;
    CountingSession session;
    ServiceClient client(test::fixtureSettings(), session, screen);
    client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
    client.cancelRequest();
    // Checked before any drain: the hide comes from cancelRequest() itself and does not wait for
    // the reply.
    EXPECT_EQ(screen.events, (std::vector<std::string>{"hide"})) << "the overlay goes at once";
    // The reply comes back and is handled; a cancelled one posts nothing to wait on, so poll.
    const auto until = std::chrono::steady_clock::now() + kWait;
    while (session.replies.load() == 0 && std::chrono::steady_clock::now() < until) {
        q->drain();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    ASSERT_EQ(session.replies.load(), 1);
    // Gives work that the reply may have passed on time to reach the main queue, so that a result
    // shown by mistake would be recorded by the drain below.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the reply queue's turn
    q->drain();
    // Takes the slow handler away, so the next request is answered without the delay.
    net().server->setServiceHandler({});
    // Still the single hide from the cancellation: the late reply adds no result, no alert and no
    // second hide.
    EXPECT_EQ(screen.events, (std::vector<std::string>{"hide"}));
    EXPECT_TRUE(log.contains("Request cancelled"));

    // The next request is not affected.
    screen.events.clear();
    // The events were emptied just before, because waitHidden() would return at once if it found
    // the earlier hide.
    client.requestImageProcessing(client.endpointForEffect(6), 6, photo(32, 32));
    waitHidden(screen);
    EXPECT_EQ(screen.events, (std::vector<std::string>{"result", "hide"}));
}

}  // namespace
}  // namespace lumora
