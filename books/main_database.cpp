/*
 * The function-local static gives every caller the same object; opening it is left to them.
 */
#include "main_database.h"

orvex::orvexDatabase& mainDatabase() {
    static orvex::orvexDatabase database(orvex::dbDatabase::dbAllAccess, 1024 * 1024, 4 * 1024 * 1024,
                                         512 * 1024, 1);
    return database;
}
