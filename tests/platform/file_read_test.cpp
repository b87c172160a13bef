// The one file-reading helper: FIFOs, devices, folders and giants are refused without blocking, links and
// files of others only where asked, and a regular file within its limit is read whole.
#include "file_read.h"

#include <QByteArray>
#include <QString>

#include "support/hostile_files.h"
#include "support/platform_test_support.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

namespace {

using testsupport::HangGuard;
using testsupport::TempDir;

// Both overloads of readWholeFile, the std::string one and the one with QString and QByteArray,
// are run on the same path, so a file refused by one cannot slip through the other. The reason is
// searched for a part of its text only, which leaves the wording around it free.
TEST(FileRead, WhatIsNotARegularFileWithinItsLimitIsRefusedWithoutBlocking) {
    HangGuard guard;
    TempDir dir;
    int n = 0;
    for (const auto& h : testsupport::hostileFiles(3 * fileread::kGiB)) {
        SCOPED_TRACE(h.what);
        const std::string path = dir / ("f" + std::to_string(n++));
        ASSERT_TRUE(h.make(path));
        // The buffer starts with text in it: the check for an empty one below then shows that a
        // refusal clears what the caller held, not just that nothing was added.
        std::string data = "left over", reason;
        EXPECT_EQ(fileread::readWholeFile(path, fileread::kPictureLimit, data, &reason), fileread::Status::Refused);
        EXPECT_NE(reason.find(h.reason), std::string::npos) << reason;
        EXPECT_TRUE(data.empty());

        QByteArray bytes;
        QString qreason;
        EXPECT_EQ(fileread::readWholeFile(QString::fromStdString(path), fileread::kPictureLimit, bytes, &qreason),
                  fileread::Status::Refused);
        EXPECT_TRUE(qreason.contains(QString::fromLatin1(h.reason))) << qreason.toStdString();
    }
}

TEST(FileRead, RegularFilesMissingFilesAndTheLimit) {
    HangGuard guard;
    TempDir dir;
    const std::string path = dir / "plain.txt";
    testsupport::writeFile(path, "0123456789");
    std::string data, reason;
    // The limit is inclusive. The file has ten bytes, so a limit of 10 reads it and a limit of 9
    // refuses it, with both numbers in the reason.
    EXPECT_EQ(fileread::readWholeFile(path, 10, data, &reason), fileread::Status::Ok) << reason;
    EXPECT_EQ(data, "0123456789");
    EXPECT_EQ(fileread::readWholeFile(path, 9, data, &reason), fileread::Status::Refused);
    EXPECT_EQ(reason, "it is 10 bytes, more than the 9 such a file may have");
    EXPECT_EQ(fileread::readWholeFile(dir / "missing", 10, data, &reason), fileread::Status::Missing);

    // The descriptor of an accepted file blocks as usual again and is handed over.
    fileread::ReadFile file;
    ASSERT_EQ(file.open(path, 10), fileread::Status::Ok);
    EXPECT_EQ(file.size(), 10);
    // F_GETFL returns the descriptor's status flags, and the mask leaves zero only if O_NONBLOCK
    // is off. A failing fcntl returns -1, which has that bit set too, so a bad descriptor also
    // fails here.
    EXPECT_EQ(fcntl(file.fd(), F_GETFL) & O_NONBLOCK, 0);
    EXPECT_TRUE(fileread::readAll(file.fd(), 100, file.size(), data, &reason));
    EXPECT_EQ(data, "0123456789");
}

// The table works on two files: `link` points to `target`, which stays at 0600, while `shared` is
// given the owner and mode of the row before each read. With OwnerOnly, write permission for group
// or others is refused, and read permission only when Unreadable is added: 0644 passes with the
// first alone and fails with both.
TEST(FileRead, LinksAndOwnershipWhereAsked) {
    HangGuard guard;
    TempDir dir;
    const std::string target = dir / "target";
    testsupport::writeFile(target, "k=v\n");
    ASSERT_EQ(chmod(target.c_str(), 0600), 0);
    const std::string link = dir / "link";
    ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
    const std::string shared = dir / "shared";
    testsupport::writeFile(shared, "k=v\n");

    struct Case {
        const char* what;
        mode_t mode;  // of `shared`
        uid_t owner;  // of `shared`
        std::string path;
        unsigned options;
        const char* refusal;  // nullptr: read
    } cases[] = {
        {"link followed", 0600, geteuid(), link, 0, nullptr},
        {"link refused", 0600, geteuid(), link, fileread::NoFollow, "it is a symbolic link"},
        {"private file", 0600, geteuid(), shared, fileread::OwnerOnly | fileread::Unreadable, nullptr},
        {"others may read", 0644, geteuid(), shared, fileread::OwnerOnly, nullptr},
        {"others may read a key", 0644, geteuid(), shared, fileread::OwnerOnly | fileread::Unreadable,
         "group or others can read the file (mode 0644)"},
        {"group may write", 0620, geteuid(), shared, fileread::OwnerOnly, "group or others can write the file (mode 0620)"},
        {"anyone may write", 0666, geteuid(), shared, fileread::OwnerOnly, "group or others can write the file (mode 0666)"},
        {"anyone may write, nothing asked", 0666, geteuid(), shared, 0, nullptr},
        {"another user's", 0600, 65534, shared, fileread::OwnerOnly, "the file belongs to another user (uid 65534)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        if (c.owner != geteuid() && geteuid() != 0) continue;  // only the root can give a file away
        // A group of -1 leaves the group as it is. The second half of the condition accepts a
        // failed chown where the row asks for the user's own file, since only a real change of
        // owner matters.
        ASSERT_EQ(chown(shared.c_str(), c.owner, static_cast<gid_t>(-1)) == 0 || c.owner == geteuid(), true);
        ASSERT_EQ(chmod(shared.c_str(), c.mode), 0);
        std::string data, reason;
        const fileread::Status status = fileread::readWholeFile(c.path, 100, data, &reason, c.options);
        if (c.refusal == nullptr) {
            EXPECT_EQ(status, fileread::Status::Ok) << reason;
            EXPECT_EQ(data, "k=v\n");
        } else {
            EXPECT_EQ(status, fileread::Status::Refused);
            EXPECT_NE(reason.find(c.refusal), std::string::npos) << reason;
        }
        if (geteuid() == 0) ASSERT_EQ(chown(shared.c_str(), geteuid(), static_cast<gid_t>(-1)), 0);
    }
}

// Only write permission for group or others counts: 0755 passes, 0770 and 0777 do not. The first
// four rows share one folder and set its mode anew each time.
TEST(FileRead, OwnerOnlyFolders) {
    TempDir dir;
    const std::string folder = dir / "cfg";
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    testsupport::writeFile(dir / "file", "x");
    struct Case {
        const char* what;
        std::string path;
        mode_t mode;
        fileread::Status status;
        // An empty text is contained in every string, so the rows that expect Ok make no demand on
        // the reason.
        const char* reason;
    } cases[] = {
        {"private", folder, 0700, fileread::Status::Ok, ""},
        {"others may read", folder, 0755, fileread::Status::Ok, ""},
        {"anyone may write", folder, 0777, fileread::Status::Refused, "group or others can write the folder (mode 0777)"},
        {"group may write", folder, 0770, fileread::Status::Refused, "group or others can write the folder (mode 0770)"},
        {"missing", dir / "none", 0, fileread::Status::Missing, "there is no such folder"},
        {"a file", dir / "file", 0, fileread::Status::Refused, "it is not a folder"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Mode 0 marks the rows whose path is left alone: there is nothing to chmod for the
        // missing folder, and the plain file is refused for its kind.
        if (c.mode != 0) ASSERT_EQ(chmod(c.path.c_str(), c.mode), 0);
        QString reason;
        EXPECT_EQ(fileread::checkOwnerOnlyFolder(QString::fromStdString(c.path), &reason), c.status);
        EXPECT_TRUE(reason.contains(QString::fromLatin1(c.reason))) << reason.toStdString();
    }
}

}  // namespace

#include "jpeg_codec.h"
#include "xlsfile.h"

namespace {

// Every reader of the program refuses a FIFO, a link to /dev/zero, a folder and a sparse giant with the
// file's name and the reason, and none of them blocks or runs out of memory.
TEST(FileRead, TheReadersRefuseWhatIsNoPlainFile) {
    HangGuard guard(60);
    TempDir dir;
    struct Reader {
        const char* what;
        const char* name;
        // Each adapter checks the failure sign of its own interface and hands back just the
        // message, so the loop below can treat a result struct and out parameters alike.
        std::function<QString(const QString& path)> read;  // the message
    } readers[] = {
        {"workbook", "TMainForm.xls",
         [](const QString& p) {
             XlsReadResult r = readXls(p.toStdString());
             EXPECT_FALSE(r.ok());
             return QString::fromStdString(r.error);
         }},
        {"JPEG picture", "1.jpg",
         [](const QString& p) {
             QImage image;
             QString error;
             EXPECT_FALSE(picture::readJpegFile(p, &image, &error));
             EXPECT_TRUE(image.isNull());
             return error;
         }},
        {"BMP picture", "1.bmp",
         [](const QString& p) {
             QImage image;
             QString error;
             EXPECT_FALSE(picture::readBmpFile(p, &image, &error));
             return error;
         }},
    };
    // The count runs on across both loops. A reader's file name is fixed, so each pair of reader
    // and file needs a folder of its own, r0, r1 and so on, or the second file would meet the
    // first at the same path.
    int n = 0;
    for (const auto& reader : readers) {
        for (const auto& h : testsupport::hostileFiles(4 * fileread::kGiB)) {
            SCOPED_TRACE(std::string(reader.what) + " as " + h.what);
            const std::string folder = dir / ("r" + std::to_string(n++));
            ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
            const std::string path = folder + "/" + reader.name;
            ASSERT_TRUE(h.make(path));
            const QString message = reader.read(QString::fromStdString(path));
            EXPECT_TRUE(message.contains(QString::fromStdString(path))) << message.toStdString();
            EXPECT_TRUE(message.contains(QString::fromLatin1(h.reason))) << message.toStdString();
        }
    }
}

}  // namespace
