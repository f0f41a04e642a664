#include "remote/damage_repair.hpp"

#include <exception>
#include <opencv2/imgproc.hpp>
#include <opencv2/photo.hpp>
#include <stdexcept>
#include <vector>

#include "imaging/matrix_bridge.hpp"
#include "platform/dispatch.hpp"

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

    std::vector<cv::Mat> planes;
    cv::split(photo, planes);
    // The planes are independent and Telea is slow on large damage: one job per plane, each
    // writing only its own plane, joined before the merge.
    DispatchGroup group;
    std::vector<std::exception_ptr> failures(planes.size());
    for (std::size_t i = 0; i < planes.size(); ++i) {
        group.async(*DispatchQueue::global(),
                    [&plane = planes[i], &failure = failures[i], &maskMat] {
                        try {
                            plane.convertTo(plane, CV_8U, 1.0, 0.0);
                            cv::Mat repaired;
                            cv::inpaint(plane, maskMat, repaired, kRepairRadius, cv::INPAINT_TELEA);
                            plane = repaired;
                        } catch (...) {
                            failure = std::current_exception();
                        }
                    });
    }
    group.wait();
    for (const auto& f : failures)
        if (f) std::rethrow_exception(f);
    cv::Mat merged;
    cv::merge(planes, merged);
    return MatToUIImage(merged);
}

}  // namespace lumora
