// Stored passwords: the yescrypt form made and checked by libcrypt and by other tools, clear values of older
// books, and the command password in the per-user settings file with its command-line setter.
#include "command_password.h"
#include "password_hash.h"

#include <gtest/gtest.h>

#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <sys/stat.h>
#include <unistd.h>

#include "common/temp_dir.h"
#include "settings_file.h"

namespace {

// Returns the trimmed standard output; standard error and the exit code are not looked at. A
// program that can't be started gives a null string, which a caller sees as empty output. Closing
// the write channel sends end of input, without which a tool that reads to the end would wait.
QString runTool(const QString& program, const QStringList& args, const QByteArray& input = {}) {
    QProcess p;
    p.start(program, args);
    if (!p.waitForStarted()) return QString();
    p.write(input);
    p.closeWriteChannel();
    p.waitForFinished(30000);
    return QString::fromUtf8(p.readAllStandardOutput()).trimmed();
}

TEST(PasswordHashTest, ProtectedFormIsFreshlySaltedYescrypt) {
    const std::string a = protectLoginPassword("密碼 ok");
    const std::string b = protectLoginPassword("密碼 ok");
    EXPECT_EQ(a.rfind("$y$", 0), 0u) << a;
    // The same text protected twice must differ, as a fresh salt goes into each form; two equal
    // passwords can't be spotted by comparing stored values.
    EXPECT_NE(a, b);
    for (const std::string& h : {a, b}) {
        EXPECT_TRUE(isProtectedPassword(h));
        EXPECT_TRUE(verifyLoginPassword("密碼 ok", h));
        EXPECT_FALSE(verifyLoginPassword("密碼 OK", h));
        EXPECT_FALSE(verifyLoginPassword("", h));
    }
    // An empty password is stored as an empty value, and an empty value accepts nothing, not even
    // empty input. "No password" is therefore never a password that a blank entry would match.
    EXPECT_EQ(protectLoginPassword(""), "");
    EXPECT_FALSE(verifyLoginPassword("", ""));
    EXPECT_FALSE(verifyLoginPassword("x", ""));
}

TEST(PasswordHashTest, MarkerIsTheWholeYescryptForm) {
    const std::pair<const char*, bool> cases[] = {
        {"$y$j9T$F5Jx5fExrKuPp53xLKQ..1$GmcwIgvdUC9qLWcKCi6gklUa1dM3ziD43YxYNURLKy0", true},
        {"$y$", false},
        {"$y$j9T$salt", false},
        {"$y$j9T$salt$hash$more", false},
        {"$y$j9T$$hash", false},
        {"$y$j9T$sa lt$hash", false},
        {"$6$salt$hash", false},
        {"plain", false},
    };
    // The form counts only when complete: the prefix, then parameters, salt and hash, none empty,
    // no blank inside and no further field. "$y$j9T$salt" stops after the salt and is therefore
    // plain text.
    for (const auto& [text, expected] : cases) EXPECT_EQ(isProtectedPassword(text), expected) << text;
    // Clear values that only look like the marker are compared as clear text.
    EXPECT_TRUE(verifyLoginPassword("$y$j9T$salt", "$y$j9T$salt"));
}

TEST(PasswordHashTest, ClearValuesOfOlderBooksMatchExactlyInBig5) {
    struct Case {
        const char* typed;
        const char* stored;
        bool expected;
    };
    // The match is exact in case, length and trailing blanks. Stored bytes are Big5, so 密碼 is four
    // bytes and 密 alone covers only the first two. A character without a Big5 code must fail the
    // comparison instead of turning into a replacement that equals a stored "?".
    const Case cases[] = {
        {"Secret", "Secret", true},
        {"secret", "Secret", false},
        {"Secret ", "Secret", false},
        {"Secre", "Secret", false},
        {"密碼", "\xb1\x4b\xbd\x58", true},  // Big5 of 密碼
        {"密", "\xb1\x4b\xbd\x58", false},
        {"한", "?", false},                 // Big5 lacks it: never '?'
        {"😀", "?", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(verifyLoginPassword(QString::fromUtf8(c.typed), c.stored), c.expected) << c.typed;
}

TEST(PasswordHashTest, HashesOfOtherToolsVerifyAndOursVerifyThere) {
    // The password goes in through standard input, where the newline ends it and is not part of
    // it.
    const QString mkpasswd = runTool("mkpasswd", {"-m", "yescrypt", "-s"}, QByteArray("密碼 ok\n"));
    ASSERT_TRUE(mkpasswd.startsWith("$y$")) << "mkpasswd (whois) missing: " << mkpasswd.toStdString();
    EXPECT_TRUE(verifyLoginPassword("密碼 ok", mkpasswd.toStdString()));
    EXPECT_FALSE(verifyLoginPassword("密碼", mkpasswd.toStdString()));

    const std::string ours = protectLoginPassword("密碼 ok");
    // crypt takes method, parameters and salt from its second argument, so hashing with the stored
    // value as the setting gives that value back exactly when the password is right.
    const QString script = "import crypt, sys\nprint(crypt.crypt(sys.argv[1], sys.argv[2]) == sys.argv[2])";
    EXPECT_EQ(runTool("python3", {"-W", "ignore", "-c", script, "密碼 ok", QString::fromStdString(ours)}), "True");
    // Compared with "False" and not just unequal to "True": a python3 that fails to start gives an
    // empty string, which must not pass for a rejection.
    EXPECT_EQ(runTool("python3", {"-W", "ignore", "-c", script, "密碼 OK", QString::fromStdString(ours)}), "False");
}

class CommandPasswordTest : public ::testing::Test {
protected:
    orvex::testing::TempDir dir;
    // Built from dir, so it has to stay declared after it. The folders below the temporary one are
    // left for the setter to create.
    QString settings = QString::fromStdString(dir.path()) + "/config/vorlix/settings.ini";

    // Feeds the setter through a pipe. The whole input is written before anyone reads, so it must
    // fit the pipe's buffer, and the write end is closed so that the reader meets the end of
    // input.
    int runCommand(const QByteArray& input) {
        int fds[2];
        EXPECT_EQ(pipe(fds), 0);
        EXPECT_EQ(write(fds[1], input.constData(), size_t(input.size())), input.size());
        close(fds[1]);
        char* text = nullptr;
        size_t size = 0;
        std::FILE* err = open_memstream(&text, &size);
        const int code = setCommandPasswordCommand(fds[0], err, settings);
        // The memory stream's text and size are valid only after the close or a flush, so this
        // comes before they are read.
        std::fclose(err);
        messages = QString::fromUtf8(text, qsizetype(size));
        std::free(text);
        close(fds[0]);
        return code;
    }
    QString messages;
};

TEST_F(CommandPasswordTest, SetChangeAndRemoveThroughStandardInput) {
    EXPECT_FALSE(storedCommandPassword(settings).has_value());

    EXPECT_EQ(runCommand("刪除 123\n刪除 123\n"), 0);
    const std::optional<std::string> stored = storedCommandPassword(settings);
    ASSERT_TRUE(stored.has_value());
    EXPECT_TRUE(isProtectedPassword(*stored));
    EXPECT_TRUE(verifyCommandPassword("刪除 123", *stored));
    EXPECT_FALSE(verifyCommandPassword("刪除 124", *stored));
    EXPECT_FALSE(messages.contains("123"));
    QFile file(settings);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_FALSE(file.readAll().contains("123"));
    struct stat st{};
    ASSERT_EQ(stat(settings.toUtf8().constData(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);

    // Entries that differ, or only one, change nothing.
    EXPECT_EQ(runCommand("abc\nabd\n"), 1);
    EXPECT_EQ(runCommand("abc\n"), 1);
    // Both failed attempts must leave the earlier hash byte for byte; a fresh hash of the same
    // password would have another salt and show up here.
    EXPECT_EQ(storedCommandPassword(settings), stored);

    // Two empty entries agree with each other and remove the password, which is a success and not
    // a refusal.
    EXPECT_EQ(runCommand("\n\n"), 0);
    EXPECT_FALSE(storedCommandPassword(settings).has_value());
}

TEST_F(CommandPasswordTest, OnlyTheProtectedFormIsEverAccepted) {
    SettingsFile file(settings);
    ASSERT_TRUE(file.load());
    file.setValue("command_password", "plain");
    ASSERT_TRUE(file.save());
    const std::optional<std::string> stored = storedCommandPassword(settings);
    ASSERT_TRUE(stored.has_value());
    // Unlike a login password of an older book, a clear value here is never compared as text: it
    // is read back as stored, yet even the identical entry is refused.
    EXPECT_FALSE(verifyCommandPassword("plain", *stored));
}

}  // namespace
