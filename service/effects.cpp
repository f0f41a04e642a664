/*
 * Maps request paths to effects and computes an effect's encoded reply. findRoute() looks a path
 * up in the table of effectRoutes(), while computeEffect() switches on an effect, runs it and
 * encodes the result. Photo results go through encodePhotoReply(), which encodes both formats and
 * then picks one; the mask of RepairDamage is written as PNG directly. requiredModelFiles() makes
 * the same choice between the two colorizing methods as computeEffect(), so the two have to change
 * together.
 */
#include "service/effects.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "imaging/codec.hpp"
#include "service/colorize.hpp"
#include "service/colorize_network.hpp"
#include "service/damage_detector.hpp"
#include "service/enhancer.hpp"
#include "service/faces.hpp"
#include "service/models.hpp"
#include "service/super_resolution.hpp"

namespace lumora::service {

// Built on the first call and kept until the program ends, so the pointers findRoute() returns
// into it stay valid.
const std::vector<EffectRoute>& effectRoutes() {
    static const std::vector<EffectRoute> routes = {
        {ServiceEffect::Colorize, "/", true, "Colorize Black & White Photo", true},
        {ServiceEffect::ImproveFace, "/improveface", false, "Sharpen Faces", true},
        {ServiceEffect::ImproveImage, "/improveimg", false, "Fix Low Resolution", true},
        {ServiceEffect::RepairDamage, "/repairdmg", false, "Repair Damage", true},
        {ServiceEffect::GlobalImprove, "/globalimprove", false, "Enhance Photo", true},
    };
    return routes;
}

const EffectRoute* findRoute(const std::string& path, bool colorizePort) {
    // Both path and port kind have to match: "/" is found only with colorizePort true.
    for (const EffectRoute& r : effectRoutes())
        if (r.onColorizePort == colorizePort && path == r.path) return &r;
    return nullptr;
}

EncodedReply encodePhotoReply(const cv::Mat& bgr) {
    EncodedReply png{{}, "png"};
    cv::imencode(".png", bgr, png.file, {cv::IMWRITE_PNG_COMPRESSION, 3});
    Image rgba;
    cv::cvtColor(bgr, rgba.bitmap, cv::COLOR_BGR2RGBA);
    EncodedReply jpeg{encodeJpeg(rgba, 0.95), "jpeg"};
    // With a JPEG of 2 MB, a PNG of 6 MB is still sent, but one of 7 MB gives way to the JPEG.
    return png.file.size() > 3 * jpeg.file.size() ? jpeg : png;
}

std::vector<std::filesystem::path> requiredModelFiles(ServiceEffect effect, const ModelStore& models) {
    switch (effect) {
        case ServiceEffect::ImproveImage:
            return {superResolutionX2().file};
        case ServiceEffect::ImproveFace:
            return {kFaceModelFront, kFaceModelBack, superResolutionX2().file, superResolutionX4().file};
        case ServiceEffect::Colorize:
            // With no network directory, computeEffect() uses colorize() instead, so no file is
            // listed.
            if (!models.colorizeNetworkDir().empty()) return colorizeNetworkFiles(models.colorizeNetworkDir());
            break;
        case ServiceEffect::RepairDamage:
        case ServiceEffect::GlobalImprove:
            break;
    }
    return {};
}

EncodedReply computeEffect(ServiceEffect effect, const cv::Mat& bgr) {
    return computeEffect(effect, bgr, defaultModelStore());
}

EncodedReply computeEffect(ServiceEffect effect, const cv::Mat& bgr, ModelStore& models) {
    switch (effect) {
        case ServiceEffect::RepairDamage: {
            const cv::Mat mask = detectDamage(bgr);
            EncodedReply reply{{}, "png"};
            cv::imencode(".png", mask, reply.file, {cv::IMWRITE_PNG_COMPRESSION, 6});
            return reply;
        }
        case ServiceEffect::GlobalImprove:
            return encodePhotoReply(enhancePhoto(bgr));
        case ServiceEffect::ImproveImage:
            return encodePhotoReply(improveResolution(bgr, models));
        case ServiceEffect::ImproveFace:
            return encodePhotoReply(improveFaces(bgr, models));
        case ServiceEffect::Colorize:
            return encodePhotoReply(models.colorizeNetworkDir().empty() ? colorize(bgr)
                                                                        : colorizeWithNetwork(bgr, models));
    }
    // Reached only when effect holds a value outside the enumerators above, since each case
    // returns.
    throw std::runtime_error("this effect is not installed on this service");
}

}  // namespace lumora::service
