// What the open does with a books file that is not, or no longer, a sound database: a header that is not a
// database header is refused and the file left as it was (bytes and last-write time); a damaged root field is
// refused or the working root rebuilt from the committed one, and nothing of the books is lost either way; a
// sparse file on a full disk gives error 5 and a rollback, never a signal.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "books_records.h"
#include "common/temp_dir.h"
#include "orvex.h"
#include "storage/file.h"
#include "storage/integrity.h"

using namespace orvex;
using namespace books;
using orvex::testing::TempDir;

namespace {

constexpr uint32_t smallFile = 512 * 1024;
constexpr int32_t vouchersMade = 120;

std::string lastMessage;

void recordError(int code, const char* message, int, void*) {
    lastMessage = message != nullptr ? message : dbErrorText(code);
}

std::vector<char> readAll(const std::string& path) {
    std::ifstream f(path, std::ios::binary);
    return std::vector<char>(std::istreambuf_iterator<char>(f), {});
}

void writeAll(const std::string& path, const std::vector<char>& bytes) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), ssize_t(bytes.size()));
    ::close(fd);
}

uint32_t wordAt(const std::vector<char>& bytes, size_t offset) {
    uint32_t v;
    std::memcpy(&v, bytes.data() + offset, 4);
    return v;
}

void setWord(std::vector<char>& bytes, size_t offset, uint32_t v) { std::memcpy(bytes.data() + offset, &v, 4); }

timespec modificationTime(const std::string& path) {
    struct stat st {};
    stat(path.c_str(), &st);
    return st.st_mtim;
}

bool soundFile(const std::string& path) {
    std::string command = "python3 " ORVEX_SOURCE_DIR "/tools/orvcheck.py --strict '" + path + "' >/dev/null";
    return std::system(command.c_str()) == 0;
}

// The engine's own integrity check of the closed file: "" when sound, else what is wrong. Used where a case table
// checks many files; the independent checker of tools/ takes a second per file.
std::string integrity(const std::string& path) {
    const dbIntegrityReport report = dbCheckFileIntegrity(path, true);
    return report.ok() ? "" : report.describe(5);
}

bool startsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A dbFile whose block allocation can be made to fail as on a full disk.
class FullDiskFile : public dbFile {
public:
    bool full = false;

protected:
    int allocateRange(size_t offset, size_t length) override {
        return full ? ENOSPC : dbFile::allocateRange(offset, length);
    }
};

// A small books file: voucher headers 1..120 with two lines each, of which headers 5, 10, ..., 30 were removed
// again (their lines with them), so that the committed root has a free-handle chain. Closed clean.
class OpenDamageTest : public ::testing::Test {
protected:
    void SetUp() override {
        name = "opendmg-" + data.path().substr(data.path().rfind('/') + 1);
        file = data.file("books.orv");
        auto db = database();
        ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
        for (int32_t id = 1; id <= vouchersMade; id++) {
            GeneralLedger g{};
            g.id = id;
            g.transDate.stamp = 46000 + id;
            auto header = insertRecord(g);
            for (int line = 0; line < 2; line++) {
                Voucher v{};
                v.value = line == 0 ? id : -id;
                v.generalLedger = header;
                insertRecord(v);
            }
            if (id % 40 == 0) db->commit();
        }
        db->commit();
        dbCursor<GeneralLedger> removing(dbCursorWritable);
        ASSERT_EQ(removing.selectWhere("id = 5 or id = 10 or id = 15 or id = 20 or id = 25 or id = 30"), 6);
        removing.removeAllSelected();
        db->commit();
        db->close();
        clean = readAll(file);
        expected = books();
        ASSERT_EQ(expected.size(), size_t(vouchersMade - 6)) << "the fixture holds what it should";
    }

    std::unique_ptr<dbDatabase> database() {
        auto db = std::make_unique<dbDatabase>(dbDatabase::dbAllAccess, smallFile, 4 * 1024 * 1024, 8194);
        db->setErrorHandler(recordError);
        return db;
    }

    // Every voucher of the file as "id:line values", read through the engine; {"refused: <why>"} when the
    // file does not open.
    std::vector<std::string> books(const std::string& path = "") {
        auto db = database();
        lastMessage.clear();
        if (!db->open(name.c_str(), (path.empty() ? file : path).c_str())) return {"refused: " + lastMessage};
        std::vector<std::string> out;
        dbCursor<GeneralLedger> headers;
        if (headers.selectAll() > 0) {
            do {
                std::string text = std::to_string(headers->id) + ":";
                for (size_t i = 0; i < headers->vouchers.length(); i++) {
                    dbCursor<Voucher> line;
                    text += " " + std::to_string(int(line.moveTo(dbReference<Voucher>(headers->vouchers.at(i)))->value));
                }
                out.push_back(text);
            } while (headers.next() != nullptr);
        }
        db->close();
        return out;
    }

    // Opens the file; when it opens, stores one more voucher (id 1000), commits and closes. Returns the open's
    // refusal, or "".
    std::string openAndStore() {
        auto db = database();
        lastMessage.clear();
        if (!db->open(name.c_str(), file.c_str())) return lastMessage.empty() ? "refused" : lastMessage;
        GeneralLedger g{};
        g.id = 1000;
        auto header = insertRecord(g);
        Voucher v{};
        v.value = 1000;
        v.generalLedger = header;
        insertRecord(v);
        db->commit();
        db->close();
        return "";
    }

    dbTypedTable<Voucher> vouchers;
    dbTypedTable<GeneralLedger> ledgers;
    TempDir data;
    std::string name, file;
    std::vector<char> clean;
    std::vector<std::string> expected;
};

}  // namespace

// A header that is not a database header (one damaged word, or a blank header page) is never laid out anew: the
// open is refused with a reason, the file keeps every byte and its last-write time, and restoring the header
// gives the books back.
TEST_F(OpenDamageTest, HeadersThatAreNotDatabaseHeadersAreRefusedUntouched) {
    struct Case {
        const char* what;
        std::function<void(std::vector<char>&)> damage;
    } cases[] = {
        {"initialized 0", [](std::vector<char>& b) { setWord(b, 0x0C, 0); }},
        {"initialized 2", [](std::vector<char>& b) { setWord(b, 0x0C, 2); }},
        {"initialized 0xFF", [](std::vector<char>& b) { setWord(b, 0x0C, 0xFF); }},
        {"dirty, initialized 0", [](std::vector<char>& b) { setWord(b, 0x08, 1); setWord(b, 0x0C, 0); }},
        {"first 4 KiB zero", [](std::vector<char>& b) { std::memset(b.data(), 0, 4096); }},
    };
    const timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    for (const Case& c : cases) {
        std::vector<char> damaged = clean;
        c.damage(damaged);
        writeAll(file, damaged);
        ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), old, 0), 0);
        auto db = database();
        lastMessage.clear();
        EXPECT_FALSE(db->open(name.c_str(), file.c_str())) << c.what;
        EXPECT_TRUE(startsWith(lastMessage, "Database file was corrupted: ")) << c.what << ": " << lastMessage;
        EXPECT_EQ(db->openFailure(), lastMessage) << c.what;
        EXPECT_FALSE(db->isOpen());
        db.reset();
        EXPECT_EQ(readAll(file), damaged) << c.what << ": a refused file must keep every byte";
        EXPECT_EQ(modificationTime(file).tv_sec, old[1].tv_sec) << c.what << ": a refused file is not touched";
        writeAll(file, clean);
        EXPECT_EQ(books(), expected) << c.what;
    }
}

// Each field of both roots damaged in turn, in a clean file and in a dirty one (as the program leaves its
// books): the open refuses the file, untouched, or rebuilds the working root from the committed one. A refused
// or recovered file then gives back every voucher once the byte is restored (after an open, a commit and a
// close), and a change committed to the damaged copy leaves a sound file that holds every voucher and the new one.
TEST_F(OpenDamageTest, DamagedRootFieldsAreRefusedOrRebuiltAndNothingIsLost) {
    const char* fieldNames[] = {"indexOffset", "shadowOffset", "indexCapacity", "shadowCapacity", "handleCount",
                                "freeHandleHead"};
    struct Damage {
        const char* what;
        uint32_t (*apply)(uint32_t);
    } damages[] = {
        {"low byte flipped", [](uint32_t v) { return v ^ 0xFFu; }},
        {"lowest bit flipped", [](uint32_t v) { return v ^ 1u; }},
        {"one more", [](uint32_t v) { return v + 1; }},
        {"zero", [](uint32_t) { return 0u; }},
        {"all ones", [](uint32_t) { return 0xFFFFFFFFu; }},
    };
    std::vector<std::string> withNew = expected;
    withNew.push_back("1000: 1000");
    const uint32_t committed = wordAt(clean, 0x04);
    ASSERT_EQ(wordAt(clean, 0x10 + 24 * committed + 20) != 0, true) << "the fixture's committed root has free handles";
    int refused = 0, recovered = 0;
    for (int dirty = 0; dirty < 2; dirty++) {
        for (uint32_t root = 0; root < 2; root++) {
            for (int field = 0; field < 6; field++) {
                for (const Damage& d : damages) {
                    std::vector<char> base = clean;
                    setWord(base, 0x08, uint32_t(dirty));
                    const size_t offset = 0x10 + 24 * root + 4 * field;
                    const uint32_t original = wordAt(base, offset);
                    const uint32_t value = d.apply(original);
                    if (value == original) continue;
                    std::vector<char> damaged = base;
                    setWord(damaged, offset, value);
                    const std::string what = std::string(dirty ? "dirty, " : "clean, ") +
                                             (root == committed ? "committed " : "working ") + fieldNames[field] +
                                             " " + d.what;
                    SCOPED_TRACE(what);

                    // An open, a commit with nothing to write and a close; then the byte is restored.
                    writeAll(file, damaged);
                    auto db = database();
                    lastMessage.clear();
                    if (db->open(name.c_str(), file.c_str())) {
                        recovered++;
                        EXPECT_NE(root, committed) << "a damaged committed root was used";
                        db->commit();
                        db->close();
                    } else {
                        refused++;
                        EXPECT_TRUE(startsWith(lastMessage, "Database file was corrupted: ")) << lastMessage;
                        EXPECT_EQ(readAll(file), damaged) << "a refused file must keep every byte";
                    }
                    db.reset();
                    std::vector<char> after = readAll(file);
                    if (wordAt(after, offset) == value) {
                        setWord(after, offset, original);
                        writeAll(file, after);
                    }
                    EXPECT_EQ(books(), expected);
                    EXPECT_EQ(integrity(file), "");

                    // A change committed to the damaged copy.
                    writeAll(file, damaged);
                    const std::string refusal = openAndStore();
                    if (refusal.empty()) {
                        EXPECT_EQ(integrity(file), "");
                        if (recovered == 1) EXPECT_TRUE(soundFile(file)) << "by the independent checker";
                        EXPECT_EQ(books(), withNew);
                    } else {
                        EXPECT_EQ(readAll(file), damaged);
                    }
                }
            }
        }
    }
    std::printf("root damages: %d refused, %d recovered from the committed root\n", refused, recovered);
    EXPECT_GT(recovered, 0);
    EXPECT_GT(refused, 0);
}

// The working root of a clean file is not taken as it stands: one whose index area lies over the Metatable is
// rebuilt from the committed root, and the file is sound afterwards.
TEST_F(OpenDamageTest, WorkingRootIsRebuiltFromTheCommittedOne) {
    std::vector<char> damaged = clean;
    const uint32_t c = wordAt(clean, 0x04);
    const size_t working = 0x10 + 24 * (1 - c);
    setWord(damaged, working + 16, wordAt(clean, working + 16) + 7);  // handleCount
    setWord(damaged, working + 20, 0);                                 // freeHandleHead
    const uint32_t workingIndex = wordAt(clean, working);
    setWord(damaged, workingIndex + 4 * 8194, 0x12345670);             // an entry of the working index
    writeAll(file, damaged);
    EXPECT_EQ(openAndStore(), "");
    EXPECT_TRUE(soundFile(file));
    std::vector<std::string> withNew = expected;
    withNew.push_back("1000: 1000");
    EXPECT_EQ(books(), withNew);
}

// The open reads the committed index, and the working one beside it, in runs of entries: what it finds holds
// for entries in any run, the last one cut short. The fixture grown to many runs of entries (36,000 more
// handles), then one entry damaged at a time, in the first run, at the start of a later one and at the last
// handle: an object entry of the committed index outside the file, or one free handle left off the chain,
// refuses the file untouched; a working entry that differs from the committed one in a clean file is rebuilt
// by a writable open (the file keeps every voucher and is sound), and a working entry outside the file
// refuses a read-only open (the working root is taken as it stands there).
TEST_F(OpenDamageTest, IndexEntriesInEveryRunAreCheckedAndCompared) {
    {
        auto db = database();
        ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage;
        for (int32_t id = 2000; id < 2000 + 36000; id++) {
            GeneralLedger g{};
            g.id = id;
            insertRecord(g);
            if (id % 4000 == 0) db->commit();
        }
        db->commit();
        db->close();
    }
    const std::vector<char> grown = readAll(file);
    const std::vector<std::string> all = books();
    ASSERT_EQ(all.size(), expected.size() + 36000);
    const uint32_t c = wordAt(grown, 0x04);
    const size_t committedRoot = 0x10 + 24 * c, workingRoot = 0x10 + 24 * (1 - c);
    const uint32_t committedIndex = wordAt(grown, committedRoot), workingIndex = wordAt(grown, workingRoot);
    const uint32_t handles = wordAt(grown, committedRoot + 16);
    ASSERT_GT(handles, 8194u + 36000u);
    ASSERT_EQ(wordAt(grown, workingRoot + 16), handles) << "a clean file's roots agree";
    // A handle whose entry is an object (not free, not internal), at or after `from`.
    auto objectAtOrAfter = [&](uint32_t from) {
        for (uint32_t h = from; h < handles; h++) {
            const uint32_t e = wordAt(grown, committedIndex + 4 * h);
            if ((e & 0x80000007u) == 0) return h;
        }
        ADD_FAILURE() << "no object entry after " << from;
        return from;
    };
    const uint32_t places[] = {objectAtOrAfter(8194), objectAtOrAfter(16384), objectAtOrAfter(2 * 16384),
                               handles - 1};
    const uint32_t outside = uint32_t(grown.size()) + 4096;
    enum Outcome { Refused, Rebuilt, RefusedReadOnly };
    struct Case {
        const char* what;
        bool working;  // the working index is damaged, else the committed one
        uint32_t (*entry)(uint32_t original, uint32_t outside);
        Outcome outcome;
    } cases[] = {
        {"committed entry outside the file", false, [](uint32_t, uint32_t out) { return out; }, Refused},
        {"committed entry inside the header page", false, [](uint32_t, uint32_t) { return 16u; }, Refused},
        {"committed entry made a free handle off the chain", false, [](uint32_t, uint32_t) { return 0x80000000u; },
         Refused},
        {"working entry moved by 8 bytes", true, [](uint32_t e, uint32_t) { return e + 8; }, Rebuilt},
        {"working entry outside the file", true, [](uint32_t, uint32_t out) { return out; }, RefusedReadOnly},
    };
    for (const Case& k : cases) {
        for (const uint32_t place : places) {
            SCOPED_TRACE(std::string(k.what) + " at handle " + std::to_string(place));
            const size_t at = (k.working ? workingIndex : committedIndex) + 4 * size_t(place);
            std::vector<char> damaged = grown;
            if (k.entry(wordAt(grown, at), outside) == wordAt(grown, at)) continue;
            setWord(damaged, at, k.entry(wordAt(grown, at), outside));
            writeAll(file, damaged);
            {
                auto db = database();
                lastMessage.clear();
                const bool opened = db->open(name.c_str(), file.c_str());
                EXPECT_EQ(opened, k.outcome != Refused) << lastMessage;
                if (opened) db->close();
                else EXPECT_EQ(lastMessage, "Database file was corrupted: invalid committed root");
            }
            if (k.outcome == Refused) {
                EXPECT_EQ(readAll(file), damaged) << "a refused file must keep every byte";
                continue;
            }
            if (k.outcome == Rebuilt) {
                EXPECT_EQ(readAll(file), grown) << "the working index is made anew from the committed one";
                EXPECT_EQ(books(), all);
                continue;
            }
            // A read-only open takes the working root as it stands and refuses it; a writable one rebuilds it.
            writeAll(file, damaged);
            auto readOnly = std::make_unique<dbDatabase>(dbDatabase::dbReadOnly, smallFile, 4 * 1024 * 1024, 8194);
            readOnly->setErrorHandler(recordError);
            lastMessage.clear();
            EXPECT_FALSE(readOnly->open(name.c_str(), file.c_str()));
            EXPECT_EQ(lastMessage, "Database file was corrupted: invalid working root");
            readOnly.reset();
            EXPECT_EQ(readAll(file), damaged) << "a refused file must keep every byte";
        }
    }
    writeAll(file, grown);
    EXPECT_EQ(books(), all);
    EXPECT_EQ(integrity(file), "");
}

// A full disk at the first change: error 5, nothing written, the transaction rolled back and the file as it was.
// A dirty file whose recovery would have to write is refused with the system's reason.
TEST_F(OpenDamageTest, FullDiskIsErrorFiveAndARollback) {
    {
        auto db = database();
        auto full = std::make_unique<FullDiskFile>();
        FullDiskFile* disk = full.get();
        db->replaceFile(std::move(full));
        disk->full = true;
        ASSERT_TRUE(db->open(name.c_str(), file.c_str())) << lastMessage << ": a sound clean file needs no writing";
        try {
            GeneralLedger g{};
            g.id = 1000;
            insertRecord(g);
            ADD_FAILURE() << "a change on a full disk went through";
        } catch (const dbException& e) {
            EXPECT_EQ(e.getErrCode(), dbFileError);
            EXPECT_TRUE(startsWith(e.what(), "Failed to allocate the database file's space")) << e.what();
        }
        db->rollback();
        EXPECT_EQ(readAll(file), clean) << "nothing may reach the file before its space is real";
        disk->full = false;
        GeneralLedger g{};
        g.id = 1000;
        insertRecord(g);
        db->commit();
        db->close();
    }
    EXPECT_TRUE(soundFile(file));
    EXPECT_EQ(books().size(), expected.size() + 1);

    std::vector<char> dirty = clean;
    setWord(dirty, 0x08, 1);
    const size_t working = 0x10 + 24 * (1 - wordAt(clean, 0x04));
    setWord(dirty, working + 16, wordAt(clean, working + 16) + 3);  // an uncommitted transaction's handles
    writeAll(file, dirty);
    {
        auto db = database();
        auto full = std::make_unique<FullDiskFile>();
        full->full = true;
        db->replaceFile(std::move(full));
        lastMessage.clear();
        EXPECT_FALSE(db->open(name.c_str(), file.c_str()));
        EXPECT_TRUE(startsWith(lastMessage, "Failed to open database file: ")) << lastMessage;
    }
    EXPECT_EQ(readAll(file), dirty);
    EXPECT_EQ(books(), expected);
}

// A sparse copy of the books (cp --sparse=always) on a file system that is full: the first change that would
// write into a hole is error 5 with a rollback, never SIGBUS; the file passes the checker and keeps the books.
TEST_F(OpenDamageTest, SparseCopyOnAFullFileSystemIsErrorFive) {
    TempDir mountPoint;
    const std::string dir = mountPoint.path();
    if (mount("tmpfs", dir.c_str(), "tmpfs", 0, "size=4m") != 0) {
        GTEST_SKIP() << "a small tmpfs cannot be mounted here (" << std::strerror(errno)
                     << "): the full disk is covered only by the injected failure of FullDiskIsErrorFiveAndARollback";
    }
    struct Unmount {
        std::string dir;
        ~Unmount() { umount2(dir.c_str(), MNT_DETACH); }
    } unmount{dir};
    const std::string sparse = dir + "/books.orv";
    ASSERT_EQ(std::system(("cp --sparse=always '" + file + "' '" + sparse + "'").c_str()), 0);
    struct stat st {};
    ASSERT_EQ(stat(sparse.c_str(), &st), 0);
    ASSERT_LT(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size)) << "the copy has holes";
    // Fill the file system.
    {
        const std::string filler = dir + "/filler";
        int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT, 0644);
        ASSERT_GE(fd, 0);
        std::vector<char> block(64 * 1024, 'x');
        while (::write(fd, block.data(), block.size()) > 0) {
        }
        std::vector<char> small(4096, 'x');
        while (::write(fd, small.data(), small.size()) > 0) {
        }
        ::close(fd);
    }

    // The writer runs in a child: a signal must not take the test with it.
    const pid_t pid = fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        int rc = 10;
        try {
            auto db = database();
            if (!db->open(name.c_str(), sparse.c_str())) _exit(11);
            rc = 12;
            try {
                for (int32_t id = 2000; id < 2400; id++) {
                    GeneralLedger g{};
                    g.id = id;
                    insertRecord(g);
                }
                db->commit();
            } catch (const dbException& e) {
                rc = e.getErrCode() == dbFileError ? 0 : 13;
                db->rollback();
            }
            db->close();
        } catch (...) {
            rc = 14;
        }
        _exit(rc);
    }
    int status = 0;
    ASSERT_EQ(waitpid(pid, &status, 0), pid);
    ASSERT_FALSE(WIFSIGNALED(status)) << "the writer was killed by signal " << WTERMSIG(status);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "0: error 5 and a rollback; 11: refused at open; 12: no error; 13: "
                                         "another error; 14: an exception left the close";
    EXPECT_TRUE(soundFile(sparse));
    EXPECT_EQ(books(sparse), expected);
}
