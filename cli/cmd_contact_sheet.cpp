// lumora-cli contact-sheet -o SHEET.png TITLE BEFORE AFTER [TITLE BEFORE AFTER ...]: one PNG
// with a row per effect, the photo before and after side by side, labelled. An AFTER that is
// not a file is shown as a note in the result's place (an effect that gave no result says
// why). Transparent results are shown over a checkerboard.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <opencv2/imgproc.hpp>
#include <string>
#include <vector>

#include "cli/common.hpp"

namespace lumora::cli {
namespace {

constexpr int kCell = 360;     // cell side: photos are fitted inside a kCell x kCell square
constexpr int kTitle = 34;     // height of a row's title strip
constexpr int kCaption = 24;   // height of the "before" / "after" captions
constexpr int kMargin = 12;

// Upright BGR; alpha is shown over a checkerboard.
cv::Mat viewable(const Image& image) {
    const cv::Mat upright = applyOrientation(image.bitmap, image.orientation);
    if (upright.channels() == 1) {
        cv::Mat bgr;
        cv::cvtColor(upright, bgr, cv::COLOR_GRAY2BGR);
        return bgr;
    }
    cv::Mat bgr(upright.size(), CV_8UC3);
    for (int y = 0; y < upright.rows; ++y) {
        const auto* src = upright.ptr<cv::Vec4b>(y);
        auto* dst = bgr.ptr<cv::Vec3b>(y);
        for (int x = 0; x < upright.cols; ++x) {
            const int board = ((x / 12 + y / 12) % 2) ? 205 : 245;
            const int a = src[x][3];
            for (int c = 0; c < 3; ++c)
                dst[x][c] = static_cast<uchar>((src[x][2 - c] * a + board * (255 - a) + 127) / 255);
        }
    }
    return bgr;
}

void drawText(cv::Mat& canvas, const std::string& text, cv::Point origin, double scale, int weight) {
    cv::putText(canvas, text, origin, cv::FONT_HERSHEY_SIMPLEX, scale, cv::Scalar(30, 30, 30), weight,
                cv::LINE_AA);
}

// Wraps a note into lines of at most `width` characters.
std::vector<std::string> wrap(const std::string& text, std::size_t width) {
    std::vector<std::string> lines;
    std::string line;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find(' ', start);
        if (end == std::string::npos) end = text.size();
        const std::string word = text.substr(start, end - start);
        if (!line.empty() && line.size() + 1 + word.size() > width) {
            lines.push_back(line);
            line.clear();
        }
        line += (line.empty() ? "" : " ") + word;
        start = end + 1;
    }
    if (!line.empty()) lines.push_back(line);
    return lines;
}

void placeCell(cv::Mat& sheet, const cv::Mat& photo, cv::Rect cell) {
    const double f = std::min(double(cell.width) / photo.cols, double(cell.height) / photo.rows);
    const cv::Size size(std::max(1, int(photo.cols * f + 0.5)), std::max(1, int(photo.rows * f + 0.5)));
    cv::Mat fitted;
    cv::resize(photo, fitted, size, 0, 0, f < 1 ? cv::INTER_AREA : cv::INTER_LINEAR);
    const cv::Point at(cell.x + (cell.width - size.width) / 2, cell.y + (cell.height - size.height) / 2);
    fitted.copyTo(sheet(cv::Rect(at, size)));
}

struct Options {
    OutputOptions out;
    std::vector<std::string> rows;
};

int run(const Options& o) {
    if (o.rows.empty() || o.rows.size() % 3 != 0)
        throw UsageError("needs TITLE BEFORE AFTER, once per row (got " +
                         std::to_string(o.rows.size()) + " words)");
    std::vector<std::string> inputs;
    for (std::size_t i = 0; i < o.rows.size(); ++i)
        if (i % 3 != 0) inputs.push_back(o.rows[i]);
    OutputTarget target =
        resolveOutput(o.out, "contact-sheet", inputs, preferring(ImageFormat::Png));
    target.keepMetadata = false;  // many photos on one sheet
    target.source.clear();  // made of many photos: none of them is its source
    const int rows = static_cast<int>(o.rows.size() / 3);
    const int rowHeight = kTitle + kCaption + kCell + kMargin;
    const int width = 2 * kCell + 3 * kMargin;
    cv::Mat sheet(rows * rowHeight + kMargin, width, CV_8UC3, cv::Scalar(255, 255, 255));
    for (int r = 0; r < rows; ++r) {
        const std::string& title = o.rows[static_cast<std::size_t>(3 * r)];
        const std::string& before = o.rows[static_cast<std::size_t>(3 * r + 1)];
        const std::string& after = o.rows[static_cast<std::size_t>(3 * r + 2)];
        const int top = kMargin + r * rowHeight;
        cv::rectangle(sheet, cv::Rect(0, top - kMargin / 2, width, 1), cv::Scalar(200, 200, 200), cv::FILLED);
        drawText(sheet, title, {kMargin, top + 24}, 0.75, 2);
        const cv::Rect left(kMargin, top + kTitle + kCaption, kCell, kCell);
        const cv::Rect right(2 * kMargin + kCell, top + kTitle + kCaption, kCell, kCell);
        drawText(sheet, "before", {left.x, top + kTitle + 16}, 0.55, 1);
        drawText(sheet, "after", {right.x, top + kTitle + 16}, 0.55, 1);
        placeCell(sheet, viewable(readInput(before)), left);
        if (std::filesystem::is_regular_file(after)) {
            placeCell(sheet, viewable(readInput(after)), right);
        } else {
            cv::rectangle(sheet, right, cv::Scalar(238, 238, 238), cv::FILLED);
            int y = right.y + 40;
            for (const std::string& line : wrap(after, 34)) {
                drawText(sheet, line, {right.x + 14, y}, 0.55, 1);
                y += 26;
            }
        }
    }
    Image out;
    cv::cvtColor(sheet, out.bitmap, cv::COLOR_BGR2RGBA);
    writeOutput(target, out);
    reportWritten(target, std::to_string(rows) + " rows");
    return 0;
}

CommandBody define(CLI::App& app) {
    auto o = std::make_shared<Options>();
    addOutputOptions(app, o->out, "where the sheet goes");
    app.add_option("ROWS", o->rows,
                   "TITLE BEFORE AFTER, once per row: the row's title, the photo before and the "
                   "result after; an AFTER that is not a file is shown as a note in its place")
        ->required()
        ->type_name("");
    return [o] { return run(*o); };
}

const Registrar reg({"contact-sheet",
                     "one picture of each effect's photo before and after, side by side",
                     define});

}  // namespace
}  // namespace lumora::cli
