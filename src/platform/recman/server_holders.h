// Who holds a data file on the server: the sessions that hold its open lock,
// as pg_locks and pg_stat_activity show them to any role. A program's name is
// the application_name it gave (the programs give theirs: "RPTREBUT jordi",
// "zelutil load"); its client address shows to sessions of the same role, or
// of a role granted pg_read_all_stats.
#pragma once

#include <libpq-fe.h>

#include <string>
#include <vector>

#include "platform/recman/store.h"

namespace recman {

// The condition on pg_locks (as l) that picks the open lock of the file whose
// id is the SQL expression id: the one place that knows how an open lock's
// advisory key is made from a file id, which must follow the key the store
// takes it with.
std::string openLockCondition(const std::string& id);

// The statement that lists the other sessions holding the open lock of the
// file named $1 (its name in the catalogue), oldest first: program and place,
// as text.
std::string fileHoldersSql();

// The holders in an answer to fileHoldersSql (text results); none for a
// failed answer or a null one.
std::vector<FileHolder> fileHoldersFrom(const PGresult* answer);

}  // namespace recman
