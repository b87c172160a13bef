// Long work on the GUI thread: the events keep coming between its steps, Esc cancels it and reaches no
// command of the form, other input waits, and the dialog comes up only when the work takes a while.
#include "long_work.h"

#include <QAction>
#include <QApplication>
#include <QDialog>
#include <QProgressDialog>
#include <QPushButton>
#include <QTest>
#include <QTimer>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <thread>

namespace {

// A window with a button and an Esc command, as a form has them.
struct Window {
    QDialog window;
    QPushButton* button = new QPushButton("go", &window);
    QAction* close = new QAction("close", &window);
    int closes = 0, clicks = 0;

    Window() {
        (new QVBoxLayout(&window))->addWidget(button);
        close->setShortcut(Qt::Key_Escape);
        window.addAction(close);
        QObject::connect(close, &QAction::triggered, [this] { ++closes; });
        QObject::connect(button, &QPushButton::clicked, [this] { ++clicks; });
        window.show();
        window.activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

TEST(LongWork, EventsRunBetweenStepsAndEscCancelsWithoutReachingTheForm) {
    Window w;
    {
        LongWork work(&w.window, "work");
        bool timerRan = false;
        QTimer::singleShot(0, [&] { timerRan = true; });
        EXPECT_TRUE(work.report(1, 100));
        EXPECT_TRUE(timerRan);  // a timer (and a paint) is served between the steps
        // Input other than Esc waits for the work: no click, no command.
        QTest::mouseClick(w.button, Qt::LeftButton);
        QTest::keyClick(&w.window, Qt::Key_F5);
        EXPECT_EQ(w.clicks, 0);
        EXPECT_FALSE(work.cancelled());
        QTest::keyClick(&w.window, Qt::Key_Escape);
        EXPECT_TRUE(work.cancelled());
        EXPECT_FALSE(work.report(2, 100));
        EXPECT_EQ(w.closes, 0);  // the form's Esc command did not run
        EXPECT_TRUE(w.window.isVisible());
    }
    // Once the work is over the form has its keys and clicks again.
    QTest::keyClick(&w.window, Qt::Key_Escape);
    EXPECT_EQ(w.closes, 1);
    QTest::mouseClick(w.button, Qt::LeftButton);
    EXPECT_EQ(w.clicks, 1);
}

TEST(LongWork, TheDialogShowsOnlyWhenTheWorkTakesAWhileAndItsButtonCancels) {
    Window w;
    LongWork work(&w.window, "work");
    EXPECT_TRUE(work.report(1, 10));
    EXPECT_EQ(w.window.findChild<QProgressDialog*>(), nullptr);  // a short work shows nothing
    std::this_thread::sleep_for(LongWork::kShowAfter + std::chrono::milliseconds(50));
    EXPECT_TRUE(work.report(5, 10));
    auto* dialog = w.window.findChild<QProgressDialog*>();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->value(), 500);
    auto* cancel = dialog->findChild<QPushButton*>();
    ASSERT_NE(cancel, nullptr);
    QTest::mouseClick(cancel, Qt::LeftButton);
    EXPECT_TRUE(work.cancelled());
    EXPECT_EQ(w.closes, 0);
}

}  // namespace
