/*
 * Stores bytes by writing them in full to a pending file, syncing it, and only then giving it its
 * final name: writeFileAtomically() renames over the target, while writeUniqueFile() links to the
 * first free name. FolderPhotoLibrary::save() builds a name from the time and uses the second way,
 * and the two album writes wrap it to turn exceptions into a log line or a returned reason. The
 * picker takes paths from a list guarded by a mutex and delivers each as a job on the main queue.
 */
#include "platform/photo_services.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <stdexcept>

#include "platform/log.hpp"
#include "platform/main_queue.hpp"
#include "platform/settings.hpp"

namespace lumora {
namespace fs = std::filesystem;

std::string photoLibraryUsageDescription() {
    return "Lumora saves your restored photos to your photo library.";
}

FilePhotoPicker::FilePhotoPicker(bool cameraAvailable) : cameraAvailable_(cameraAvailable) {}

void FilePhotoPicker::queuePick(fs::path path) {
    std::lock_guard lock(mutex_);
    queued_.push_back(std::move(path));
}

bool FilePhotoPicker::isSourceTypeAvailable(PickerSource source) const {
    return source == PickerSource::PhotoLibrary || cameraAvailable_;
}

// The path is taken at the time of the call, so successive presentations get successive paths even
// if their jobs run later. The job captures `this`, so the picker must outlive it.
void FilePhotoPicker::present(PickerSource, bool, PickHandler onPick) {
    std::optional<fs::path> next;
    {
        std::lock_guard lock(mutex_);
        if (!queued_.empty()) {
            next = std::move(queued_.front());
            queued_.pop_front();
        }
    }
    // Set before the job is queued, so isPresented() is true at once. After a pick it stays true
    // until dismiss().
    presented_ = true;
    mainQueue().async([this, next, onPick = std::move(onPick)] {
        if (!next) {
            presented_ = false;  // nothing to pick: the user cancelled
            return;
        }
        if (onPick) onPick(PickedMedia{*next});
    });
}

void FilePhotoPicker::dismiss(bool, Job completion) {
    presented_ = false;
    if (completion) mainQueue().async(std::move(completion));
}

namespace {

// The message comes from errno, so call this before anything else can change it.
[[noreturn]] void fail(const std::string& what, const fs::path& path) {
    throw std::runtime_error(what + " " + path.string() + ": " + std::strerror(errno));
}

// A file being written: unnamed (O_TMPFILE) where the file system allows it, so a process
// killed half-way leaves nothing behind; otherwise a hidden ".lumora-XXXXXX" name.
struct PendingFile {
    int fd = -1;
    fs::path named;  // empty for an unnamed file

    // Runs on success and on exceptions alike. After linkTo() the data lives on under the new
    // name; an unnamed file that was never linked vanishes with the close.
    ~PendingFile() {
        if (fd >= 0) ::close(fd);
        if (!named.empty()) ::unlink(named.c_str());
    }
    // Gives the data a name in the folder; fails with EEXIST when `target` exists.
    bool linkTo(const fs::path& target) {
        if (!named.empty()) return ::link(named.c_str(), target.c_str()) == 0;
        // An unnamed file can only be reached through its descriptor. AT_SYMLINK_FOLLOW makes
        // linkat() link the open file behind the /proc entry instead of the entry itself.
        const std::string self = "/proc/self/fd/" + std::to_string(fd);
        return ::linkat(AT_FDCWD, self.c_str(), AT_FDCWD, target.c_str(), AT_SYMLINK_FOLLOW) == 0;
    }
};

// A fresh hidden name in `dir` (not created).
fs::path hiddenName(const fs::path& dir) {
    static const char alphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    static std::atomic<unsigned> counter{0};
    // The counter gives calls within one clock tick different seeds. The name may still be taken,
    // so the caller must retry on EEXIST.
    unsigned long long seed =
        static_cast<unsigned long long>(std::chrono::steady_clock::now().time_since_epoch().count()) ^
        (static_cast<unsigned long long>(::getpid()) << 20) ^ (counter.fetch_add(1) * 0x9E3779B97F4A7C15ull);
    std::string name = ".lumora-";
    for (int i = 0; i < 6; ++i) {
        seed = seed * 6364136223846793005ull + 1442695040888963407ull;
        // The high bits are used because the low bits of such a generator repeat after short
        // cycles. The -1 leaves out the string's terminating null.
        name += alphabet[(seed >> 33) % (sizeof alphabet - 1)];
    }
    return dir / name;
}

// Writes all bytes to a new file in `dir`, synced to disk.
void writePending(PendingFile& file, const fs::path& dir, const std::vector<std::uint8_t>& bytes) {
    // umask() can only be read by setting it, so the old mask is put back at once. A mask of 022
    // gives the file mode 0644.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    file.fd = ::open(dir.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666 & ~mask);
    if (file.fd < 0) {
        // These errors are taken to mean that unnamed files are unavailable here. Others, such as
        // a missing folder, would defeat a named file too and are reported.
        if (errno != EOPNOTSUPP && errno != EISDIR && errno != EINVAL)
            fail("cannot create a file in", dir);
        std::string templ = (dir / ".lumora-XXXXXX").string();
        file.fd = mkstemp(templ.data());
        if (file.fd < 0) fail("cannot create a file in", dir);
        // Set only after mkstemp() has succeeded and filled in the name, so the destructor never
        // unlinks a file that was not created here.
        file.named = templ;
        // mkstemp creates 0600; give the file the permissions a plain create would have.
        ::fchmod(file.fd, 0666 & ~mask);
    }
    size_t done = 0;
    // write() may take fewer bytes than asked: if 4096 of 10000 are taken, the next call starts at
    // offset 4096. Empty input skips the loop and yields an empty file.
    while (done < bytes.size()) {
        const ssize_t n = ::write(file.fd, bytes.data() + done, bytes.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            fail("cannot write in", dir);
        }
        done += static_cast<size_t>(n);
    }
    // The content must be on disk before the file gets its final name, or a crash could leave that
    // name on incomplete data.
    if (::fsync(file.fd) != 0) fail("cannot write in", dir);
}

}  // namespace

void writeFileAtomically(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    fs::path dir = path.parent_path();
    // A bare file name has an empty parent. The pending file must share the target's folder
    // because rename() cannot cross file systems.
    if (dir.empty()) dir = ".";
    PendingFile file;
    writePending(file, dir, bytes);
    // rename() is what replaces atomically; an unnamed file gets a hidden name just before.
    fs::path staged = file.named;
    if (staged.empty()) {
        for (int attempt = 0;; ++attempt) {
            staged = hiddenName(dir);
            if (file.linkTo(staged)) break;
            // EEXIST only means that the hidden name is taken, so another is tried, up to 102 in
            // all. Any other error would recur and ends the loop.
            if (errno != EEXIST || attempt > 100) fail("cannot write", path);
        }
    }
    if (::rename(staged.c_str(), path.c_str()) != 0) {
        // unlink() may overwrite errno, and fail() has to report the rename's error.
        const int saved = errno;
        ::unlink(staged.c_str());
        errno = saved;
        fail("cannot write", path);
    }
    file.named.clear();  // renamed: nothing left to remove
}

fs::path writeUniqueFile(const fs::path& dir, const std::string& stem, const std::string& extension,
                         const std::vector<std::uint8_t>& bytes) {
    std::error_code ec;
    // The error is ignored here: if the folder is still missing, writePending() fails to open it
    // and throws.
    fs::create_directories(dir, ec);
    PendingFile file;
    writePending(file, dir, bytes);
    // With stem "a" and extension "png" the names tried are a.png, a-1.png, a-2.png and so on up
    // to a-99999.png.
    for (int n = 0; n < 100000; ++n) {
        std::string name = stem;
        if (n != 0) name.append("-").append(std::to_string(n));
        name.append(".").append(extension);
        const fs::path target = dir / name;
        // A link fails with EEXIST instead of replacing: no photo is ever overwritten.
        if (file.linkTo(target)) return target;
        if (errno != EEXIST) fail("cannot save", target);
    }
    throw std::runtime_error("no free file name in " + dir.string());
}

FolderPhotoLibrary::FolderPhotoLibrary(fs::path folder, SettingsStore& settings,
                                       std::function<bool()> prompt)
    : folder_(std::move(folder)), settings_(settings), prompt_(std::move(prompt)) {}

AuthorizationStatus FolderPhotoLibrary::authorizationStatus() const {
    const long long v = settings_.integerForKey(kAlbumAuthorizationSetting, 0);
    // Stored numbers outside 0 to 4 read as NotDetermined, so the cast yields a declared value and
    // the next request asks again.
    if (v < 0 || v > 4) return AuthorizationStatus::NotDetermined;
    return static_cast<AuthorizationStatus>(v);
}

void FolderPhotoLibrary::requestAuthorization(AuthorizationHandler handler) {
    AuthorizationStatus status = authorizationStatus();
    // Asked once; the answer is remembered like the platform's permission.
    if (status == AuthorizationStatus::NotDetermined) {
        // The prompt runs synchronously on the calling thread; only the handler is moved to the
        // background queue.
        const bool granted = prompt_ ? prompt_() : true;
        status = granted ? AuthorizationStatus::Authorized : AuthorizationStatus::Denied;
        // Stored before the handler is queued, so authorizationStatus() already agrees with the
        // status it receives.
        settings_.setValue(kAlbumAuthorizationSetting, std::to_string(static_cast<int>(status)));
    }
    if (handler) DispatchQueue::global()->async([handler, status] { handler(status); });
}

fs::path FolderPhotoLibrary::save(const std::vector<std::uint8_t>& encoded,
                                  const std::string& extension) {
    // The name has a resolution of one second in local time. A second save within the same second
    // gets the same stem, and writeUniqueFile() adds "-1" to it.
    const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    std::tm tm{};
    localtime_r(&now, &tm);
    char stem[64];
    std::strftime(stem, sizeof stem, "Lumora-%Y%m%d-%H%M%S", &tm);
    return writeUniqueFile(folder_, stem, extension, encoded);
}

void FolderPhotoLibrary::writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                                 const std::string& extension) {
    try {
        const fs::path p = save(encoded, extension);
        log("Saved photo to %s", p.c_str());
    } catch (const std::exception& e) {
        // The platform's write reports nothing to its caller; the failure is still logged.
        log("Saving to the album failed: %s", e.what());
    }
}

std::optional<std::string> FolderPhotoLibrary::saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                                           const std::string& extension) {
    try {
        const fs::path p = save(encoded, extension);
        log("Saved photo to %s", p.c_str());
        return std::nullopt;
    } catch (const std::exception& e) {
        log("Saving to the album failed: %s", e.what());
        return std::string(e.what());
    }
}

fs::path FolderPhotoLibrary::defaultFolder() {
    // An empty variable counts as unset. Without HOME as well, the folder is relative to the
    // working directory.
    if (const char* pics = std::getenv("XDG_PICTURES_DIR"); pics && *pics)
        return fs::path(pics) / "Lumora";
    const char* home = std::getenv("HOME");
    return fs::path(home && *home ? home : ".") / "Pictures" / "Lumora";
}

void LoggingUrlOpener::openURL(const std::string& url) {
    log("Open URL %s", url.c_str());
}
void LoggingUrlOpener::openSettingsPage() {
    log("Open settings page");
}

}  // namespace lumora
