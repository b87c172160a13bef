// The date field typed from the keyboard, offscreen, with real key events.
#include "date_edit.h"

#include "VclForm.h"

#include <QApplication>
#include <QDialog>
#include <QLineEdit>
#include <QPushButton>
#include <QTest>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <ostream>

// Dates in failure messages as the field shows them.
inline void PrintTo(const QDate& date, std::ostream* os) { *os << date.toString("yyyy/MM/dd").toStdString(); }
inline void PrintTo(const QString& text, std::ostream* os) { *os << '"' << text.toStdString() << '"'; }

namespace {

// A form that keeps the messages of its failed handlers, as the program's forms show them.
class RecordingForm : public VclForm {
public:
    RecordingForm() : VclForm(nullptr, "TDateForm", "DateForm") {}
    QStringList messages;

protected:
    void handlerFailed(std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception& e) {
            messages << QString::fromUtf8(e.what());
        }
    }
};

// A window with a field before the date, the date and a button after it, as the filters of a report stand.
// F4 is a command of the window that reads the date, as the voucher form's save does.
struct DateWindow {
    RecordingForm window;
    QLineEdit* before = new QLineEdit(&window);
    DateEdit* date = new DateEdit(&window);
    QPushButton* after = new QPushButton("query", &window);

    DateWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(date);
        layout->addWidget(after);
        window.addCommand("saveAction", "save F4", Qt::Key_F4, [this] { saved << date->date(); });
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
    // The field as the user finds it: showing 2026/03/31, focused, the cursor where `start` puts it.
    void start(const std::function<void()>& place) {
        date->setDate(QDate(2026, 3, 31));
        before->setFocus();
        date->setFocus();
        place();
    }
    // A click into the text just after its first `characters` characters.
    void clickAt(int characters) {
        QLineEdit* edit = date->findChild<QLineEdit*>();
        const int x = edit->contentsRect().left() + 2 +
                      edit->fontMetrics().horizontalAdvance(edit->text().left(characters));
        QTest::mouseClick(edit, Qt::LeftButton, {}, QPoint(x, edit->height() / 2));
    }
    QList<QDate> saved;  // the dates F4 read, one per run of the command
    // The date once the field is left with Tab, as the user leaves it for the next control.
    QDate leave() {
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        return date->date();
    }
};

TEST(DateEdit, TypedDatesAreTakenWholeFromTheYear) {
    struct Case {
        const char* typed;
        QDate expected;
    };
    const Case cases[] = {
        {"2025/04/05", QDate(2025, 4, 5)},  // with separators
        {"20250405", QDate(2025, 4, 5)},    // without
        {"2025/4/5", QDate(2025, 4, 5)},    // one-digit month and day
        {"2025-4-5", QDate(2025, 4, 5)},    // other separators
        {"2025.11.30", QDate(2025, 11, 30)},
        {"2025/1/5", QDate(2025, 1, 5)},    // a month that could go on to two digits, ended by the separator
        {"2025/12/31", QDate(2025, 12, 31)},
        {"2024/2/29", QDate(2024, 2, 29)},  // a leap day
        {"1999/07/01", QDate(1999, 7, 1)},
    };
    DateWindow w;
    // The ways the cursor reaches the year: Home, a click on it, Tab into the field, Left from the month.
    const std::pair<const char*, std::function<void()>> starts[] = {
        {"Home", [&] { QTest::keyClick(w.date, Qt::Key_Home); }},
        {"click", [&] { w.clickAt(2); }},
        {"Home after a click on the day", [&] {
             w.clickAt(9);
             QTest::keyClick(w.date, Qt::Key_Home);
         }},
        {"Tab", [&] {
             w.before->setFocus();
             QTest::keyClick(w.before, Qt::Key_Tab);
         }},
        {"Left from the month", [&] {
             w.clickAt(6);
             QTest::keyClick(w.date, Qt::Key_Left);
         }},
        {"Ctrl+A after a click on the day", [&] {
             w.clickAt(9);
             QTest::keyClick(w.date, Qt::Key_A, Qt::ControlModifier);
         }},
    };
    for (const auto& [how, place] : starts) {
        for (const Case& c : cases) {
            w.start(place);
            ASSERT_EQ(QApplication::focusWidget(), w.date) << how;
            QTest::keyClicks(w.date, c.typed);
            EXPECT_EQ(w.date->date(), c.expected) << how << ": " << c.typed;
            EXPECT_EQ(w.leave(), c.expected) << how << ": " << c.typed;
        }
    }
}

TEST(DateEdit, AWholeDateIsTakenWholeWhateverSectionTheCursorIsIn) {
    struct Case {
        const char* typed;
        QDate expected;
    };
    const Case cases[] = {
        {"20250301", QDate(2025, 3, 1)},    {"2025/03/01", QDate(2025, 3, 1)}, {"2025/3/1", QDate(2025, 3, 1)},
        {"2025-3-1", QDate(2025, 3, 1)},    {"2024.02.29", QDate(2024, 2, 29)},
        {"20240229", QDate(2024, 2, 29)},   {"20251231", QDate(2025, 12, 31)},
        {"2025/11/30", QDate(2025, 11, 30)}, {"19991001", QDate(1999, 10, 1)},
    };
    DateWindow w;
    // The month or the day under the cursor: Shift+Tab back into the field, End, a click on the day or the
    // month, Right from the year.
    const std::pair<const char*, std::function<void()>> starts[] = {
        {"Shift+Tab", [&] {
             w.after->setFocus();
             QTest::keyClick(w.after, Qt::Key_Backtab, Qt::ShiftModifier);
         }},
        {"End", [&] { QTest::keyClick(w.date, Qt::Key_End); }},
        {"click on the day", [&] { w.clickAt(9); }},
        {"click on the month", [&] { w.clickAt(6); }},
        {"Right from the year", [&] {
             QTest::keyClick(w.date, Qt::Key_Home);
             QTest::keyClick(w.date, Qt::Key_Right);
         }},
    };
    for (const auto& [how, place] : starts) {
        for (const Case& c : cases) {
            w.start(place);
            w.window.messages.clear();
            ASSERT_EQ(QApplication::focusWidget(), w.date) << how;
            QTest::keyClicks(w.date, c.typed);
            EXPECT_EQ(w.leave(), c.expected) << how << ": " << c.typed;
            EXPECT_EQ(QApplication::focusWidget(), w.after) << how << ": " << c.typed;
            EXPECT_TRUE(w.window.messages.isEmpty()) << how << ": " << c.typed;
        }
        // A whole date that names no day is refused as typed from the year, never rolled into another date.
        w.start(place);
        w.window.messages.clear();
        QTest::keyClicks(w.date, "20250229");
        EXPECT_EQ(w.leave(), QDate(2026, 3, 31)) << how;
        EXPECT_EQ(w.window.messages, QStringList{"'2025/02/29' is not a valid date"}) << how;
    }
}

TEST(DateEdit, TabAndShiftTabEnterAtTheYear) {
    DateWindow w;
    w.date->setDate(QDate(2026, 3, 31));
    w.before->setFocus();
    QTest::keyClick(w.before, Qt::Key_Tab);
    ASSERT_EQ(QApplication::focusWidget(), w.date);
    EXPECT_EQ(w.date->currentSection(), QDateTimeEdit::YearSection);
    w.after->setFocus();
    QTest::keyClick(w.after, Qt::Key_Backtab, Qt::ShiftModifier);
    ASSERT_EQ(QApplication::focusWidget(), w.date);
    EXPECT_EQ(w.date->currentSection(), QDateTimeEdit::YearSection);
    // The year typed alone changes only the year.
    QTest::keyClicks(w.date, "2024");
    EXPECT_EQ(w.leave(), QDate(2024, 3, 31));
}

TEST(DateEdit, UpAndDownStepFromTheDigitsTyped) {
    struct Case {
        const char* place;  // "Home" types from the year, "End" the day alone
        const char* typed;
        Qt::Key key;
        QDate expected;
    };
    const Case cases[] = {
        {"Home", "2025/01/2", Qt::Key_Down, QDate(2025, 1, 1)},
        {"Home", "2025/01/2", Qt::Key_Up, QDate(2025, 1, 3)},
        {"Home", "2025/4/3", Qt::Key_Up, QDate(2025, 4, 4)},
        {"End", "3", Qt::Key_Down, QDate(2026, 3, 2)},
        {"End", "1", Qt::Key_Up, QDate(2026, 3, 2)},
        {"Home", "2025/1", Qt::Key_Up, QDate(2025, 2, 28)},  // the month typed in part, then stepped
    };
    DateWindow w;
    for (const Case& c : cases) {
        w.start([&] { QTest::keyClick(w.date, c.place[0] == 'H' ? Qt::Key_Home : Qt::Key_End); });
        w.window.messages.clear();
        QTest::keyClicks(w.date, c.typed);
        QTest::keyClick(w.date, c.key);
        EXPECT_EQ(w.date->date(), c.expected) << c.place << " " << c.typed << " key " << c.key;
        EXPECT_EQ(w.leave(), c.expected) << c.typed;
        EXPECT_TRUE(w.window.messages.isEmpty()) << c.typed;
    }
    // Stepping goes on from the stepped date.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_End); });
    QTest::keyClicks(w.date, "5");
    QTest::keyClick(w.date, Qt::Key_Down);
    QTest::keyClick(w.date, Qt::Key_Down);
    EXPECT_EQ(w.leave(), QDate(2026, 3, 3));
    // An impossible day typed is refused by the step as by any other reader.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    w.window.messages.clear();
    QTest::keyClicks(w.date, "2025/02/30");
    QTest::keyClick(w.date, Qt::Key_Up);
    EXPECT_EQ(w.window.messages, QStringList{"'2025/02/30' is not a valid date"});
    EXPECT_EQ(w.leave(), QDate(2026, 3, 31));
}

TEST(DateEdit, EachSectionTakesItsOwnDigits) {
    DateWindow w;
    // The month alone, reached with Right from the year or a click on it.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    QTest::keyClick(w.date, Qt::Key_Right);
    QTest::keyClicks(w.date, "04");
    EXPECT_EQ(w.leave(), QDate(2026, 4, 30));  // 31 April does not exist: the day is kept inside the month
    w.start([&] { w.clickAt(6); });
    QTest::keyClicks(w.date, "7");
    EXPECT_EQ(w.leave(), QDate(2026, 7, 31));
    // The day alone, with End; a third digit starts the day anew.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_End); });
    QTest::keyClicks(w.date, "12");
    EXPECT_EQ(w.date->date(), QDate(2026, 3, 12));
    QTest::keyClicks(w.date, "09");
    EXPECT_EQ(w.leave(), QDate(2026, 3, 9));
    // So it does after a day the month does not have, which is then no longer shown.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_End); });
    w.window.messages.clear();
    QTest::keyClicks(w.date, "32");
    EXPECT_EQ(w.date->findChild<QLineEdit*>()->text(), "2026/03/32");
    QTest::keyClicks(w.date, "05");
    EXPECT_EQ(w.leave(), QDate(2026, 3, 5));
    EXPECT_TRUE(w.window.messages.isEmpty());
    // A separator moves on; typing goes on in the next section.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    QTest::keyClicks(w.date, "/2");
    EXPECT_EQ(w.leave(), QDate(2026, 2, 28));
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    QTest::keyClicks(w.date, "//8");
    EXPECT_EQ(w.leave(), QDate(2026, 3, 8));
    // The year typed anew over a year typed before, after Left back to it.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    QTest::keyClicks(w.date, "2024");
    QTest::keyClick(w.date, Qt::Key_Left);
    QTest::keyClicks(w.date, "2023");
    EXPECT_EQ(w.leave(), QDate(2023, 3, 31));
    // Up and Down still step the section the cursor is in.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    QTest::keyClick(w.date, Qt::Key_Up);
    EXPECT_EQ(w.leave(), QDate(2027, 3, 31));
}

TEST(DateEdit, TabLeavesTheFieldFromAnySection) {
    DateWindow w;
    for (const Qt::Key section : {Qt::Key_Home, Qt::Key_Right, Qt::Key_End}) {
        w.start([&] {
            QTest::keyClick(w.date, Qt::Key_Home);
            if (section != Qt::Key_Home) QTest::keyClick(w.date, section);
        });
        QTest::keyClick(w.date, Qt::Key_Tab);
        EXPECT_EQ(QApplication::focusWidget(), w.after) << "after key " << section;
        w.start([&] { QTest::keyClick(w.date, section); });
        QTest::keyClick(w.date, Qt::Key_Backtab, Qt::ShiftModifier);
        EXPECT_EQ(QApplication::focusWidget(), w.before) << "after key " << section;
    }
    // Leaving half-way through a date keeps what was typed.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    QTest::keyClicks(w.date, "2025/6");
    QTest::keyClick(w.date, Qt::Key_Tab);
    EXPECT_EQ(QApplication::focusWidget(), w.after);
    EXPECT_EQ(w.date->date(), QDate(2025, 6, 30));
}

TEST(DateEdit, CommandsReadTheDateTheFieldShows) {
    // A date typed in part: the day section holds one digit that a second one could still extend.
    struct Case {
        const char* place;  // "Home" types from the year, "End" the day alone
        const char* typed;
        QDate shown;
    };
    const Case cases[] = {
        {"Home", "2025/04/3", QDate(2025, 4, 3)},
        {"Home", "2025/4/1", QDate(2025, 4, 1)},
        {"Home", "2025/12/2", QDate(2025, 12, 2)},
        {"Home", "2025/1", QDate(2025, 1, 31)},  // the month alone, a 1 that could become 10, 11 or 12
        {"End", "3", QDate(2026, 3, 3)},
        {"End", "1", QDate(2026, 3, 1)},
    };
    DateWindow w;
    for (const Case& c : cases) {
        w.start([&] { QTest::keyClick(w.date, c.place[0] == 'H' ? Qt::Key_Home : Qt::Key_End); });
        w.saved.clear();
        w.window.messages.clear();
        QTest::keyClicks(w.date, c.typed);
        QTest::keyClick(w.date, Qt::Key_F4);
        EXPECT_EQ(w.saved, QList<QDate>{c.shown}) << c.place << " " << c.typed;
        EXPECT_EQ(w.date->date(), c.shown) << c.typed;
        EXPECT_TRUE(w.window.messages.isEmpty()) << c.typed;
        EXPECT_EQ(w.leave(), c.shown) << c.typed;
    }
}

TEST(DateEdit, AnImpossibleDayIsRefusedNeverRolledOver) {
    struct Case {
        const char* typed;
        const char* shown;  // the text refused, as the message quotes it
    };
    const Case cases[] = {
        {"2025/02/29", "2025/02/29"},
        {"2025/04/31", "2025/04/31"},
        {"2025/2/30", "2025/02/30"},
        {"2025/06/31", "2025/06/31"},
        {"2100/02/29", "2100/02/29"},
    };
    DateWindow w;
    // Read by a command (F4) while the field still has the focus, and by leaving the field (Tab, Enter).
    for (const Qt::Key reader : {Qt::Key_F4, Qt::Key_Tab, Qt::Key_Return}) {
        for (const Case& c : cases) {
            w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
            w.saved.clear();
            w.window.messages.clear();
            QTest::keyClicks(w.date, c.typed);
            EXPECT_EQ(w.date->findChild<QLineEdit*>()->text(), c.shown) << "shown as typed";
            QTest::keyClick(QApplication::focusWidget(), reader);
            // The command does not run; the field says so and shows again the date it holds.
            EXPECT_TRUE(w.saved.isEmpty()) << c.typed << " key " << reader;
            EXPECT_EQ(w.window.messages, QStringList{QStringLiteral("'%1' is not a valid date").arg(c.shown)})
                << c.typed << " key " << reader;
            EXPECT_EQ(w.date->date(), QDate(2026, 3, 31)) << c.typed << " key " << reader;
            EXPECT_EQ(w.date->findChild<QLineEdit*>()->text(), "2026/03/31") << c.typed << " key " << reader;
        }
    }
    // A date not typed to its end (the day section left empty) is no date either.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_End); });
    w.saved.clear();
    w.window.messages.clear();
    QTest::keyClick(w.date, Qt::Key_Backspace);
    QTest::keyClick(w.date, Qt::Key_Backspace);
    QTest::keyClick(w.date, Qt::Key_F4);
    EXPECT_TRUE(w.saved.isEmpty());
    EXPECT_EQ(w.window.messages.size(), 1);
    EXPECT_EQ(w.date->date(), QDate(2026, 3, 31));
    // The leap day of a leap year is a date: F4 reads it.
    w.start([&] { QTest::keyClick(w.date, Qt::Key_Home); });
    w.saved.clear();
    w.window.messages.clear();
    QTest::keyClicks(w.date, "2024/02/29");
    QTest::keyClick(w.date, Qt::Key_F4);
    EXPECT_EQ(w.saved, QList<QDate>{QDate(2024, 2, 29)});
    EXPECT_TRUE(w.window.messages.isEmpty());
}

}  // namespace
