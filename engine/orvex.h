// The application-facing API of the orvex object database engine: include only this header.
//
// It brings in what application code uses: the database and the program's wrapper of it, cursors, queries,
// references, arrays, the record description, the string pools and the error codes. The query scanner and
// compiler, the index structures, the integrity check and the crash points are the engine's own; tests that
// need them include their headers by path (for example "index/ttree.h").
#pragma once

#include "api/cursor.h"
#include "api/orvex_cursor.h"
#include "api/orvex_database.h"
#include "api/string_pool.h"
#include "base/exception.h"
#include "query/query.h"
#include "records/array.h"
#include "records/describe.h"
#include "records/descriptor.h"
#include "records/rectangle.h"
#include "records/reference.h"
#include "storage/database.h"
