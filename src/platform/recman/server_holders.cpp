// Who holds a data file on the server (server_holders.h).
#include "platform/recman/server_holders.h"

#include <cstdint>

#include "platform/recman/pg_session.h"

namespace recman {

std::string openLockCondition(const std::string& id) {
    // pg_advisory_lock(int4 a, int4 b) shows as classid a, objid b, objsubid 2;
    // the open lock of file id is (lockTag, id) (pg_session.h).
    return "l.locktype = 'advisory' AND l.classid = " + std::to_string(static_cast<uint32_t>(lockTag)) +
           "::oid AND l.objid = (" + id + ")::oid AND l.objsubid = 2";
}

std::string fileHoldersSql() {
    // A session on the server's own Unix socket has no address: client_port
    // -1 tells it apart from one whose address this role may not see.
    return "SELECT coalesce(a.application_name, ''),"
           " coalesce(host(a.client_addr), CASE WHEN a.client_port = -1 THEN 'localhost' ELSE '' END)"
           " FROM zel_files f JOIN pg_locks l ON " +
           openLockCondition("f.id") +
           " JOIN pg_stat_activity a ON a.pid = l.pid"
           " WHERE f.name = $1 AND l.granted AND l.pid <> pg_backend_pid()"
           " AND l.database = (SELECT oid FROM pg_database WHERE datname = current_database())"
           " ORDER BY a.backend_start, a.pid";
}

std::vector<FileHolder> fileHoldersFrom(const PGresult* answer) {
    std::vector<FileHolder> holders;
    if (answer == nullptr || PQresultStatus(answer) != PGRES_TUPLES_OK || PQnfields(answer) != 2) return holders;
    for (int i = 0; i < PQntuples(answer); ++i)
        holders.push_back({PQgetvalue(answer, i, 0), PQgetvalue(answer, i, 1)});
    return holders;
}

}  // namespace recman
