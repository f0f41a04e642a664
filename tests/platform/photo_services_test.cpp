#include "platform/photo_services.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <set>

#include "platform/settings.hpp"
#include "tests/support/test_support.hpp"

namespace lumora {
namespace {

namespace fs = std::filesystem;
using test::TempDir;

std::vector<fs::path> filesIn(const fs::path& dir) {
    std::vector<fs::path> out;
    for (const auto& e : fs::directory_iterator(dir)) out.push_back(e.path());
    return out;
}

TEST(FolderPhotoLibrary, SavesNeverOverwriteAndLeaveNoTemporaryFiles) {
    TempDir dir;
    MemorySettings settings;
    FolderPhotoLibrary album(dir / "album", settings);
    const std::vector<std::uint8_t> a{1, 2, 3}, b{4, 5};
    const fs::path first = album.save(a, "png");
    const fs::path second = album.save(b, "png");  // same second: must get its own name
    EXPECT_NE(first, second);
    EXPECT_EQ(test::readBytes(first), a);
    EXPECT_EQ(test::readBytes(second), b);
    const auto files = filesIn(dir / "album");
    EXPECT_EQ(files.size(), 2u);
    for (const auto& f : files) EXPECT_NE(f.filename().string()[0], '.') << f;
    EXPECT_EQ(first.extension(), ".png");
}

TEST(FolderPhotoLibrary, PermissionIsAskedOnceAndRemembered) {
    TempDir dir;
    MemorySettings settings;
    int prompts = 0;
    FolderPhotoLibrary album(dir.path(), settings, [&] {
        ++prompts;
        return false;
    });
    EXPECT_EQ(album.authorizationStatus(), AuthorizationStatus::NotDetermined);
    for (int i = 0; i < 2; ++i) {
        std::promise<AuthorizationStatus> answer;
        album.requestAuthorization([&](AuthorizationStatus s) { answer.set_value(s); });
        auto f = answer.get_future();
        ASSERT_EQ(f.wait_for(std::chrono::seconds(5)), std::future_status::ready);
        EXPECT_EQ(f.get(), AuthorizationStatus::Denied);
    }
    EXPECT_EQ(prompts, 1);
    FolderPhotoLibrary again(dir.path(), settings);  // a later run reads the stored answer
    EXPECT_EQ(again.authorizationStatus(), AuthorizationStatus::Denied);
}

TEST(FolderPhotoLibrary, GrantedPermissionIsAuthorizedValueThree) {
    TempDir dir;
    MemorySettings settings;
    FolderPhotoLibrary album(dir.path(), settings);
    std::promise<AuthorizationStatus> answer;
    album.requestAuthorization([&](AuthorizationStatus s) { answer.set_value(s); });
    EXPECT_EQ(static_cast<int>(answer.get_future().get()), 3);
    EXPECT_EQ(album.authorizationStatus(), AuthorizationStatus::Authorized);
}

TEST(FolderPhotoLibrary, AFailedWriteIsLoggedNotThrown) {
    TempDir dir;
    test::writeBytes(dir / "file", {1});
    MemorySettings settings;
    FolderPhotoLibrary album(dir / "file" / "sub", settings);  // a file where a folder should be
    EXPECT_NO_THROW(album.writeToSavedPhotosAlbum({1, 2}, "png"));
    EXPECT_THROW(album.save({1, 2}, "png"), std::runtime_error);
}

TEST(WriteFileAtomically, ReplacesWholeAndKeepsUsualPermissions) {
    TempDir dir;
    const fs::path p = dir / "out.bin";
    writeFileAtomically(p, {1, 2, 3, 4});
    writeFileAtomically(p, {9});
    EXPECT_EQ(test::readBytes(p), std::vector<std::uint8_t>{9});
    EXPECT_EQ(filesIn(dir.path()).size(), 1u);
    const auto perms = fs::status(p).permissions();
    EXPECT_NE(perms & fs::perms::owner_read, fs::perms::none);
    EXPECT_THROW(writeFileAtomically(dir / "missing-dir" / "x", {1}), std::runtime_error);
}

TEST(FilePhotoPicker, DeliversQueuedPathsOnTheMainQueueAndCancelsWhenEmpty) {
    test::ScopedMainQueue main;
    FilePhotoPicker picker;
    std::vector<fs::path> picked;
    picker.queuePick("/photos/a.jpg");
    picker.present(PickerSource::PhotoLibrary, false,
                   [&](const PickedMedia& m) { picked.push_back(m.originalImagePath); });
    EXPECT_TRUE(picked.empty());  // never synchronous
    main->drain();
    EXPECT_EQ(picked, std::vector<fs::path>{"/photos/a.jpg"});

    picker.present(PickerSource::PhotoLibrary, false,
                   [&](const PickedMedia& m) { picked.push_back(m.originalImagePath); });
    main->drain();
    EXPECT_EQ(picked.size(), 1u);  // a cancel calls nobody
    EXPECT_FALSE(picker.isPresented());

    bool closed = false;
    picker.dismiss(true, [&] { closed = true; });
    main->drain();
    EXPECT_TRUE(closed);
    EXPECT_FALSE(picker.isSourceTypeAvailable(PickerSource::Camera));
    EXPECT_TRUE(picker.isSourceTypeAvailable(PickerSource::PhotoLibrary));
}

TEST(RecordingDoubles, RecordWhatTheyAreAsked) {
    RecordingUrlOpener opener;
    opener.openURL("https://example.invalid/terms");
    opener.openSettingsPage();
    EXPECT_EQ(opener.opened, std::vector<std::string>{"https://example.invalid/terms"});
    EXPECT_EQ(opener.settingsPageOpened, 1);

    RecordingPhotoLibrary library;
    library.answer = AuthorizationStatus::Denied;
    AuthorizationStatus got = AuthorizationStatus::Authorized;
    library.requestAuthorization([&](AuthorizationStatus s) { got = s; });
    EXPECT_EQ(got, AuthorizationStatus::Denied);
    library.writeToSavedPhotosAlbum({7}, "png");
    ASSERT_EQ(library.written.size(), 1u);
    EXPECT_EQ(library.written[0].second, "png");
    EXPECT_FALSE(photoLibraryUsageDescription().empty());
}

}  // namespace
}  // namespace lumora
