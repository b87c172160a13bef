// The common line descriptions.
#include "gl_descriptions.h"

#include <utility>

using namespace orvex;

namespace {

QString qstr(const char16_t* s) {
    return s != nullptr ? QString::fromUtf16(s) : QString();
}

}  // namespace

// Also the last step of add, change, remove and exchange: its commit makes their changes
// permanent. The ids and texts are gathered first, and the inner block closes the cursor before
// the commit.
void GLDescriptionList::load() {
    rows_.clear();
    {
        dbCursor<GLDescription> c;
        const int n = c.selectWhere("order by position");
        if (c.selectError()) throw *c.selectError();
        if (n > 0) {
            do {
                rows_.push_back(Row{c.getOid(), qstr(c->description)});
            } while (c.next() != nullptr);
        }
    }
    db_.commit();
}

// Reads the position from the database, because a Row keeps only id and text. The row must lie
// within 1..count().
int32_t GLDescriptionList::positionOf(int row) {
    dbCursor<GLDescription> c;
    return c.moveTo(dbReference<GLDescription>(rows_[static_cast<size_t>(row - 1)].id))->position;
}

void GLDescriptionList::add(const QString& text) {
    // Counts on from the last position instead of the number of rows, since removals leave gaps:
    // after positions 1, 2 and 5 the new one is 6, where the count would give 4.
    const int32_t position = rows_.empty() ? 1 : positionOf(count()) + 1;
    const std::u16string wide = text.toStdU16String();
    GLDescription d;
    d.position = position;
    // The record gets a bare pointer into wide, so wide has to live until insertRecord has run.
    d.description = const_cast<char16_t*>(wide.c_str());
    insertRecord(d);
    load();
}

void GLDescriptionList::change(int row, const QString& text) {
    if (row < 1 || row > count()) return;
    const std::u16string wide = text.toStdU16String();
    dbCursor<GLDescription> c(dbCursorWritable);
    c.moveTo(dbReference<GLDescription>(rows_[static_cast<size_t>(row - 1)].id));
    c->description = const_cast<char16_t*>(wide.c_str());
    c.update();
    load();
}

void GLDescriptionList::remove(int top, int bottom) {
    if (top < 1) return;
    // A range reaching past the end is cut to the last row. If nothing remains of it, the loop
    // does not run and the list is just reloaded.
    if (bottom > count()) bottom = count();
    {
        dbCursor<GLDescription> c(dbCursorWritable);
        // rows_ stays unchanged until load, so the row numbers keep pointing at the right ids
        // while records disappear.
        for (int r = top; r <= bottom; r++) {
            c.moveTo(dbReference<GLDescription>(rows_[static_cast<size_t>(r - 1)].id));
            c.removeCurrent();
        }
    }
    load();
}

// Two cursors hold both records at once, so the positions can be swapped in place before either is
// stored. Neither index is checked here; moveUp and moveDown do that first.
void GLDescriptionList::exchange(int a, int b) {
    dbCursor<GLDescription> first(dbCursorWritable);
    dbCursor<GLDescription> second(dbCursorWritable);
    first.moveTo(dbReference<GLDescription>(rows_[static_cast<size_t>(a - 1)].id));
    second.moveTo(dbReference<GLDescription>(rows_[static_cast<size_t>(b - 1)].id));
    std::swap(first->position, second->position);
    first.update();
    second.update();
    load();
}

int GLDescriptionList::moveUp(int row) {
    if (row < 2 || row > count()) return 0;
    exchange(row, row - 1);
    return row - 1;
}

int GLDescriptionList::moveDown(int row) {
    if (row < 1 || row >= count()) return 0;
    exchange(row, row + 1);
    return row + 1;
}

GLDescriptionList::Question GLDescriptionList::deleteQuestion(int top, int bottom) const {
    if (top == bottom && top >= 1 && top <= count())
        return {"4", QString::fromUtf8("刪除摘要 '"), rows_[static_cast<size_t>(top - 1)].text + "' ?"};
    // Both ends count, so rows 2 to 4 ask about 3 descriptions.
    return {"3", QString::fromUtf8("刪除"),
            QString::number(bottom - top + 1) + QString::fromUtf8("個摘要嗎?")};
}
