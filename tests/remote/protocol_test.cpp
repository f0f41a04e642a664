// The wire format and the host choice, byte for byte, without a network.
#include "remote/protocol.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <opencv2/imgproc.hpp>

#include "imaging/codec.hpp"
#include "remote/damage_repair.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

// Four different names, so an expected URL shows which host was picked.
RemoteHosts hosts() {
    return {"p.test", "cb.test", "b.test", "w.test"};
}

// An empty url stands for an effect that has no remote endpoint.
struct RouteCase {
    std::string statusBody;
    EffectId fx;
    std::string url;
};

// Entry 0 of the status list decides for effect 0 and entry 1 for the other remote effects. Only
// an entry that is exactly "1" selects a backup: "1\n" and " 1" both fall back to the primary
// host, as does a missing entry.
TEST(Protocol, StatusListChoosesEachEndpoint) {
    const RouteCase cases[] = {
        {"0,1", 0, "https://p.test:5001/"},
        {"0,1", 6, "https://b.test:5015/globalimprove"},
        {"0,1", 1, "https://b.test:5015/improveface"},
        {"0,1", 2, "https://b.test:5015/improveimg"},
        {"0,1", 5, "https://b.test:5015/repairdmg"},
        {"1", 0, "https://cb.test:5001/"},
        {"1", 6, "https://p.test:5015/globalimprove"},  // too short for entry 1: primary
        {"0,1\n", 6, "https://p.test:5015/globalimprove"},
        {"1,0", 5, "https://p.test:5015/repairdmg"},
        {" 1,1", 0, "https://p.test:5001/"},
        {"", 0, "https://p.test:5001/"},
        {"0,1,1", 4, ""},
        {"0,1,1", 7, ""},
    };
    for (const RouteCase& c : cases)
        EXPECT_EQ(endpointURL(c.fx, hosts(), parseDestStatus(c.statusBody)), c.url)
            << "status \"" << c.statusBody << "\" effect " << c.fx;
    // Before any status reply arrives, each remote effect goes to the primary host. rfind with
    // position 0 is a prefix test.
    for (EffectId fx : {0, 1, 2, 5, 6})
        EXPECT_EQ(endpointURL(fx, hosts(), initialDestStatus()).rfind("https://p.test:", 0), 0u);
    EXPECT_EQ(statusURL(hosts()), "https://w.test/apps/lumora/lm_mntmode.php");
}

// Nothing is trimmed and empty fields are kept, so n commas give n + 1 entries and even an empty
// reply gives one. A trailing newline stays in the last entry, which is what sends "0,1\n" to the
// primary host in the routing test.
TEST(Protocol, StatusReplySplitsAtEveryComma) {
    EXPECT_EQ(initialDestStatus(), (DestStatus{"0", "0", "0"}));
    EXPECT_EQ(parseDestStatus("0,1"), (DestStatus{"0", "1"}));
    EXPECT_EQ(parseDestStatus("0,1\n"), (DestStatus{"0", "1\n"}));
    EXPECT_EQ(parseDestStatus(""), (DestStatus{""}));
    EXPECT_EQ(parseDestStatus(",,"), (DestStatus{"", "", ""}));
    EXPECT_EQ(parseDestStatus("maintenance"), (DestStatus{"maintenance"}));
}

TEST(Protocol, Base64LinesOf64WithCrLf) {
    auto enc = [](const std::string& s, bool lines) {
        return base64Encode({reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}, lines);
    };
    EXPECT_EQ(enc("", true), "");
    EXPECT_EQ(enc("M", true), "TQ==");
    EXPECT_EQ(enc("Ma", true), "TWE=");
    EXPECT_EQ(enc("Man", true), "TWFu");
    // These two bytes produce both '+' and '/', which pins the standard alphabet rather than the
    // URL-safe one.
    EXPECT_EQ(enc("\xfb\xff", false), "+/8=");
    const std::string a48(48, 'a'), a49(49, 'a'), a96(96, 'a');
    // "YWFh" encodes "aaa", so 16 of them are 48 bytes in 64 characters, one full line. Byte 49
    // opens a second line, and the break goes between lines only.
    std::string l64;
    for (int i = 0; i < 16; ++i) l64 += "YWFh";
    EXPECT_EQ(enc(a48, true), l64);  // exactly one line: no trailing break
    EXPECT_EQ(enc(a49, true), l64 + "\r\nYQ==");
    EXPECT_EQ(enc(a96, true), l64 + "\r\n" + l64);
    EXPECT_EQ(enc(a96, false), l64 + l64);
}

// Characters outside the alphabet are dropped rather than refused, so a reply still in its JSON
// quotes, or wrapped into lines, decodes without being parsed first.
TEST(Protocol, Base64DecodeSkipsForeignCharacters) {
    auto dec = [](const std::string& s) {
        const auto v = base64Decode(s);
        return std::string(v.begin(), v.end());
    };
    EXPECT_EQ(dec("TWFu"), "Man");
    EXPECT_EQ(dec("\"TWFu\""), "Man");
    EXPECT_EQ(dec("TW\r\nFu\n"), "Man");
    EXPECT_EQ(dec("TQ=="), "M");
    EXPECT_EQ(dec("TWE="), "Ma");
    // The text is +\/8=, with the slash escaped as in JSON; skipping the backslash leaves +/8=.
    EXPECT_EQ(dec("+\\/8="), "\xfb\xff");
    EXPECT_EQ(dec("*** !"), "");
}

TEST(Protocol, JsonWriterEscapesLikeThePlatform) {
    EXPECT_EQ(jsonStringLiteral("a/b\r\n\"\\\t\x01\x1f"),
              "\"a\\/b\\r\\n\\\"\\\\\\t\\u0001\\u001f\"");
    // The line breaks of wrapped base64 turn into the escapes \r\n, so the body holds no raw line
    // break.
    EXPECT_EQ(imageRequestBody("ab/c\r\nd=="), "{\"image_val\":\"ab\\/c\\r\\nd==\"}");
}

TEST(Protocol, RequestIsPostWithTwoJsonHeadersInOrder) {
    RemoteSettings s;
    const UrlRequest r = processingRequest("https://p.test:5015/improveimg", "{}", s);
    EXPECT_EQ(r.method, "POST");
    EXPECT_EQ(r.url, "https://p.test:5015/improveimg");
    // The list is compared in order, so swapping the two headers would fail as well.
    EXPECT_EQ(r.headers,
              (HeaderList{{"Content-Type", "application/json"}, {"Accept", "application/json"}}));
    EXPECT_EQ(r.body, "{}");
    EXPECT_EQ(r.timeoutSeconds, 210.0);
    // 64 shifted left by 20 is 67108864 bytes, or 64 MiB.
    EXPECT_EQ(r.maxReplyBytes, std::size_t(64) << 20);
    s.hosts.website = "w.test";
    const UrlRequest st = statusRequest(s);
    EXPECT_EQ(st.method, "GET");
    EXPECT_EQ(st.url, "https://w.test/apps/lumora/lm_mntmode.php");
    EXPECT_EQ(st.timeoutSeconds, 20.0);
    EXPECT_TRUE(st.headers.empty());
}

TEST(Protocol, EncodedPhotoIsTheJpegAtFullQuality) {
    const Image photo = readImageFile(test::fixture("chelsea.bmp"));
    const std::string text = encodeToBase64String(photo);
    EXPECT_EQ(base64Decode(text), encodeJpeg(photo, 1.0));
    // Each full line takes 64 characters plus 2 for the break, so breaks sit at 64, 130, 196 and
    // so on.
    for (std::size_t at = 64; at < text.size(); at += 66)
        ASSERT_EQ(text.substr(at, 2), "\r\n") << at;
    EXPECT_NE(text.substr(text.size() - 2), "\r\n");
}

TEST(Protocol, QuotedAndWrappedRepliesDecodeToTheSameImage) {
    const Image photo = readImageFile(test::fixture("grey.png"));
    // PNG is lossless, so the decoded pixels can be compared with a tolerance of 0.
    const std::string plain = base64Encode(encodePng(photo), false);
    std::string wrapped;
    // This wrapping differs from the encoder's own, 76 characters with a bare newline, to show
    // that the decoder depends on no particular line length.
    for (std::size_t i = 0; i < plain.size(); i += 76) wrapped += plain.substr(i, 76) + "\n";
    const auto a = decodeBase64ToImage(plain);
    const auto b = decodeBase64ToImage("\"" + plain + "\"");
    const auto c = decodeBase64ToImage(wrapped);
    // Stops the test here if a decode failed, before the results are dereferenced.
    ASSERT_TRUE(a && b && c);
    EXPECT_EQ(test::maxAbsDiff(a->bitmap, photo.bitmap), 0);
    EXPECT_EQ(test::maxAbsDiff(b->bitmap, a->bitmap), 0);
    EXPECT_EQ(test::maxAbsDiff(c->bitmap, a->bitmap), 0);
    // Valid base64 is not enough: bytes that are no image give an empty result instead of an
    // exception.
    EXPECT_FALSE(decodeBase64ToImage("bm90IGFuIGltYWdl"));  // "not an image"
    EXPECT_FALSE(decodeBase64ToImage(""));
}

TEST(Protocol, SettingsComeFromTheEnvironment) {
    const RemoteSettings d = defaultRemoteSettings();
    ::setenv("LUMORA_PRIMARY_HOST", "10.0.0.1", 1);
    ::setenv("LUMORA_COLORIZE_BACKUP_HOST", "cb.example", 1);
    ::setenv("LUMORA_BACKUP_HOST", "", 1);  // empty: the build default stays
    ::setenv("LUMORA_WEBSITE_HOST", "w.example:8443", 1);
    ::setenv("LUMORA_CA_FILE", "/tmp/ca.pem", 1);
    const RemoteSettings s = remoteSettingsFromEnvironment();
    // The variables belong to the whole process, so they are removed before the checks to keep
    // later tests from seeing them.
    for (const char* v : {"LUMORA_PRIMARY_HOST", "LUMORA_COLORIZE_BACKUP_HOST",
                          "LUMORA_BACKUP_HOST", "LUMORA_WEBSITE_HOST", "LUMORA_CA_FILE"})
        ::unsetenv(v);
    EXPECT_EQ(s.hosts.primary, "10.0.0.1");
    EXPECT_EQ(s.hosts.colorizeBackup, "cb.example");
    EXPECT_EQ(s.hosts.backup, d.hosts.backup);
    EXPECT_FALSE(d.hosts.backup.empty());
    EXPECT_EQ(s.caFile, "/tmp/ca.pem");
    // A port in the website host passes into the URL unchanged.
    EXPECT_EQ(statusURL(s.hosts), "https://w.example:8443/apps/lumora/lm_mntmode.php");
    EXPECT_EQ(s.statusTimeoutSeconds, 20.0);
    EXPECT_EQ(s.requestTimeoutSeconds, 210.0);
}

// A photo of smooth horizontal stripes of colour, crossed by a white scratch.
Image scratchedPhoto(cv::Size size, cv::Rect scratch) {
    // Every row has a single colour, so the right value under the scratch is known: row 700 of
    // 1536 is (108, 90, 155, 255). An empty scratch rectangle paints nothing and gives the
    // undamaged reference.
    cv::Mat m(size, CV_8UC4);
    for (int y = 0; y < size.height; ++y)
        m.row(y).setTo(
            cv::Scalar(40 + y * 150 / size.height, 90, 200 - y * 100 / size.height, 255));
    m(scratch).setTo(cv::Scalar(255, 255, 255, 255));
    Image img;
    img.bitmap = m;
    return img;
}

TEST(DamageRepair, HalfSizeMaskRepairsTheFullPhoto) {
    const cv::Rect scratch(600, 700, 800, 6);  // in the 2048 x 1536 photo
    const Image picked = scratchedPhoto({2048, 1536}, scratch);
    Image mask;
    mask.bitmap = cv::Mat::zeros(768, 1024, CV_8UC1);
    // Doubling (300, 350, 400, 3) gives exactly the scratch rectangle (600, 700, 800, 6), so the
    // repair has to scale the mask up to the photo.
    mask.bitmap(cv::Rect(300, 350, 400, 3)).setTo(255);  // the scratch at half size
    mask.colorModel = ColorModel::Gray;

    const Image repaired = repairDamage(mask, picked);
    ASSERT_EQ(repaired.bitmap.size(), cv::Size(2048, 1536));
    ASSERT_EQ(repaired.bitmap.type(), CV_8UC4);
    cv::Mat clean = scratchedPhoto({2048, 1536}, {0, 0, 0, 0}).bitmap;
    // The scratch is gone: close to the stripes around it.
    EXPECT_LE(test::maxAbsDiff(repaired.bitmap(scratch), clean(scratch)), 6);
    // Far from the mask nothing moved.
    EXPECT_EQ(test::maxAbsDiff(repaired.bitmap(cv::Rect(0, 0, 2048, 600)),
                               picked.bitmap(cv::Rect(0, 0, 2048, 600))),
              0);
    // The filler plane stays opaque.
    std::vector<cv::Mat> planes;
    cv::split(repaired.bitmap, planes);
    EXPECT_EQ(cv::countNonZero(planes[3] != 255), 0);
}

TEST(DamageRepair, ColourMaskMarksDamageInAnyChannel) {
    const cv::Rect scratch(20, 30, 40, 2);
    const Image picked = scratchedPhoto({100, 80}, scratch);
    Image mask;
    // The fourth channel is 255 everywhere. If it counted as damage, the whole photo would be
    // marked and no sound pixels would be left to fill from.
    mask.bitmap = cv::Mat(80, 100, CV_8UC4, cv::Scalar(0, 0, 0, 255));
    mask.bitmap(scratch).setTo(cv::Scalar(0, 0, 200, 255));  // blue only
    const Image repaired = repairDamage(mask, picked);
    const cv::Mat clean = scratchedPhoto({100, 80}, {0, 0, 0, 0}).bitmap;
    // Stripes are steeper here, nearly 2 levels a row: the first channel is 94 in row 29 and 100
    // in row 32, around the true 96 and 98.
    EXPECT_LE(test::maxAbsDiff(repaired.bitmap(scratch), clean(scratch)), 6);
    // A mask without pixels is refused with an exception, not treated as "no damage".
    EXPECT_THROW(repairDamage(Image{}, picked), std::invalid_argument);
}

}  // namespace
}  // namespace lumora
