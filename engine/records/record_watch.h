// How the engine tells a thread's cursors that the record they stand on changed or went.
//
// A cursor that holds a selection links itself into its thread context's `cursors` list as a
// dbRecordWatcher. When a record is rewritten, gains or loses an inverse reference, or is removed, the
// database calls every watcher of the calling thread whose current record it is. Used by its own thread only.
#pragma once

#include "storage/layout.h"
#include "storage/thread_context.h"

namespace orvex {

class dbRecordWatcher : public dbL2List {
public:
    virtual ~dbRecordWatcher() = default;
    // The record the cursor stands on, 0 when none.
    virtual oid_t currentRecord() const = 0;
    // The current record was removed (the cursor then has none) or changed (a cursor that keeps a record
    // buffer fetches it again).
    virtual void currentRecordChanged(bool removed) = 0;
};

}  // namespace orvex
