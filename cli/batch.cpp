/*
 * Turns a command's INPUT arguments into pairs of photo and output, then runs the command's work
 * over them on one or more threads. planBatch settles the output paths before any photo is
 * touched, so workers never have to agree on names. In runBatch the threads claim photos through a
 * shared counter and write each result as it is ready. Progress goes to stderr in the order things
 * happen, while result lines go to stdout in the order of the photos. A photo that fails is
 * reported and the rest continue; a cancellation ends the batch with JobCancelled.
 */
#include "cli/batch.hpp"

#include <algorithm>
#include <atomic>
#include <cctype>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <exception>
#include <mutex>
#include <optional>
#include <set>
#include <system_error>
#include <thread>

namespace lumora::cli {
namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// Gives different spellings of one path the same form, so that out/../cat.jpg equals cat.jpg. The
// weak variant also accepts paths whose last parts do not exist yet, as planned outputs often do
// not. If it fails, the path is only made absolute and tidied as text.
fs::path comparable(const fs::path& p) {
    std::error_code ec;
    const fs::path c = fs::weakly_canonical(p, ec);
    return ec ? fs::absolute(p).lexically_normal() : c;
}

std::vector<std::string> photosInFolder(const fs::path& folder) {
    std::vector<std::string> photos;
    std::error_code ec;
    // Subfolders are not entered. If the folder cannot be opened, the iterator starts at its end,
    // the loop is skipped and the check of ec below reports the reason.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name[0] == '.') continue;  // hidden, and our own temporary files
        if (entry.is_regular_file(ec) && looksLikePhoto(entry.path()))
            photos.push_back(entry.path().string());
    }
    if (ec) throw std::runtime_error(folder.string() + ": cannot be read (" + ec.message() + ")");
    // Directory iteration has no defined order; sorting makes the numbering and the -2, -3 name
    // suffixes repeatable.
    std::sort(photos.begin(), photos.end());
    if (photos.empty())
        throw std::runtime_error(folder.string() +
                                 ": no photos here (.jpg, .jpeg, .png, .webp, .tif, .tiff, .bmp)");
    return photos;
}

// The output folder of a batch, made when it is missing.
fs::path batchFolder(const OutputOptions& options) {
    if (isStdio(options.output))
        throw UsageError("several photos need a folder as -o, not - (standard output)");
    const fs::path folder = options.output;
    std::error_code ec;
    if (fs::is_directory(folder, ec)) return folder;
    if (fs::exists(folder, ec))
        throw UsageError("-o " + options.output + " is a file; several photos need a folder");
    // A missing path with a photo's extension is refused; otherwise -o out.jpg would create a
    // folder of that name.
    if (looksLikePhoto(folder))
        throw UsageError("-o " + options.output +
                         " names a photo; several photos need a folder as -o");
    // Only the last part of the path is created. A bare name such as out has an empty parent,
    // which stands for the current folder.
    const fs::path parent = folder.parent_path().empty() ? fs::path(".") : folder.parent_path();
    if (!fs::is_directory(parent, ec))
        throw std::runtime_error(parent.string() + ": no such folder for the output folder " +
                                 folder.string());
    // create_directory also returns false when the folder already exists, for instance because
    // another process has just made it, hence the second test.
    if (!fs::create_directory(folder, ec) && !fs::is_directory(folder))
        throw std::runtime_error(folder.string() + ": cannot create the output folder (" +
                                 ec.message() + ")");
    return folder;
}

// Rounds to whole seconds and treats negative times as 0: 65 gives 1:05 and 3725 gives 1:02:05.
std::string clock(double seconds) {
    const long s = std::lround(std::max(0.0, seconds));
    char text[32];
    if (s >= 3600)
        std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", s / 3600, s / 60 % 60, s % 60);
    else
        std::snprintf(text, sizeof text, "%ld:%02ld", s / 60, s % 60);
    return text;
}

// The [n/N] lines, and on a terminal a bar with the time left kept under them (redrawn twice a
// second so the estimate counts down while photos are at work).
class BatchDisplay {
  public:
    BatchDisplay(std::size_t total, bool terminal)
        : total_(total), terminal_(terminal), start_(Clock::now()) {
        if (terminal_) ticker_ = std::thread([this] { tick(); });
    }
    // stop_ is set and the bar erased under one lock. The ticker tests stop_ under the same lock
    // before drawing, so it cannot bring the bar back or miss the request to stop.
    ~BatchDisplay() {
        {
            std::lock_guard lock(mutex_);
            stop_ = true;
            if (terminal_) std::fputs("\r\033[K", stderr);
        }
        wake_.notify_all();
        if (ticker_.joinable()) ticker_.join();
    }
    BatchDisplay(const BatchDisplay&) = delete;
    BatchDisplay& operator=(const BatchDisplay&) = delete;

    void started(const std::string& line) {
        std::lock_guard lock(mutex_);
        ++running_;
        print(line);
    }
    void ended(const std::string& line) {
        std::lock_guard lock(mutex_);
        --running_;
        ++done_;
        lastEnd_ = Clock::now();
        print(line);
    }

  private:
    // The caller must hold mutex_. The bar is erased first so that the line takes its place, then
    // drawn again below.
    void print(const std::string& line) {
        if (terminal_) std::fputs("\r\033[K", stderr);
        std::fprintf(stderr, "%s\n", line.c_str());
        if (terminal_) drawBar();
        std::fflush(stderr);
    }

    // Also needs mutex_ held. With 3 of 8 photos done, 3 * 24 / 8 gives 9 filled cells and 15
    // dashes.
    void drawBar() {
        constexpr std::size_t width = 24;
        const std::size_t filled = total_ == 0 ? width : done_ * width / total_;
        std::string bar(filled, '#');
        bar.resize(width, '-');
        std::string left = "time left: estimating";
        if (done_ > 0) {
            // Time per photo is measured across the whole batch, so it already reflects several
            // photos running at once. If 4 of 10 took 60 s and the last ended 5 s ago, the
            // estimate is 15 * 6 - 5 = 85 s, shown as 1:25.
            const double perPhoto =
                std::chrono::duration<double>(lastEnd_ - start_).count() / double(done_);
            const double sinceEnd = std::chrono::duration<double>(Clock::now() - lastEnd_).count();
            left = "about " + clock(perPhoto * double(total_ - done_) - sinceEnd) + " left";
        }
        std::fprintf(stderr, "\r\033[K[%s] %zu/%zu done, %zu at work, %s", bar.c_str(), done_,
                     total_, running_, left.c_str());
    }

    void tick() {
        std::unique_lock lock(mutex_);
        // The wait gives up the lock, so workers can print meanwhile. It returns false after each
        // half second without a stop, which redraws the bar, and true once stop_ is set.
        while (!wake_.wait_for(lock, std::chrono::milliseconds(500), [this] { return stop_; })) {
            drawBar();
            std::fflush(stderr);
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::size_t total_, done_ = 0, running_ = 0;
    bool terminal_, stop_ = false;
    Clock::time_point start_, lastEnd_;
    std::thread ticker_;
};

// Prints each photo's stdout line once those of the photos before it are out, so the listing
// follows the photos' order whatever finishes first.
class OrderedLines {
  public:
    explicit OrderedLines(std::size_t count) : lines_(count) {}
    // Stores line i, then prints as far as the finished lines reach without a gap. If photo 1 ends
    // before photo 0, nothing appears until 0 is set, and then both do. An index that is never set
    // holds back those after it.
    void set(std::size_t i, std::string line) {
        std::lock_guard lock(mutex_);
        lines_[i] = std::move(line);
        for (; next_ < lines_.size() && lines_[next_]; ++next_)
            if (!lines_[next_]->empty()) std::printf("%s\n", lines_[next_]->c_str());
        std::fflush(stdout);
    }

  private:
    std::mutex mutex_;
    // No value means the photo has not ended; an empty string means it has ended with nothing to
    // list.
    std::vector<std::optional<std::string>> lines_;
    std::size_t next_ = 0;
};

}  // namespace

// Judges by the extension alone and does not open the file.
bool looksLikePhoto(const fs::path& path) {
    static const std::set<std::string> known = {".jpg", ".jpeg", ".png", ".webp",
                                                ".tif", ".tiff", ".bmp"};
    return known.count(lowerExtension(path)) != 0;
}

// The default is whatever the caller's variable holds. The range check keeps out 0 and negative
// numbers, which runBatch would otherwise convert to an unsigned count.
void addJobsOption(CLI::App& app, int& jobs) {
    app.add_option("--jobs,-j", jobs,
                   "photos worked on at a time, 1..64 (default: 1); the results are the same "
                   "for any number")
        ->check(wholeNumberIn(1, 64))
        ->type_name("N");
}

// A single file follows the rules of resolveOutput. Several photos, or any folder even with one
// photo in it, need an output folder.
std::vector<BatchItem> planBatch(const std::vector<std::string>& inputs,
                                 const OutputOptions& options) {
    if (inputs.empty()) throw UsageError("needs at least one INPUT file");
    std::vector<std::string> photos;
    bool folderGiven = false;
    for (const std::string& in : inputs) {
        std::error_code ec;
        if (isStdio(in) && inputs.size() > 1)
            throw UsageError("- (standard input) can only be the only INPUT");
        if (!isStdio(in) && fs::is_directory(in, ec)) {
            folderGiven = true;
            for (std::string& p : photosInFolder(in)) photos.push_back(std::move(p));
        } else {
            photos.push_back(in);
        }
    }
    if (photos.size() == 1 && !folderGiven)
        return {{photos[0], resolveOutput(options, photos[0], photos)}};

    const fs::path folder = batchFolder(options);
    std::set<fs::path> taken;
    // Seeding the set with all the inputs first keeps an output from landing on a photo that is
    // still to be read. Other files already in the output folder are not considered.
    for (const std::string& in : photos) taken.insert(comparable(in));
    std::vector<BatchItem> items;
    for (const std::string& in : photos) {
        const fs::path input(in);
        OutputTarget target;
        target.source = in;
        const std::string ext = lowerExtension(input);
        if (!options.format.empty())
            target.format = options.format == "jpg" ? ImageFormat::Jpeg : ImageFormat::Png;
        else
            target.format = naturalFormat(in);
        // A JPEG keeps the spelling of its extension (.jpeg stays .jpeg).
        const std::string outExt =
            target.format == ImageFormat::Jpeg && (ext == ".jpg" || ext == ".jpeg")
                ? ext
                : extensionOf(target.format);
        const std::string stem = input.stem().empty() ? "photo" : input.stem().string();
        target.path = folder / (stem + outExt);
        // Inputs a/cat.jpg and b/cat.jpg written to out become out/cat.jpg and out/cat-2.jpg.
        for (int n = 2; taken.count(comparable(target.path)) != 0; ++n)
            target.path = folder / (stem + "-" + std::to_string(n) + outExt);
        taken.insert(comparable(target.path));
        items.push_back({in, target});
    }
    return items;
}

// Returns 0 when every photo succeeded and 1 when any failed. With more than one job, work is
// called from several threads at once and must allow that.
int runBatch(const std::string& command, const std::vector<BatchItem>& items, int jobs,
             const PhotoWork& work) {
    const std::size_t total = items.size();
    std::atomic<std::size_t> next{0}, failed{0}, finished{0};
    std::atomic<bool> cancelled{false};
    OrderedLines listing(total);
    {
        // The display lives only in this block, so its ticker has stopped and the bar is gone
        // before the failure summary is printed.
        BatchDisplay display(total, stderrIsTerminal());
        auto worker = [&] {
            // The atomic increment hands each index to exactly one thread, and an index past the
            // end stops the worker.
            for (std::size_t i = next++; i < total; i = next++) {
                if (interruption().cancelled()) break;
                const BatchItem& item = items[i];
                const std::string tag =
                    "[" + std::to_string(i + 1) + "/" + std::to_string(total) + "] ";
                const std::string input = displayName(item.input);
                display.started(tag + input + " ...");
                try {
                    const Image result = work(item.input);
                    writeOutput(item.output, result);
                    const std::string size = sizeText(result.bitmap.size());
                    display.ended(tag + input + " -> " + item.output.name() + " (" + size + ")");
                    // When the image itself goes to stdout, an empty line is stored so that no
                    // text is mixed into its bytes.
                    listing.set(i, item.output.toStdout() ? "" : item.output.name() + ": " + size);
                    ++finished;
                } catch (const JobCancelled&) {
                    cancelled = true;
                    break;  // Ctrl-C ends the batch, not just this photo
                } catch (const std::exception& e) {
                    ++failed;
                    display.ended(tag + input + ": failed: " + oneLine(e.what()));
                    // A failed photo still fills its slot, so the lines of later photos are not
                    // held back.
                    listing.set(i, "");
                    ++finished;
                }
            }
        };
        // The calling thread is one of the workers: 8 jobs for 3 photos means 3 threads, of which
        // 2 are started here.
        const std::size_t threads = std::min<std::size_t>(static_cast<std::size_t>(jobs), total);
        std::vector<std::thread> pool;
        for (std::size_t t = 1; t < threads; ++t) pool.emplace_back(worker);
        worker();
        for (std::thread& t : pool) t.join();
    }
    // A worker that sees the interruption between photos just leaves its loop, so a count short of
    // total also means cancelled.
    if (cancelled || finished < total) throw JobCancelled();
    if (failed == 0) return 0;
    if (total > 1)
            std::fprintf(stderr, "lumora-cli %s: %zu of %zu photos failed\n", command.c_str(),
                     failed.load(), total);
    return 1;
}

}  // namespace lumora::cli
