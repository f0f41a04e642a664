// "Colorize Black & White Photo" ("/").
//
// A grey or nearly grey photo (sepia included: colourfulness below kColourfulAlready) gets
// colour from a small library of freely licensed colour photos bundled in
// resources/colorize/: the library photos whose grey structure resembles the request's
// (histograms of lightness, local contrast and edge direction) lend their colours, matched
// pixel by pixel by lightness and local texture after the library photo's lightness has been
// remapped to the request's, and the colour is then spread edge-aware along the photo's own
// edges (guided filter), so that it fills regions and stops at their borders.
//
// A photo that is already in colour comes back unchanged: replacing its real colours by
// borrowed ones could only make it worse.
#pragma once

#include <filesystem>
#include <opencv2/core.hpp>
#include <vector>

namespace lumora::service {

// Below this Hasler-Suesstrunk colourfulness a photo is treated as grey.
inline constexpr double kColourfulAlready = 12.0;

double colourfulnessOf(const cv::Mat& bgr);

// The bundled library's folder: $LUMORA_COLORIZE_LIBRARY, else <prefix>/share/lumora/colorize
// beside an installed program, else the source tree's resources/colorize.
std::filesystem::path colorizeLibraryDir();

// The colour photo for an 8-bit BGR photo (same size), with the bundled library.
cv::Mat colorize(const cv::Mat& bgr);

// How the classical way borrows colour: from how many of the closest library photos, and at
// what share of their chroma. Borrowed colour is a guess, and where its hue is wrong a
// full-strength guess lands further from the truth than grey does. The defaults were chosen by
// colorizing each bundled photo from the others (tests/service/colorize_figures): mean (a, b)
// error 20.6 against grey's 23.1, colourfulness 21.5; full strength gives 22.5, one photo 21.8.
struct ColorizeOptions {
    int examples = 3;
    float strength = 0.5f;
};

// The classical way alone, with the library photos in `library` (8-bit BGR).
cv::Mat colorizeByExample(const cv::Mat& bgr, const std::vector<cv::Mat>& library,
                          const ColorizeOptions& options = {});

}  // namespace lumora::service
