// The registry update of one heartbeat, at chosen times.
#include <gtest/gtest.h>

#include <boost/thread/mutex.hpp>
#include <chrono>
#include <set>
#include <vector>

#include "os_indep/coord/ZKMetaImpl.h"

namespace {

using Clock = ZKMetaImpl::Clock;
using std::chrono::milliseconds;

// The mumble port 40000 + pid lets a test tell process 7's first description (port 40007) from a
// changed one.
zelmark::ProcessDescription Process(uint32_t pid) {
  zelmark::ProcessDescription description;
  description.set_process_id(pid);
  description.set_process_name("process " + std::to_string(pid));
  description.set_mumble_port(40000 + pid);
  return description;
}

class ZKMetaImplTest : public ::testing::Test {
 protected:
  // Setup gets pointers to the fixture's anchor, registry, deadlines and lock, so tests read the
  // registry and deadlines directly after each ApplyHeartbeat.
  void SetUp() override {
    anchor = Process(1);
    service.Setup(&anchor, &registry, &deadlines, &lock);
  }
  // This returns the process IDs that are the registry map's keys.
  std::set<uint32_t> Listed() const {
    std::set<uint32_t> pids;
    for (const auto& entry : registry.process_descriptions()) {
      pids.insert(entry.first);
    }
    return pids;
  }

  zelmark::ProcessDescription anchor;
  zelmark::ProcessDescriptions registry;
  ZKMetaImpl::DeadlineTable deadlines;
  boost::timed_mutex lock;
  ZKMetaImpl service;
  // Tests pass times derived from start, so results do not depend on when the test runs.
  Clock::time_point start = Clock::now();
};

TEST_F(ZKMetaImplTest, FirstHeartbeatListsTheAnchorAndTheCaller) {
  service.ApplyHeartbeat(Process(7), start);
  EXPECT_EQ((std::set<uint32_t>{1, 7}), Listed());
  EXPECT_EQ(40007u, registry.process_descriptions().at(7).mumble_port());
  // The caller and the anchor both get the deadline start + EXPIRY.
  EXPECT_EQ(start + ZKMetaImpl::EXPIRY, deadlines.at(7));
  EXPECT_EQ(start + ZKMetaImpl::EXPIRY, deadlines.at(1));
}

// Process 7 beats at 0 ms; process 8 beats at each time of the table and
// sees 7 listed or not: it expires 4 s after its last heartbeat.
TEST_F(ZKMetaImplTest, AProcessExpiresFourSecondsAfterItsLastHeartbeat) {
  struct Case {
    int atMs;
    bool sevenListed;
  };
  // The case at 4000 ms is still listed and the one at 4001 ms is not, so a process remains listed
  // at exactly its deadline.
  const std::vector<Case> cases{{1000, true}, {3999, true}, {4000, true}, {4001, false}};
  for (const Case& c : cases) {
    // Both tables are cleared so that process 8 from the previous case cannot affect this one.
    registry.Clear();
    deadlines.clear();
    service.ApplyHeartbeat(Process(7), start);
    service.ApplyHeartbeat(Process(8), start + milliseconds(c.atMs));
    EXPECT_EQ(c.sevenListed, Listed().count(7) == 1) << c.atMs << " ms";
    EXPECT_EQ(c.sevenListed, deadlines.count(7) == 1) << c.atMs << " ms";
    EXPECT_EQ(1u, Listed().count(8));
  }
}

TEST_F(ZKMetaImplTest, AReturningProcessIsListedAgainAndKeepsItsFirstDescription) {
  service.ApplyHeartbeat(Process(7), start);
  zelmark::ProcessDescription changed = Process(7);
  changed.set_mumble_port(1);
  // This heartbeat at 2000 ms brings port 1, yet the stored port stays 40007. Process 7's deadline
  // becomes 6000 ms, so the heartbeat at 9000 ms drops it.
  service.ApplyHeartbeat(changed, start + milliseconds(2000));
  EXPECT_EQ(40007u, registry.process_descriptions().at(7).mumble_port());
  service.ApplyHeartbeat(Process(8), start + milliseconds(9000));
  EXPECT_EQ((std::set<uint32_t>{1, 8}), Listed());
  // Coming back after expiry adds process 7 anew, this time with the changed description, port 1.
  service.ApplyHeartbeat(changed, start + milliseconds(9500));
  EXPECT_EQ((std::set<uint32_t>{1, 7, 8}), Listed());
  EXPECT_EQ(1u, registry.process_descriptions().at(7).mumble_port());
}

}  // namespace
