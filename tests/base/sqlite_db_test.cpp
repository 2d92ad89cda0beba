#include "base/sqlite_db.h"
