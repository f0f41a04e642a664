// The editor's model: the working image, masks, canvas, undo history and flags, and the touch
// input's stroke and loupe state. One owner holds it (the application keeps one for the
// process, so it outlives a closed editor; a controller without one makes its own); the
// initial set-up resets what a new photo needs. Touched on the main thread only.
#pragma once

#include <opencv2/core.hpp>
#include <optional>
#include <vector>

#include "imaging/image.hpp"
#include "platform/controls.hpp"

namespace lumora {

struct EditorState {
    int res = 1024;  // working resolution
    int historyCapacity = 11;
    Image srcImg;
    cv::Mat workMat;  // BGRX, CV_8UC4
    cv::Mat grayMat;  // CV_8UC1
    Image resultImg;  // empty = none
    cv::Mat maskMat;
    cv::Mat lastMaskMat;
    Image autoMaskImg;  // empty = none
    Image canvasImg;    // empty = none; black = keep, white = marked
    int brushSize = 0;
    int edgeThreshold = 0;
    bool canvasActive = false;
    bool maskEdited = false;
    bool maskEditing = false;
    bool zoomMode = false;
    bool placementMode = false;
    bool placementPrepared = false;
    std::optional<std::vector<Image>> aOfImgs;  // undo history, oldest first; none until first use
};

// Touch input's own module state (stroke points, loupe, snapshots, drag).
struct TouchState {
    Rect fitRect{};
    Point prev{}, prev2{}, cur{};
    Point loupeCenter{};
    Image strokeBeforeImg;
    Image strokeAfterImg;
    bool dragActive = false;
    Point dragStart{};
    Rect loupeHomeFrame{};
};

struct EditorModel {
    EditorState editing;
    TouchState touch;
};

}  // namespace lumora
