// The application-facing API of the orvex object database engine: include only this header.
#pragma once

#include "array.h"
#include "database.h"
#include "describe.h"
#include "descriptor.h"
#include "exception.h"
#include "file.h"
#include "layout.h"
#include "query.h"
#include "query_element.h"
#include "query_scanner.h"
#include "query_token.h"
#include "reference.h"
#include "symbol_table.h"
#include "trace.h"
