// An open SQLite database and its prepared statements (see c_handle.h).
// sqlite3_close_v2 lets a database go even while a statement still lives,
// so the order in which owners end never leaks the file.
#pragma once

#include <sqlite3.h>

#include "platform/c_handle.h"

namespace vlm {

using SqlitePtr = CHandle<sqlite3, sqlite3_close_v2>;
using SqliteStatementPtr = CHandle<sqlite3_stmt, sqlite3_finalize>;

}  // namespace vlm
