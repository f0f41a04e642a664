// A driven editor: the controller with recording services, a virtual main queue, a memory
// settings store, and helpers that act as the user would (strokes, removals, masks).
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <opencv2/imgproc.hpp>

#include "editor/brush.hpp"
#include "editor/editor_controller.hpp"
#include "editor/editor_state.hpp"
#include "imaging/codec.hpp"
#include "imaging/matrix_bridge.hpp"
#include "platform/log.hpp"
#include "platform/system_info.hpp"
#include "tests/support/test_support.hpp"

namespace lumora::test {

inline Image rgbaImage(const cv::Mat& rgba) {
    Image out;
    out.bitmap = rgba;
    return out;
}

// 160 x 120 photo: a smooth background with a dark square (object A, around (40, 60)) and a
// bright disc (object B, around (120, 60)).
inline Image twoObjectsPhoto() {
    cv::Mat m(120, 160, CV_8UC4);
    for (int y = 0; y < m.rows; ++y)
        for (int x = 0; x < m.cols; ++x)
            m.at<cv::Vec4b>(y, x) =
                cv::Vec4b(static_cast<uchar>(90 + x / 4), static_cast<uchar>(120 + y / 4),
                          static_cast<uchar>(150 - x / 8), 255);
    cv::rectangle(m, cv::Rect(30, 50, 20, 20), cv::Scalar(20, 20, 20, 255), -1);
    cv::circle(m, cv::Point(120, 60), 10, cv::Scalar(250, 240, 30, 255), -1);
    return rgbaImage(m);
}

class EditorFixture : public ::testing::Test {
  protected:
    void SetUp() override {
        setUserDefaults(&settings);
        setMemoryGiB(2.0);
        EditorServices s;
        s.model = model;
        s.picker = &picker;
        s.library = &library;
        s.alerts = &alerts;
        s.dismissEditor = [this] { ++dismissed; };
        s.presentInfo = [this](std::function<void()> completion) {
            ++infoPresented;
            infoCompletion = std::move(completion);
        };
        s.presentPopover = [this](const PopoverRequest& r) { popovers.push_back(r); };
        s.requestReview = [this] { ++reviews; };
        services = s;
        controller = std::make_unique<aViewController>(s);
    }
    void TearDown() override {
        controller.reset();
        mq->drain();
        setUserDefaults(nullptr);
    }

    void setMemoryGiB(double g) {
        settings.setValue(kPhysicalMemorySetting,
                          std::to_string(static_cast<long long>(std::ceil(g * (1ll << 30)))));
    }

    aViewController& c() { return *controller; }
    EditorState& state() { return model->editing; }
    TouchState& touch() { return model->touch; }

    // The main screen hands the photo over and the editor comes on screen.
    void open(const Image& photo) {
        c().viewDidLoad();
        c().setToEditImg(photo);
        c().viewDidAppear();
    }

    // A view point for an image pixel, under the current layout (mainImgV at the scroll view's
    // origin, image aspect-fitted inside it).
    Point viewPointFor(Point pixel) {
        const Rect fit = aspectFitRect({c().mainImgV.image.width(), c().mainImgV.image.height()},
                                       c().mainImgV.bounds());
        const double s = fit.width / c().mainImgV.image.width();
        return {fit.x + pixel.x * s, fit.y + pixel.y * s};
    }
    TouchPoint touchAt(Point pixel, Point previousPixel) {
        const Point v = viewPointFor(pixel), pv = viewPointFor(previousPixel);
        return {v, pv, {v.x + c().scrollV.frame.x, v.y + c().scrollV.frame.y}};
    }
    // A finger drag through image pixels `path` (begin at the first, a move per next point).
    void stroke(const std::vector<Point>& path) {
        c().touchBegan(touchAt(path.front(), path.front()));
        for (std::size_t i = 1; i < path.size(); ++i) c().touchMoved(touchAt(path[i], path[i - 1]));
        c().touchEnded(touchAt(path.back(), path.size() > 1 ? path[path.size() - 2] : path.back()));
    }
    // A horizontal scrub over [x0, x1] at row y, dense enough to paint it all.
    void scrub(int x0, int x1, int y) {
        std::vector<Point> path;
        for (int x = x0; x <= x1; x += 4)
            path.push_back({static_cast<double>(x), static_cast<double>(y)});
        path.push_back({static_cast<double>(x1), static_cast<double>(y)});
        path.push_back({static_cast<double>(x1), static_cast<double>(y)});
        stroke(path);
    }
    // Remove button, then the 1.0 s delay and the background jobs, until input is resumed.
    void removeNow() {
        c().applyMask();
        ASSERT_TRUE(c().ignoringInteractionEvents());
        mq->advance(1.0);
        ASSERT_TRUE(mq->drainUntil([&] { return !c().ignoringInteractionEvents(); }));
    }
    void automaticMaskNow() {
        c().makeMask();
        ASSERT_TRUE(c().ignoringInteractionEvents());
        mq->advance(1.0);
        ASSERT_FALSE(c().ignoringInteractionEvents());
    }
    std::size_t historySize() { return state().aOfImgs ? state().aOfImgs->size() : 0; }
    // The working image as RGBA, comparable with an Image's bitmap.
    cv::Mat workingRgba() {
        cv::Mat m;
        cv::cvtColor(state().workMat, m, cv::COLOR_BGRA2RGBA);
        return m;
    }

    ScopedMainQueue mq;
    MemorySettings settings;
    RecordingAlertPresenter alerts;
    RecordingPhotoLibrary library;
    RecordingPhotoPicker picker;
    EditorServices services;
    int dismissed = 0, infoPresented = 0, reviews = 0;
    std::function<void()> infoCompletion;
    std::vector<PopoverRequest> popovers;
    std::shared_ptr<EditorModel> model = std::make_shared<EditorModel>();
    std::unique_ptr<aViewController> controller;
};

}  // namespace lumora::test
