// The index part of the integrity check: does every index of every table hold exactly the table's rows?
//
// It reads a file image whose committed root already passed dbCheckIntegrity (storage/integrity.h) and walks,
// on the committed root, the Metatable's table records, each table's row chain (bounded by its row count) and
// each index a field of the table names: for a T-tree the in-order walk of its nodes, for a hash index every
// bucket's chain. The rows an index holds must be the table's live rows, each once; in a T-tree each row's key
// must not be less than the key before it (for the field types whose order the engine defines by itself:
// booleans, integers, reals, references, texts and wide texts); in a hash index each item must lie in the
// bucket of the hash it stores, and that hash must be the hash of its row's key. R-tree indexes are not
// compared. Every mismatch is a problem naming the table, the index (its field) and the row.
//
// Pure function of the bytes; safe from any thread. The check never reads outside the image and ends on any
// damage (loops, out-of-range handles) with a problem.
#pragma once

#include <cstddef>

#include "storage/integrity.h"

namespace orvex {

// Appends what it finds to report.problems and counts the indexes it compared in report.indexes.
void dbCheckIndexes(const char* image, size_t size, dbIntegrityReport& report);

}  // namespace orvex
