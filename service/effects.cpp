#include "service/effects.hpp"

#include <opencv2/imgcodecs.hpp>
#include <opencv2/imgproc.hpp>
#include <stdexcept>

#include "imaging/codec.hpp"
#include "service/damage_detector.hpp"
#include "service/enhancer.hpp"

namespace lumora::service {

const std::vector<EffectRoute>& effectRoutes() {
    static const std::vector<EffectRoute> routes = {
        {ServiceEffect::Colorize, "/", true, "Colorize Black & White Photo", false},
        {ServiceEffect::ImproveFace, "/improveface", false, "Sharpen Faces", false},
        {ServiceEffect::ImproveImage, "/improveimg", false, "Fix Low Resolution", false},
        {ServiceEffect::RepairDamage, "/repairdmg", false, "Repair Damage", true},
        {ServiceEffect::GlobalImprove, "/globalimprove", false, "Enhance Photo", true},
    };
    return routes;
}

const EffectRoute* findRoute(const std::string& path, bool colorizePort) {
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
    return png.file.size() > 3 * jpeg.file.size() ? jpeg : png;
}

EncodedReply computeEffect(ServiceEffect effect, const cv::Mat& bgr) {
    switch (effect) {
        case ServiceEffect::RepairDamage: {
            const cv::Mat mask = detectDamage(bgr);
            EncodedReply reply{{}, "png"};
            cv::imencode(".png", mask, reply.file, {cv::IMWRITE_PNG_COMPRESSION, 6});
            return reply;
        }
        case ServiceEffect::GlobalImprove:
            return encodePhotoReply(enhancePhoto(bgr));
        case ServiceEffect::Colorize:
        case ServiceEffect::ImproveFace:
        case ServiceEffect::ImproveImage:
            break;
    }
    throw std::runtime_error("this effect is not installed on this service");
}

}  // namespace lumora::service
