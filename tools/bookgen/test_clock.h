// Clocks for tests and fixtures: a fixed instant, or one that moves on by a step at every reading. Install one
// with ScopedClock (kit/datetime.h) for the scope of a test.
#pragma once

#include <QDateTime>

#include "datetime.h"

namespace bookgen {

// Always the same instant.
class FixedClock : public Clock {
public:
    explicit FixedClock(QDateTime instant) : instant(std::move(instant)) {}
    QDateTime now() override { return instant; }
    void set(const QDateTime& value) { instant = value; }

private:
    QDateTime instant;
};

// The first reading gives `start`, each later one `stepMs` milliseconds more.
class SteppedClock : public Clock {
public:
    SteppedClock(QDateTime start, qint64 stepMs) : next(std::move(start)), step(stepMs) {}
    QDateTime now() override {
        QDateTime result = next;
        next = next.addMSecs(step);
        return result;
    }

private:
    QDateTime next;
    qint64 step;
};

}  // namespace bookgen
