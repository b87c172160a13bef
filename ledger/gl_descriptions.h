// The list of common line descriptions without a window: GLDescription records in ascending position, the
// user's own order. Every change is stored and committed through the refill that follows it, so the list
// always shows the stored order. Rows are counted as the dialog's grid counts them: row 1 is the first
// description (row 0 is the grid's title row).
//
// Works on the database the record types are attached to; GUI thread only.
#pragma once

#include <QString>
#include <vector>

#include "records.h"

class GLDescriptionList {
  public:
    struct Row {
        orvex::oid_t id = 0;  // the record's object id
        QString text;
    };

    explicit GLDescriptionList(orvex::dbDatabase& db) : db_(db) {}

    // Reads the list in position order and commits.
    void load();
    // Rows 1..count() as last loaded; index 0 of the vector is row 1.
    const std::vector<Row>& rows() const { return rows_; }
    int count() const { return static_cast<int>(rows_.size()); }

    // Appends a description after the last row shown (position 1 in an empty list), then reloads.
    void add(const QString& text);
    // Replaces the text of a row's record, then reloads. Rows outside 1..count() change nothing.
    void change(int row, const QString& text);
    // Removes the records of rows top..bottom, then reloads.
    void remove(int top, int bottom);
    // Exchanges the positions of the row and the one above (below), then reloads. Returns the row that holds
    // the moved description afterwards, or 0 when nothing moved (the first row up, the last row down).
    int moveUp(int row);
    int moveDown(int row);

    // The question before a delete of rows top..bottom: one row names its text, several their count.
    // key "4"/"3" with its default text, then the literal tail.
    struct Question {
        QString key;
        QString defaultText;
        QString tail;
    };
    Question deleteQuestion(int top, int bottom) const;

  private:
    int32_t positionOf(int row);
    void exchange(int a, int b);

    orvex::dbDatabase& db_;
    std::vector<Row> rows_;
};
