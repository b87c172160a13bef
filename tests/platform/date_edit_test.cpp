// The date field typed from the keyboard, offscreen, with real key events.
#include "date_edit.h"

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

namespace {

// A window with a field before the date, the date and a button after it, as the filters of a report stand.
struct DateWindow {
    QDialog window;
    QLineEdit* before = new QLineEdit(&window);
    DateEdit* date = new DateEdit(&window);
    QPushButton* after = new QPushButton("query", &window);

    DateWindow() {
        auto* layout = new QVBoxLayout(&window);
        layout->addWidget(before);
        layout->addWidget(date);
        layout->addWidget(after);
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

}  // namespace
