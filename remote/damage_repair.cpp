#include "remote/damage_repair.hpp"

#include <opencv2/imgproc.hpp>
#include <stdexcept>
#include <vector>

#include "imaging/matrix_bridge.hpp"
#include "inpaint/telea.hpp"

namespace lumora {

Image repairDamage(const Image& mask, const Image& picked) {
    if (mask.empty() || picked.empty()) throw std::invalid_argument("repairDamage: empty image");
    cv::Mat maskMat;
    UIImageToMat(mask, maskMat, false);
    if (maskMat.channels() != 1) {
        // The service should send a grey mask; a colour one marks damage in any colour channel.
        std::vector<cv::Mat> planes;
        cv::split(maskMat, planes);
        cv::Mat any = cv::max(planes[0], planes[1]);
        cv::max(any, planes[2], any);
        maskMat = any;
    }
    cv::Mat photo;
    UIImageToMat(picked, photo, false);
    cv::resize(maskMat, maskMat, photo.size(), 0, 0, cv::INTER_LINEAR);

    const cv::Mat merged = inpaintPlanesTelea(photo, maskMat, kRepairRadius);
    return MatToUIImage(merged);
}

}  // namespace lumora
