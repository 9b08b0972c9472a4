// Which store serves the process: a store handed over, a forced connection,
// ZELDB, the installation's server, the embedded store, in that order. A
// server that cannot be reached (a socket folder that does not exist) shows
// which one was chosen: its opens fail with 2.
#include <gtest/gtest.h>

#include "platform/recman/btrcall.h"
#include "platform/recman/recman_test_support.h"
#include "platform/recman/store.h"
#include "tests/support/pg_cluster.h"
#include "tests/support/test_support.h"

using namespace recman;
using namespace recmantest;

namespace {

const std::string specification = makeSpecification(8, {{{1, 4, 0x0004}}});
const char* const unreachable = "host=/nonexistent/zel dbname=none connect_timeout=1";

class StoreChoice : public ::testing::Test {
protected:
    void SetUp() override {
        resetAll();
        env.set("ZELDB", nullptr);
        env.set("ZELROOT", dir.path().c_str());
    }
    void TearDown() override {
        resetAll();
        useConfiguredStore();
        setInstallationServer({});
        setRootFolder({});
    }
    // Where a new file went: "disk", "server" (the test database) or the status.
    std::string createOne(const std::string& name) {
        const int16_t s = createFile(dir / name, specification);
        if (s != 0) return std::to_string(s);
        if (testsupport::fileExists(dir / name)) return "disk";
        return "server";
    }
    testsupport::ScopedEnv env;
    testsupport::TempDir dir;
};

TEST_F(StoreChoice, EachSettingInItsOrder) {
    const std::string database = testsupport::freshDatabase();
    ASSERT_FALSE(database.empty()) << "no test PostgreSQL server";
    EXPECT_EQ(createOne("a.dat"), "disk");  // nothing set
    setInstallationServer(database);
    EXPECT_EQ(createOne("b.dat"), "server");
    env.set("ZELDB", unreachable);  // ZELDB before the installation
    EXPECT_EQ(createOne("c.dat"), std::to_string(statusIoError));
    useStore("");  // a forced connection before ZELDB: the embedded store
    EXPECT_EQ(createOne("d.dat"), "disk");
    useStore(database);
    EXPECT_EQ(createOne("e.dat"), "server");
    useStore(makeEmbeddedStore());  // a store handed over before everything
    EXPECT_EQ(createOne("f.dat"), "disk");
    Handle h;
    ASSERT_EQ(h.open(dir / "f.dat"), 0);
    ASSERT_EQ(h.insert(le32(1) + "data"), 0);
    ASSERT_EQ(h.close(), 0);
    useConfiguredStore();  // back to ZELDB
    EXPECT_EQ(createOne("g.dat"), std::to_string(statusIoError));
    env.set("ZELDB", nullptr);
    EXPECT_EQ(createOne("h.dat"), "server");
    setInstallationServer({});
    EXPECT_EQ(createOne("i.dat"), "disk");
}

// A change of setting waits until no file is open: the open ones stay where they are.
TEST_F(StoreChoice, ChangesWaitForTheOpenFilesToClose) {
    ASSERT_EQ(createOne("a.dat"), "disk");
    Handle h;
    ASSERT_EQ(h.open(dir / "a.dat"), 0);
    setInstallationServer(unreachable);
    ASSERT_EQ(h.insert(le32(1) + "data"), 0);
    Handle second;
    EXPECT_EQ(second.open(dir / "a.dat"), 0);
    ASSERT_EQ(second.close(), 0);
    ASSERT_EQ(h.close(), 0);
    EXPECT_EQ(h.open(dir / "a.dat"), statusIoError);
}

}  // namespace
