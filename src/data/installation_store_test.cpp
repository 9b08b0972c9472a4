// The installation's Vesk.ini names the server of its data files; ZELDB comes
// first, and without either the files lie on disk.
#include "data/installation_store.h"

#include <gtest/gtest.h>

#include "data/data_build.h"
#include "data/data_test_fixture.h"
#include "platform/recman/btrcall.h"
#include "session/session_settings.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

// ZELDB is unset here, so only Vesk.ini can send a file to a server.
TEST(InstallationStore, VeskIniNamesTheServerAndZeldbComesFirst) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    testsupport::TempDir root;
    testsupport::ScopedEnv env;
    env.set("ZELDB", nullptr);
    sessionSettings = SessionSettings{};
    sessionSettings.rootDir = root.path();
    const std::string spec = encodeSpecification(datatest::smallSpec());

    // With no Vesk.ini yet, the file is created on disk under the root folder.
    EXPECT_EQ(createDataFile(root / "A.dat", spec), 0);
    EXPECT_TRUE(testsupport::fileExists(root / "A.dat"));

    // Section and key are written in other case, with spaces round '=', and are still found: B.dat
    // goes into the server's zel_files table, not to disk.
    testsupport::writeFile(root / "Vesk.ini", "[Usuari]\r\nIdioma=CAT\r\n[DADES]\r\nservidor = " + database + "\r\n");
    EXPECT_EQ(createDataFile(root / "B.dat", spec), 0);
    EXPECT_FALSE(testsupport::fileExists(root / "B.dat"));
    EXPECT_EQ(testsupport::runSql(database, "SELECT count(*) FROM zel_files"), "1");

    // An unreachable ZELDB wins over Vesk.ini, so the create fails instead of using the named
    // server.
    env.set("ZELDB", "host=/nonexistent/zel dbname=none connect_timeout=1");
    EXPECT_EQ(createDataFile(root / "C.dat", spec), recman::statusIoError);

    env.set("ZELDB", nullptr);
    // A [Dades] section without Servidor sends files back to disk.
    testsupport::writeFile(root / "Vesk.ini", "[Dades]\r\n");
    EXPECT_EQ(createDataFile(root / "D.dat", spec), 0);
    EXPECT_TRUE(testsupport::fileExists(root / "D.dat"));

    // Clears the settings and chooses again with an empty root, so later tests inherit no server.
    sessionSettings = SessionSettings{};
    chooseInstallationStore({});
}
