// The editor's process-wide state: one set for the whole process, kept when the editor
// closes and reset by its initial set-up. Touched on the main thread only.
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

EditorState& editorState();
TouchState& touchState();
// Back to the values at process start (for tests and a fresh command-line run).
void resetEditorModuleState();

}  // namespace lumora
