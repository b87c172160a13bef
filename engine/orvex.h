// The application-facing API of the orvex object database engine: include only this header.
#pragma once

#include "exception.h"
#include "trace.h"
#include "file.h"
#include "layout.h"
#include "crash_point.h"
#include "database.h"
#include "integrity.h"
