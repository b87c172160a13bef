// The per-user settings file: values survive a write and a read, the file and folder stay private, and a
// file that could not be read is never written over.
#include "settings_file.h"

#include "support/hostile_files.h"
#include "support/platform_test_support.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>
#include <sys/stat.h>

namespace {

using testsupport::modeOf;
using testsupport::TempDir;

TEST(SettingsFile, ValuesSurviveWriteAndRead) {
    TempDir dir;
    // Two folder levels are missing here, and save has to make them.
    QString path = QString::fromStdString(dir / "cfg/vorlix/settings.ini");
    // Each value could be spoiled by a line-based format: line breaks would split it, a backslash
    // at the end could swallow what follows, blanks at the ends could be trimmed, and a leading #
    // could pass for a comment. The value with several = signs must be split at the first one.
    const std::pair<QString, QString> values[] = {
        {"plain", "ftp.example.com"},
        {"withEquals", "a=b=c"},
        {"lines", "one\ntwo\r\nthree"},
        {"backslashes", "C:\\tools\\tv.exe\\"},
        {"blanksAround", "  padded\t "},
        {"chinese", "示範有限公司"},
        {"empty", ""},
        {"hashFirst", "#not a comment"},
    };
    SettingsFile out(path);
    // A file that does not exist loads successfully as empty, which is the normal state at first
    // start.
    ASSERT_TRUE(out.load());
    for (const auto& [k, v] : values) out.setValue(k, v);
    QString error;
    ASSERT_TRUE(out.save(&error)) << error.toStdString();

    // A new object, so the values have to come from the file.
    SettingsFile in(path);
    ASSERT_TRUE(in.load());
    for (const auto& [k, v] : values) {
        // Stops here when the key is absent, because the next line dereferences the optional.
        ASSERT_TRUE(in.value(k).has_value()) << k.toStdString();
        EXPECT_EQ(*in.value(k), v) << k.toStdString();
    }
    // The setting with an empty value is counted as well: present but empty differs from absent.
    EXPECT_EQ(in.keys().size(), std::size(values));
    EXPECT_FALSE(in.value("absent").has_value());
    // With a fallback the call gives a plain string; without one it gives an optional, as the line
    // above shows.
    EXPECT_EQ(in.value("absent", "fallback"), "fallback");
}

TEST(SettingsFile, HandWrittenFileKeepsCommentsAndOrder) {
    TempDir dir;
    std::string path = dir / "settings.ini";
    // The input has blanks around one = and at the end of that line, a line without =, and a key
    // that occurs twice.
    testsupport::writeFile(path, "# remote support\n\nremoteSupportHost = ftp.example.com \nremoteSupportUser=help\n"
                                 "not a setting line\nremoteSupportUser=later wins\n");
    SettingsFile s(QString::fromStdString(path));
    ASSERT_TRUE(s.load());
    // Blanks around a handwritten value are dropped. Values saved by the class keep theirs, as the
    // padded value in the test above shows.
    EXPECT_EQ(s.value("remoteSupportHost", {}), "ftp.example.com");
    EXPECT_EQ(s.value("remoteSupportUser", {}), "later wins");
    s.setValue("remoteSupportFolder", "/pub");
    s.remove("remoteSupportHost");
    ASSERT_TRUE(s.save());
    // After the edit the key that occurred twice has one line, at its first place and with its
    // last value. The comment, the blank line and the line that is no setting stay where they
    // were, the removed key leaves no gap, and the new key goes to the end.
    EXPECT_EQ(testsupport::readFile(path),
              "# remote support\n\nremoteSupportUser=later wins\nnot a setting line\nremoteSupportFolder=/pub\n");
}

TEST(SettingsFile, PrivateFolderFileAndNoLeftovers) {
    TempDir dir;
    std::string folder = dir / "a/vorlix";
    SettingsFile s(QString::fromStdString(folder + "/settings.ini"));
    // Saving without a load first is allowed when there is no file yet.
    s.setValue("k", "v");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(modeOf(folder), 0700u);
    EXPECT_EQ(modeOf(folder + "/settings.ini"), 0600u);

    // An existing folder that others could read becomes private; a rewrite leaves only the file.
    ASSERT_EQ(chmod(folder.c_str(), 0755), 0);
    s.setValue("k", "w");
    ASSERT_TRUE(s.save());
    EXPECT_EQ(modeOf(folder), 0700u);
    // Includes hidden entries, so a temporary file with a leading dot would be found too.
    QStringList entries = QDir(QString::fromStdString(folder)).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    EXPECT_EQ(entries, QStringList{"settings.ini"});
}

TEST(SettingsFile, UnreadableFileIsNeverWrittenOver) {
    TempDir dir;
    struct Case {
        const char* what;
        // Creates the unreadable thing at the given path. The byte 0xff cannot occur in UTF-8, and
        // a folder cannot be read as a file.
        std::function<void(const std::string&)> make;
    } cases[] = {
        {"not UTF-8", [](const std::string& p) { testsupport::writeFile(p, "key=\xff\xfe bad\n"); }},
        {"a folder", [](const std::string& p) { mkdir(p.c_str(), 0700); }},
    };
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string path = dir / ("s" + std::to_string(n++) + ".ini");
        c.make(path);
        // A folder has no content to compare, so for that case the test checks later that it is
        // still a folder.
        std::string before = std::filesystem::is_regular_file(path) ? testsupport::readFile(path) : "";
        SettingsFile s(QString::fromStdString(path));
        QString error;
        EXPECT_FALSE(s.load(&error));
        EXPECT_FALSE(error.isEmpty());
        // The failed load is remembered in the object. Setting a value still works in memory, but
        // save refuses, because writing the few values it holds would wipe out whatever the file
        // contained.
        EXPECT_TRUE(s.readFailed());
        s.setValue("k", "v");
        EXPECT_FALSE(s.save(&error));
        if (std::filesystem::is_regular_file(path)) {
            EXPECT_EQ(testsupport::readFile(path), before);
        } else {
            EXPECT_TRUE(std::filesystem::is_directory(path));
        }
    }
}

// Settings that others can write, or that are not a plain file of the user's, are not read: the reason names
// the file, no value is taken (not even a program to start) and nothing is written there.
TEST(SettingsFile, SettingsOthersCanWriteOrThatAreNoPlainFileAreNotRead) {
    testsupport::HangGuard guard;
    // Well-formed settings, so a refusal cannot come from the parser, and any value that slipped
    // through would show up in the checks on keys and on the command.
    const std::string planted = "remoteSupportCommand=/tmp/planted-program\nremoteSupportHost=evil.example\n";
    struct Case {
        const char* what;
        const char* reason;
        std::function<bool(const std::string& folder, const std::string& file)> make;
        // Set for cases that give a file or folder to another user, which needs root; they are
        // skipped for other users.
        bool rootOnly = false;
    };
    std::vector<Case> cases = {
        {"folder anyone may write", "group or others can write the folder (mode 0777)",
         [&](const std::string& folder, const std::string& file) {
             testsupport::writeFile(file, planted);
             // The file itself is made private first, leaving the open folder as the one reason to
             // refuse. Whoever can write the folder could swap the file.
             return chmod(file.c_str(), 0600) == 0 && chmod(folder.c_str(), 0777) == 0;
         }},
        {"file anyone may write", "group or others can write the file (mode 0666)",
         [&](const std::string&, const std::string& file) {
             testsupport::writeFile(file, planted);
             return chmod(file.c_str(), 0666) == 0;
         }},
        {"file of another user", "the file belongs to another user (uid 65534)",
         [&](const std::string&, const std::string& file) {
             testsupport::writeFile(file, planted);
             return chmod(file.c_str(), 0600) == 0 && chown(file.c_str(), 65534, 65534) == 0;
         },
         true},
        {"folder of another user", "the folder belongs to another user (uid 65534)",
         [&](const std::string& folder, const std::string& file) {
             testsupport::writeFile(file, planted);
             // Only the folder changes hands; the file in it stays private and the user's own, so
             // the reason must name the folder.
             return chmod(file.c_str(), 0600) == 0 && chown(folder.c_str(), 65534, 65534) == 0;
         },
         true},
        {"symbolic link to a private file", "it is a symbolic link",
         [&](const std::string& folder, const std::string& file) {
             testsupport::writeFile(folder + "/elsewhere.ini", planted);
             // The target is private and in the same folder, so following the link would find
             // acceptable settings. The link alone must be enough to refuse.
             return chmod((folder + "/elsewhere.ini").c_str(), 0600) == 0 && symlink("elsewhere.ini", file.c_str()) == 0;
         }},
    };
    for (const auto& h : testsupport::hostileFiles(2 * 1024LL * 1024 * 1024)) {
        cases.push_back({h.what, h.refusal(true), [h](const std::string&, const std::string& file) { return h.make(file); }});
    }
    int n = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.rootOnly && geteuid() != 0) continue;
        TempDir dir;
        const std::string folder = dir / ("cfg" + std::to_string(n++));
        // Starts from a private folder, so a case that does not touch it is not refused because of
        // it.
        ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
        const std::string file = folder + "/settings.ini";
        ASSERT_TRUE(c.make(folder, file));
        struct stat before {};
        // Taken with lstat, so for the link case the values describe the link and not its target.
        ASSERT_EQ(lstat(file.c_str(), &before), 0);

        SettingsFile s(QString::fromStdString(file));
        QString error;
        EXPECT_FALSE(s.load(&error));
        // The path comes first in the message, so the user learns which file to look at.
        EXPECT_TRUE(error.startsWith(QString::fromStdString(file))) << error.toStdString();
        EXPECT_TRUE(error.contains(QString::fromLatin1(c.reason))) << error.toStdString();
        // That is the system's text for an errno left by some unrelated call; the message must
        // give the real reason.
        EXPECT_FALSE(error.contains("Inappropriate ioctl")) << error.toStdString();
        // Refusal is total: no key is kept, not even a harmless one.
        EXPECT_TRUE(s.keys().empty());
        EXPECT_FALSE(s.value("remoteSupportCommand").has_value());

        // Setting a value in memory after the failed load must not open the way to a save.
        s.setValue("command_password", "x");
        EXPECT_FALSE(s.save());
        struct stat after {};
        ASSERT_EQ(lstat(file.c_str(), &after), 0);
        // Inode, mode and size together show that the file was not replaced, not given other
        // rights and not changed in length.
        EXPECT_EQ(after.st_ino, before.st_ino);
        EXPECT_EQ(after.st_mode, before.st_mode);
        EXPECT_EQ(after.st_size, before.st_size);
        // For a link the comparison above covers just the link, so the content behind it is
        // compared separately.
        if (std::filesystem::exists(folder + "/elsewhere.ini")) EXPECT_EQ(testsupport::readFile(folder + "/elsewhere.ini"), planted);
        chown(folder.c_str(), geteuid(), getegid());  // let the temporary folder go
    }
}

// A folder of another user is never written into, also when no settings file is there yet.
TEST(SettingsFile, NothingIsWrittenIntoAFolderOfAnotherUser) {
    if (geteuid() != 0) GTEST_SKIP() << "only the root can give a folder away";
    TempDir dir;
    const std::string folder = dir / "vorlix";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    ASSERT_EQ(chown(folder.c_str(), 65534, 65534), 0);
    SettingsFile s(QString::fromStdString(folder + "/settings.ini"));
    // Fails although there is no settings file, where a missing file in the user's own folder
    // would load as empty. The folder is checked even when there is nothing to read.
    EXPECT_FALSE(s.load());
    s.setValue("k", "v");
    QString error;
    EXPECT_FALSE(s.save(&error));
    EXPECT_FALSE(std::filesystem::exists(folder + "/settings.ini"));
    QString direct;
    // Called directly on a folder that already has mode 0700, so the owner is the one thing left
    // to object to. A private mode alone does not make the folder acceptable.
    EXPECT_FALSE(makePrivateFolder(QString::fromStdString(folder), &direct));
    EXPECT_TRUE(direct.contains("belongs to another user")) << direct.toStdString();
    chown(folder.c_str(), geteuid(), getegid());
}

TEST(SettingsFile, DefaultPathFollowsXdgConfigHome) {
    // The environment belongs to the whole process, so both variables are kept and put back at the
    // end for the tests that run later.
    QByteArray savedXdg = qgetenv("XDG_CONFIG_HOME"), savedHome = qgetenv("HOME");
    qputenv("XDG_CONFIG_HOME", "/tmp/xdg-place");
    EXPECT_EQ(SettingsFile::defaultPath(), "/tmp/xdg-place/vorlix/settings.ini");
    qputenv("HOME", "/home/someone");
    // An empty or relative path counts as not set, and the default under HOME is used. A relative
    // one would otherwise make the place depend on the current folder.
    for (const char* unusable : {"", "relative/path"}) {
        qputenv("XDG_CONFIG_HOME", unusable);
        EXPECT_EQ(SettingsFile::defaultPath(), "/home/someone/.config/vorlix/settings.ini") << unusable;
    }
    // Truly unset is a third case beside empty and relative, with the same result.
    qunsetenv("XDG_CONFIG_HOME");
    EXPECT_EQ(SettingsFile::configFolder(), "/home/someone/.config/vorlix");
    qputenv("HOME", savedHome);
    // qgetenv gives a null array for a variable that was not set. It is then unset again and not
    // left behind as an empty one.
    if (savedXdg.isNull()) qunsetenv("XDG_CONFIG_HOME");
    else qputenv("XDG_CONFIG_HOME", savedXdg);
}

TEST(SettingsFile, KeysAreChecked) {
    // The path need not exist, since setValue works in memory and this test neither loads nor
    // saves.
    SettingsFile s("/nonexistent/settings.ini");
    // An = or a line break in a key would change how its line is read back. An empty key, a blank
    // and non-ASCII letters are refused too, with an exception and not a return value.
    for (const char* bad : {"", "a b", "a=b", "名稱", "x\n"}) {
        EXPECT_THROW(s.setValue(bad, "v"), std::invalid_argument) << bad;
    }
    // Letters of both cases, digits, dot, underscore and hyphen are accepted.
    EXPECT_NO_THROW(s.setValue("remote.Support_Host-2", "v"));
}

}  // namespace
