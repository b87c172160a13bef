// The secret store: sealed values open only under their own key, the key file is private and made once,
// and legacy clear values are read and then sealed.
#include "secret_store.h"
#include "settings_file.h"

#include "support/hostile_files.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <set>
#include <thread>

namespace {

using testsupport::modeOf;
using testsupport::TempDir;

TEST(SecretStore, SealsAndOpens) {
    TempDir dir;
    std::string folder = dir / "vorlix";
    // Neither the folder nor the key exists yet; the first protect call makes both, and their
    // modes are checked at the end.
    SecretStore store(QString::fromStdString(folder + "/secret.key"));
    // Plain ASCII, non-ASCII text with a trailing blank, and 300 characters: what comes back must
    // be equal to the last blank, with no trimming.
    for (QString secret : {QString("pw-3141"), QString("密碼 with blanks "), QString(300, u'x')}) {
        std::optional<QString> sealed = store.protect(secret);
        ASSERT_TRUE(sealed.has_value());
        EXPECT_TRUE(sealed->startsWith("sb1$"));
        EXPECT_FALSE(sealed->contains(secret));
        EXPECT_TRUE(SecretStore::isProtected(*sealed));
        EXPECT_EQ(store.reveal(*sealed), secret);
        // A fresh nonce each time.
        EXPECT_NE(*store.protect(secret), *sealed);
    }
    // The folder is open to its owner alone and the key file can be read and written by the owner
    // alone, without the test setting a umask.
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/secret.key"), 0600u);
    EXPECT_EQ(std::filesystem::file_size(folder + "/secret.key"), 32u);
}

TEST(SecretStore, WhatDoesNotOpenCountsAsUnset) {
    TempDir dir;
    SecretStore store(QString::fromStdString(dir / "a/secret.key"));
    SecretStore other(QString::fromStdString(dir / "b/secret.key"));
    // This store is never asked to protect anything, so its key file stays absent.
    SecretStore none(QString::fromStdString(dir / "c/secret.key"));
    QString sealed = *store.protect("pw-3141");
    // Gives the second store a key of its own. Without this, its case below would fail for want of
    // a key and would not test a wrong one.
    ASSERT_TRUE(other.protect("makes b's key").has_value());

    QString flipped = sealed;
    // Skips the four characters of "sb1$" and takes the middle of the rest. With 104 characters
    // this is 4 + 100 / 2 = 54, well away from the marker and from any padding at the end.
    qsizetype mid = 4 + (sealed.size() - 4) / 2;
    // Swapping in another base64 letter keeps the text decodable, so the refusal has to come from
    // the check on the sealed data and not from the decoder. The choice between A and B makes sure
    // the character changes.
    flipped[mid] = flipped[mid] == u'A' ? u'B' : u'A';
    struct Case {
        const char* what;
        const SecretStore& store;
        QString stored;
    } cases[] = {
        {"one base64 character changed", store, flipped},
        {"cut short", store, sealed.left(20)},
        {"marker only", store, "sb1$"},
        {"not base64", store, "sb1$***"},
        {"another key file", other, sealed},
        {"no key file", none, sealed},
    };
    for (const auto& c : cases) {
        // All of these give an empty optional, so a caller handles a damaged value, a wrong key
        // and a missing key alike, as if nothing were stored.
        EXPECT_FALSE(c.store.reveal(c.stored).has_value()) << c.what;
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "c/secret.key")) << "reading makes no key";
    // Text without the marker is taken as a clear value and returned unchanged. This is what lets
    // older settings be read before they are sealed.
    EXPECT_EQ(store.reveal("legacy clear"), QString("legacy clear"));
}

TEST(SecretStore, ExistingKeyFileIsNeverReplaced) {
    TempDir dir;
    struct Case {
        const char* what;
        // A key is 32 bytes long, so 5, 33 and 0 bytes are all wrong. The empty file matters as
        // well: it must not be taken for a missing one and filled.
        std::string bytes;
    } cases[] = {{"too short", "12345"}, {"too long", std::string(33, 'k')}, {"empty", ""}};
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string folder = dir / std::to_string(n++);
        std::filesystem::create_directories(folder);
        testsupport::writeFile(folder + "/secret.key", c.bytes);
        SecretStore store(QString::fromStdString(folder + "/secret.key"));
        QString error;
        EXPECT_FALSE(store.protect("pw", &error).has_value());
        EXPECT_FALSE(error.contains("pw-"));
        EXPECT_FALSE(error.isEmpty());
        // Replacing the file would make everything sealed under the former key unreadable for
        // good, so its bytes must be untouched after the refusal.
        EXPECT_EQ(testsupport::readFile(folder + "/secret.key"), c.bytes);
    }
}

// A key file that others can read, or that is not a plain file of the user's, is not used: what was sealed
// counts as unset, nothing new is sealed with it, the reason names the file, and the file stays.
TEST(SecretStore, AKeyFileOthersCanReadOrThatIsNoPlainFileIsNotUsed) {
    testsupport::HangGuard guard;
    struct Case {
        const char* what;
        const char* reason;
        // Turns a good key file into one that must be refused. It returns false if a system call
        // failed, so a case that was not set up cannot pass by accident.
        std::function<bool(const std::string& folder, const std::string& key)> make;
    };
    std::vector<Case> cases = {
        {"readable by others", "group or others can read the file (mode 0644)",
         [](const std::string&, const std::string& key) { return chmod(key.c_str(), 0644) == 0; }},
        {"writable by the group", "group or others can write the file (mode 0620)",
         [](const std::string&, const std::string& key) { return chmod(key.c_str(), 0620) == 0; }},
        {"in a folder anyone may write", "group or others can write the folder (mode 0777)",
         [](const std::string& folder, const std::string&) { return chmod(folder.c_str(), 0777) == 0; }},
        {"a symbolic link to a private key", "it is a symbolic link",
         [](const std::string& folder, const std::string& key) {
             // The key moves to real.key in the same folder and the link uses a relative target,
             // which resolves against the link's own folder. The target keeps its private mode, so
             // the link is the sole ground for refusal.
             return rename(key.c_str(), (folder + "/real.key").c_str()) == 0 && symlink("real.key", key.c_str()) == 0;
         }},
    };
    for (const auto& h : testsupport::hostileFiles(2 * 1024LL * 1024 * 1024)) {
        // The entry is captured by value because the function runs in a later loop, after this
        // loop variable is gone.
        cases.push_back({h.what, h.refusal(true), [h](const std::string&, const std::string& key) {
                             // The good key already occupies the path and has to go before another
                             // kind of file can be made there.
                             return unlink(key.c_str()) == 0 && h.make(key);
                         }});
    }
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string folder = dir / ("k" + std::to_string(n++));
        const std::string key = folder + "/secret.key";
        SecretStore store(QString::fromStdString(key));
        // Sealed while the key is still good. The later failure to reveal it can then come just
        // from what make does to the file or its folder.
        const std::optional<QString> sealed = store.protect("pw-2718");
        ASSERT_TRUE(sealed.has_value());
        ASSERT_TRUE(c.make(folder, key));
        struct stat before {};
        // lstat looks at the link itself; stat would follow it and describe the key behind it.
        ASSERT_EQ(lstat(key.c_str(), &before), 0);

        // The same store object sealed this value a moment ago, so the file has to be checked at
        // each use and not just when the key is first read.
        EXPECT_FALSE(store.reveal(*sealed).has_value());
        QString error;
        EXPECT_FALSE(store.protect("pw-2718", &error).has_value());
        EXPECT_TRUE(error.contains(QString::fromStdString(key))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
        EXPECT_FALSE(error.contains("pw-2718"));
        QString checked;
        EXPECT_FALSE(store.checkKeyFile(&checked));
        // Both ways of asking give the same text, so a check made in advance tells the user what a
        // later attempt to seal would say.
        EXPECT_EQ(checked, error);
        struct stat after {};
        ASSERT_EQ(lstat(key.c_str(), &after), 0);
        // The same inode and mode mean that the file was neither replaced nor quietly repaired
        // with a chmod.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
    }
    // A private key, or none yet, is fine.
    TempDir dir;
    SecretStore fresh(QString::fromStdString(dir / "new/secret.key"));
    // A missing key file is no error, since the first protect makes it; the second check below
    // sees the file that was made. The error pointer may be null.
    EXPECT_TRUE(fresh.checkKeyFile(nullptr));
    ASSERT_TRUE(fresh.protect("x").has_value());
    EXPECT_TRUE(fresh.checkKeyFile(nullptr));
}

TEST(SecretStore, ConcurrentFirstUseAgreesOnOneKey) {
    TempDir dir;
    QString keyPath = QString::fromStdString(dir / "vorlix/secret.key");
    constexpr int kThreads = 8;
    // Sized before the threads start, so each thread writes to its own element and nothing is
    // reallocated. No lock is needed.
    std::vector<std::optional<QString>> sealed(kThreads);
    std::vector<std::thread> threads;
    for (int i = 0; i < kThreads; i++) {
        // Each thread has its own store, so they share no state in memory and can agree on a key
        // just through the file. The index is captured by value because the loop goes on changing
        // it.
        threads.emplace_back([&, i] { sealed[i] = SecretStore(keyPath).protect(QString("secret %1").arg(i)); });
    }
    // The results may be read once all threads have ended.
    for (auto& t : threads) t.join();
    SecretStore store(keyPath);
    for (int i = 0; i < kThreads; i++) {
        ASSERT_TRUE(sealed[i].has_value()) << i;
        // The store made after the race uses the key that is on disk. If a thread had sealed with
        // a key that lost the race, its value would not open here.
        EXPECT_EQ(store.reveal(*sealed[i]), QString("secret %1").arg(i));
    }
    // Only the key file is left; no temporary file lingers.
    std::set<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(dir / "vorlix")) names.insert(e.path().filename());
    EXPECT_EQ(names, std::set<std::string>{"secret.key"});
}

TEST(SecretStore, SettingsHoldSealedValuesAndLegacyOnesGetSealed) {
    TempDir dir;
    QString settingsPath = QString::fromStdString(dir / "vorlix/settings.ini");
    SecretStore store(QString::fromStdString(dir / "vorlix/secret.key"));

    SettingsFile s(settingsPath);
    // Also saves the settings: the file is read straight afterwards with no call to save.
    ASSERT_TRUE(writeSecretSetting(s, store, "remoteSupportPassword", "pw-3141"));
    std::string text = testsupport::readFile(settingsPath.toStdString());
    EXPECT_NE(text.find("remoteSupportPassword=sb1$"), std::string::npos);
    EXPECT_EQ(text.find("pw-3141"), std::string::npos);
    // A second object loads from disk, so the value cannot come from the memory of the first.
    SettingsFile back(settingsPath);
    back.load();
    EXPECT_EQ(readSecretSetting(back, store, "remoteSupportPassword"), QString("pw-3141"));

    // A clear value written by hand works, and is sealed in the file once read.
    testsupport::writeFile(settingsPath.toStdString(), "remoteSupportPassword=legacy-pw\nother=x\n");
    SettingsFile legacy(settingsPath);
    legacy.load();
    // The read returns the clear value and, as a side effect, writes the sealed form back to the
    // file. The checks below look at the file without a save in between.
    EXPECT_EQ(readSecretSetting(legacy, store, "remoteSupportPassword"), QString("legacy-pw"));
    text = testsupport::readFile(settingsPath.toStdString());
    EXPECT_EQ(text.find("legacy-pw"), std::string::npos);
    // Sealing one value rewrites the file but must keep the unrelated settings.
    EXPECT_NE(text.find("other=x"), std::string::npos);
    SettingsFile again(settingsPath);
    again.load();
    EXPECT_TRUE(SecretStore::isProtected(again.value("remoteSupportPassword", {})));
    // The value still reads the same after sealing, so the change of form is invisible to callers.
    EXPECT_EQ(readSecretSetting(again, store, "remoteSupportPassword"), QString("legacy-pw"));

    // An empty secret removes the setting.
    ASSERT_TRUE(writeSecretSetting(again, store, "remoteSupportPassword", ""));
    SettingsFile cleared(settingsPath);
    cleared.load();
    // The key itself is gone, not left with an empty value, and reading it gives an empty
    // optional.
    EXPECT_FALSE(cleared.contains("remoteSupportPassword"));
    EXPECT_FALSE(readSecretSetting(cleared, store, "remoteSupportPassword").has_value());
}

}  // namespace
