// The shared monitor across real processes: set-up versus attach, crashes, names and refusals.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "storage/monitor.h"
#include "support/peer_process.h"

using namespace orvex;
using namespace orvex::test;

namespace {

// Runs the shared monitor through separate peer processes that take one command and answer with
// one reply, so a crash here is a real kill. The fixture gives its tests a runtime folder and a
// database path of their own, and env() hands that folder to the peers, so this process and they
// look in the same place. A peer that joins as "first" holds the gate until it is told to finish;
// later ones then answer "attached". A blocked peer shows up as a timed reply that comes back
// empty, and its answer is collected later.
class MonitorTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char* r = getenv("XDG_RUNTIME_DIR")) savedRuntime = r;
        setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);
        name = uniqueName("mon");
        file = data.file("books.orv");
    }
    // The tests that follow in this process use the program's runtime folder again, not this removed one.
    void TearDown() override { setenv("XDG_RUNTIME_DIR", savedRuntime.c_str(), 1); }
    // Stays empty when the variable was unset. TearDown then sets an empty value, which
    // dbRuntimeFolder treats as no session folder, as RuntimeFolderIsPrivate checks.
    std::string savedRuntime;
    std::vector<std::string> env() const { return {"XDG_RUNTIME_DIR=" + runtime.path()}; }
    // Waits for the answer, so a join that is expected to block has to use send and a timed reply
    // instead.
    std::string join(PeerProcess& p, const std::string& n, const std::string& f) {
        return p.call("join " + n + " " + f);
    }
    bool exists(const std::string& path) {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }

    // Both folders are made before SetUp and removed after TearDown, by which time the variable no
    // longer points here.
    TempFolder runtime;
    TempFolder data;
    std::string name;
    std::string file;
};

}  // namespace

// Letters, digits, '_' and '-' stand as they are; the other bytes tried become '%' and two hex
// digits, so "a.b" gives "a%2Eb". Escaping '/' keeps a name inside the folder, and escaping '%'
// itself keeps a literal "%2E" apart from an escaped dot.
TEST(MonitorNames, CodesAreSafeFileNames) {
    struct Case {
        std::string name;
        std::string code;
    } cases[] = {
        {"books", "orvex-books"},
        {"", "orvex-"},
        {"a.b", "orvex-a%2Eb"},
        {"../../etc/passwd", "orvex-%2E%2E%2F%2E%2E%2Fetc%2Fpasswd"},
        {"Demo_1-x", "orvex-Demo_1-x"},
        {"\xA4\xA4 %", "orvex-%A4%A4%20%25"},
    };
    for (const Case& c : cases) EXPECT_EQ(monitorFileCode(c.name), c.code) << c.name;

    std::string longA(400, 'a'), longB = longA;
    // Cutting the name at the limit would give both the same code, as the first 399 characters
    // agree.
    longB[399] = 'b';
    std::string a = monitorFileCode(longA), b = monitorFileCode(longB);
    // Leaves room for suffixes such as ".lock" within the usual 255-byte limit of a file name.
    EXPECT_LE(a.size(), 200u);
    EXPECT_NE(a, b) << "long names that differ only at the end must not share a monitor";
    EXPECT_EQ(a.find('/'), std::string::npos);
}

TEST_F(MonitorTest, RuntimeFolderIsPrivate) {
    std::string folder, error;
    ASSERT_TRUE(dbRuntimeFolder(folder, error)) << error;
    EXPECT_EQ(folder, runtime.path() + "/orvex");
    struct stat st;
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);

    // An existing folder with a wider mode is refused, not quietly tightened.
    chmod(folder.c_str(), 0755);
    EXPECT_FALSE(dbRuntimeFolder(folder, error));
    EXPECT_NE(error.find("not a private folder"), std::string::npos) << error;
    chmod(folder.c_str(), 0700);

    // Without a runtime folder of the session, a private folder of the user in shared memory.
    setenv("XDG_RUNTIME_DIR", "", 1);
    ASSERT_TRUE(dbRuntimeFolder(folder, error)) << error;
    // The user id keeps users apart, since /dev/shm is common to all of them.
    EXPECT_EQ(folder, "/dev/shm/orvex-" + std::to_string(getuid()));
    ASSERT_EQ(stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(MonitorTest, FirstOpenerInitialisesAndOthersWaitThenAttach) {
    PeerProcess a(env()), b(env()), c(env());
    EXPECT_EQ(join(a, name, file), "first");
    // The second opener waits at the gate until the first has finished its set-up.
    b.send("join " + name + " " + file);
    // No answer within 300 ms means b is still waiting; its reply is read after a finishes.
    EXPECT_FALSE(b.reply(300).has_value());
    EXPECT_EQ(a.call("finish"), "ok");
    EXPECT_EQ(b.reply().value_or(""), "attached");
    EXPECT_EQ(join(c, name, file), "attached");
    // The count includes the process that did the set-up: a, b and c.
    EXPECT_NE(c.call("counts").find("attach=3"), std::string::npos);

    // After everybody left the shared files are gone and the next opener sets up afresh.
    std::string code = monitorFileCode(name);
    EXPECT_TRUE(exists(runtime.path() + "/orvex/" + code + ".dm"));
    EXPECT_EQ(a.call("leave"), "ok");
    EXPECT_EQ(b.call("leave"), "ok");
    // Two of the three have left, and the files must last until the final one goes.
    EXPECT_TRUE(exists(runtime.path() + "/orvex/" + code + ".dm"));
    EXPECT_EQ(c.call("leave"), "ok");
    EXPECT_FALSE(exists(runtime.path() + "/orvex/" + code + ".dm"));
    EXPECT_FALSE(exists(runtime.path() + "/orvex/" + code + ".lock"));
    EXPECT_EQ(join(a, name, file), "first");
}

TEST_F(MonitorTest, KilledHoldersLeaveNoStaleMonitor) {
    {
        PeerProcess a(env()), b(env());
        ASSERT_EQ(join(a, name, file), "first");
        ASSERT_EQ(a.call("finish"), "ok");
        ASSERT_EQ(join(b, name, file), "attached");
        ASSERT_EQ(a.call("shared"), "ok");
        ASSERT_EQ(b.call("shared"), "ok");
        // Both die holding the shared lock, without a chance to release it or to leave.
        a.kill();
        b.kill();
    }
    {
        // A first opener killed in the middle of its set-up, gate closed.
        PeerProcess a(env()), waiting(env());
        ASSERT_EQ(join(a, name, file), "first");
        waiting.send("join " + name + " " + file);
        EXPECT_FALSE(waiting.reply(200).has_value());
        a.kill();
        // The waiter must take over the set-up: "attached" here would mean using a monitor that
        // was never finished.
        EXPECT_EQ(waiting.reply(3000).value_or("<blocked>"), "first");
        waiting.kill();
    }
    PeerProcess next(env());
    EXPECT_EQ(next.call("join " + name + " " + file, 3000), "first");
    EXPECT_EQ(next.call("finish"), "ok");
    EXPECT_EQ(next.call("counts"),
              "readers=0 writers=0 readersWaiting=0 writersWaiting=0 upgrade=0 attach=1 recoveries=0 mine=-");
    // Readers left over from the killed peers would keep this request waiting.
    EXPECT_EQ(next.call("exclusive", 3000), "ok");
}

TEST_F(MonitorTest, HolderKilledInsideTheSectionBlocksNobody) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(join(a, name, file), "first");
    ASSERT_EQ(a.call("finish"), "ok");
    ASSERT_EQ(join(b, name, file), "attached");
    ASSERT_EQ(a.call("hold-section"), "held");
    b.send("section");
    EXPECT_FALSE(b.reply(200).has_value()) << "the section must exclude while its holder lives";
    a.kill();
    // The added "dead" tells b that the previous holder died inside the section, unlike the plain
    // "ok" of a normal request.
    EXPECT_EQ(b.reply(3000).value_or("<blocked>"), "ok dead");
    EXPECT_EQ(b.call("exclusive", 3000), "ok");
    EXPECT_EQ(b.call("release"), "ok");
}

// Both directions are refused while a is attached. The last join spells the path with "/./", so
// files must be matched by identity and not by the text of the path.
TEST_F(MonitorTest, OneNameServesOneFileAndOneFileOneName) {
    PeerProcess a(env()), b(env()), c(env());
    ASSERT_EQ(join(a, name, file), "first");
    ASSERT_EQ(a.call("finish"), "ok");
    std::string other = data.file("other.orv");
    EXPECT_EQ(join(b, name, other), "fail Database name is already used for another database file");
    EXPECT_FALSE(exists(other)) << "a refused attacher must not create the file";
    EXPECT_EQ(join(c, uniqueName("second"), file),
              "fail Database file is already opened under another name or by another user");
    // The same file under its name through another path attaches.
    EXPECT_EQ(join(b, name, data.path() + "/./books.orv"), "attached");
}

TEST_F(MonitorTest, OpenerWithAnotherRuntimeFolderIsRefused) {
    TempFolder otherRuntime;
    // In its own folder b finds no monitor of that name, so the refusal has to come from the
    // database file itself.
    PeerProcess a(env()), b({"XDG_RUNTIME_DIR=" + otherRuntime.path()});
    ASSERT_EQ(join(a, name, file), "first");
    ASSERT_EQ(a.call("finish"), "ok");
    EXPECT_EQ(join(b, name, file), "fail Database file is already opened under another name or by another user");
    EXPECT_EQ(a.call("leave"), "ok");
    // The refusal lasts only as long as a is attached; b then sets up in its own folder.
    EXPECT_EQ(join(b, name, file), "first");
}

TEST_F(MonitorTest, MonitorOfAnotherLayoutIsRefused) {
    PeerProcess a(env()), b(env());
    ASSERT_EQ(join(a, name, file), "first");
    ASSERT_EQ(a.call("finish"), "ok");
    std::string dm = runtime.path() + "/orvex/" + monitorFileCode(name) + ".dm";
    {
        // Opening for both reading and writing keeps the contents, where output alone would
        // truncate the file. The block closes the stream, so the change is written out before b
        // joins.
        std::fstream f(dm, std::ios::in | std::ios::out | std::ios::binary);
        uint32_t version = dbMonitorLayoutVersion + 1;
        // Only bytes 4 to 7 change, so the version alone causes the refusal. Peer a stays
        // attached, which keeps the file there for b to find.
        f.seekp(4);
        f.write(reinterpret_cast<const char*>(&version), 4);
    }
    EXPECT_EQ(join(b, name, file),
              "fail Failed to open database monitor: it was set up by an incompatible version of the engine");
}
