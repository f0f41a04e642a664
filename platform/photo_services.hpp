// Photo picking, the saved-photos album and its permission, and outward links.
//
// These are the services a screen relies on to obtain a photo and to store a result. The
// headless implementations below serve the command-line tool and the tests: a picked photo
// is a file path, the album is a folder, the permission is a remembered setting. The window
// supplies its own (a file chooser) through the same interfaces.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/dispatch.hpp"

namespace lumora {

class SettingsStore;

enum class PickerSource { PhotoLibrary, Camera };

// What the picker hands back: the whole, unedited photo as a file. Decoding it (and its
// orientation) is the caller's business.
struct PickedMedia {
    std::filesystem::path originalImagePath;
};

class PhotoPicker {
  public:
    using PickHandler = std::function<void(const PickedMedia&)>;
    virtual ~PhotoPicker() = default;
    virtual bool isSourceTypeAvailable(PickerSource source) const = 0;
    // Presents a new picker. `onPick` runs on the main queue when a photo was chosen; a cancel
    // closes the picker and calls nothing.
    virtual void present(PickerSource source, bool fullScreen, PickHandler onPick) = 0;
    // Closes the picker; `completion` (may be empty) runs on the main queue afterwards.
    virtual void dismiss(bool animated, Job completion) = 0;
};

// Values as the phone platform numbers them; only Authorized (3) lets the album be written.
enum class AuthorizationStatus : int {
    NotDetermined = 0,
    Restricted = 1,
    Denied = 2,
    Authorized = 3,
    Limited = 4,
};

class PhotoLibrary {
  public:
    using AuthorizationHandler = std::function<void(AuthorizationStatus)>;
    virtual ~PhotoLibrary() = default;
    virtual AuthorizationStatus authorizationStatus() const = 0;
    // Asks the user; `handler` receives the new status on a background queue.
    virtual void requestAuthorization(AuthorizationHandler handler) = 0;
    // Adds an encoded image ("png" or "jpg" bytes) to the saved-photos album. Reports nothing:
    // callers confirm at once, as the phone platform's write does.
    virtual void writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                         const std::string& extension) = 0;
    // The same write for callers that must not claim success after a failure: the reason
    // when the photo was not stored, std::nullopt when it was.
    virtual std::optional<std::string> saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                                   const std::string& extension) {
        writeToSavedPhotosAlbum(encoded, extension);
        return std::nullopt;
    }
};

class UrlOpener {
  public:
    virtual ~UrlOpener() = default;
    virtual void openURL(const std::string& url) = 0;
    // Opens this application's own settings page.
    virtual void openSettingsPage() = 0;
};

// The text shown as the title of the permission alert.
std::string photoLibraryUsageDescription();

// ---- Headless implementations -------------------------------------------------------------

// Picks the queued paths one per presentation; with none queued, a presentation is a cancel.
class FilePhotoPicker : public PhotoPicker {
  public:
    explicit FilePhotoPicker(bool cameraAvailable = false);
    void queuePick(std::filesystem::path path);
    bool isSourceTypeAvailable(PickerSource source) const override;
    void present(PickerSource source, bool fullScreen, PickHandler onPick) override;
    void dismiss(bool animated, Job completion) override;
    bool isPresented() const { return presented_; }

  private:
    mutable std::mutex mutex_;
    std::deque<std::filesystem::path> queued_;
    bool cameraAvailable_;
    std::atomic<bool> presented_{false};
};

// Settings key holding the remembered permission (an AuthorizationStatus number).
inline constexpr const char* kAlbumAuthorizationSetting = "photoLibraryAuthorization";

// The album is a folder; files are written under a temporary name, then linked to a fresh
// unique name, so a photo is never overwritten and never left half-written.
class FolderPhotoLibrary : public PhotoLibrary {
  public:
    // `prompt` answers the one-time permission request (true grants it); by default granted.
    FolderPhotoLibrary(std::filesystem::path folder, SettingsStore& settings,
                       std::function<bool()> prompt = {});
    AuthorizationStatus authorizationStatus() const override;
    void requestAuthorization(AuthorizationHandler handler) override;
    void writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                 const std::string& extension) override;
    std::optional<std::string> saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                           const std::string& extension) override;

    // Writes and returns the new file's path; throws std::runtime_error on failure.
    std::filesystem::path save(const std::vector<std::uint8_t>& encoded,
                               const std::string& extension);
    const std::filesystem::path& folder() const { return folder_; }
    // The default album folder: $XDG_PICTURES_DIR or ~/Pictures, then "Lumora".
    static std::filesystem::path defaultFolder();

  private:
    std::filesystem::path folder_;
    SettingsStore& settings_;
    std::function<bool()> prompt_;
};

// Writes an encoded file atomically under `dir` with a name made from `stem`, never
// replacing an existing file. Returns the final path; throws std::runtime_error on failure.
std::filesystem::path writeUniqueFile(const std::filesystem::path& dir, const std::string& stem,
                                      const std::string& extension,
                                      const std::vector<std::uint8_t>& bytes);

// Writes `bytes` to `path` through a temporary file in the same folder and a rename, so a
// reader never sees a partial file. Replaces an existing file. Throws std::runtime_error.
void writeFileAtomically(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes);

// Logs the opened addresses; for the command-line tool.
class LoggingUrlOpener : public UrlOpener {
  public:
    void openURL(const std::string& url) override;
    void openSettingsPage() override;
};

// ---- Test doubles ---------------------------------------------------------------------------

class RecordingUrlOpener : public UrlOpener {
  public:
    void openURL(const std::string& url) override { opened.push_back(url); }
    void openSettingsPage() override { ++settingsPageOpened; }
    std::vector<std::string> opened;
    int settingsPageOpened = 0;
};

class RecordingPhotoLibrary : public PhotoLibrary {
  public:
    AuthorizationStatus status = AuthorizationStatus::NotDetermined;
    // What a request answers; the handler runs synchronously in tests.
    AuthorizationStatus answer = AuthorizationStatus::Authorized;
    int authorizationRequests = 0;
    std::vector<std::pair<std::vector<std::uint8_t>, std::string>> written;

    AuthorizationStatus authorizationStatus() const override { return status; }
    void requestAuthorization(AuthorizationHandler handler) override {
        ++authorizationRequests;
        status = answer;
        if (handler) handler(answer);
    }
    void writeToSavedPhotosAlbum(const std::vector<std::uint8_t>& encoded,
                                 const std::string& extension) override {
        written.emplace_back(encoded, extension);
    }
    // When set, saveToAlbum writes nothing and reports this reason.
    std::optional<std::string> failWith;
    std::optional<std::string> saveToAlbum(const std::vector<std::uint8_t>& encoded,
                                           const std::string& extension) override {
        if (failWith) return failWith;
        writeToSavedPhotosAlbum(encoded, extension);
        return std::nullopt;
    }
};

class RecordingPhotoPicker : public PhotoPicker {
  public:
    struct Presentation {
        PickerSource source;
        bool fullScreen;
    };
    std::vector<Presentation> presentations;
    int dismissals = 0;
    PickHandler lastHandler;
    bool cameraAvailable = false;

    bool isSourceTypeAvailable(PickerSource s) const override {
        return s == PickerSource::PhotoLibrary || cameraAvailable;
    }
    void present(PickerSource source, bool fullScreen, PickHandler onPick) override {
        presentations.push_back({source, fullScreen});
        lastHandler = std::move(onPick);
    }
    void dismiss(bool, Job completion) override {
        ++dismissals;
        if (completion) completion();
    }
    // Simulates the user choosing `path` in the last presented picker.
    void choose(const std::filesystem::path& path) {
        if (lastHandler) lastHandler(PickedMedia{path});
    }
};

}  // namespace lumora
