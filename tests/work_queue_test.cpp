/*
 * Tests a queue that hands out the indices below its count through claim, which returns -1 once
 * the items run out or halt has been called. One test has four threads claim from the same queue;
 * the others use a single thread to pin down halting, empty counts and the optional starting item.
 */
#include "scoring/work_queue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <thread>
#include <vector>

namespace vantorel {
namespace {

TEST(WorkQueue, HandsOutEveryItemOnceAcrossThreads) {
  constexpr std::int64_t kItems = 10000;
  WorkQueue queue(kItems);
  // Each thread appends to its own vector, so the queue is the only thing they share. The vectors
  // are read only after the joins.
  std::vector<std::vector<std::int64_t>> taken(4);
  {
    std::vector<std::thread> workers;
    for (auto& mine : taken)
      workers.emplace_back([&queue, &mine] {
        for (std::int64_t item = queue.claim(); item >= 0; item = queue.claim())
          mine.push_back(item);
      });
    for (std::thread& t : workers) t.join();
  }
  std::vector<std::int64_t> all;
  for (const auto& mine : taken) {
    // One worker's items come in increasing order.
    EXPECT_TRUE(std::is_sorted(mine.begin(), mine.end()));
    all.insert(all.end(), mine.begin(), mine.end());
  }
  // Once sorted, the right size together with all[i] == i rules out both lost and repeated items.
  std::sort(all.begin(), all.end());
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kItems));
  for (std::int64_t i = 0; i < kItems; ++i) EXPECT_EQ(all[static_cast<std::size_t>(i)], i);
  // Claims past the end neither hand out an item nor count beyond it.
  EXPECT_EQ(queue.claim(), -1);
  EXPECT_EQ(queue.claimed(), kItems);
}

TEST(WorkQueue, HandsOutNothingOnceHalted) {
  WorkQueue queue(5);
  EXPECT_FALSE(queue.halted());
  EXPECT_EQ(queue.claim(), 0);
  EXPECT_EQ(queue.claim(), 1);
  EXPECT_EQ(queue.claimed(), 2);
  queue.halt();
  EXPECT_TRUE(queue.halted());
  EXPECT_EQ(queue.claim(), -1);
  EXPECT_EQ(queue.claim(), -1);
  EXPECT_EQ(queue.claimed(), 2);
}

TEST(WorkQueue, AnEmptyOrNegativeCountHasNoItems) {
  for (std::int64_t count : {std::int64_t{0}, std::int64_t{-3}}) {
    WorkQueue queue(count);
    EXPECT_EQ(queue.count(), 0);
    EXPECT_EQ(queue.claim(), -1);
    EXPECT_EQ(queue.claimed(), 0);
  }
}

TEST(WorkQueue, GoesOnFromTheFirstItemGiven) {
  struct Case {
    std::int64_t count, first, firstClaimed;
  };
  // A first beyond either end is held to [0, count]: nothing before 0, no
  // item at or past count.
  for (const Case& c : {Case{5, 3, 3}, Case{5, 0, 0}, Case{5, -2, 0},
                        Case{5, 5, -1}, Case{5, 9, -1}}) {
    WorkQueue queue(c.count, c.first);
    EXPECT_EQ(queue.claim(), c.firstClaimed) << c.first;
    if (c.firstClaimed >= 0) {
      for (std::int64_t item = c.firstClaimed + 1; item < c.count; ++item)
        EXPECT_EQ(queue.claim(), item) << c.first;
    }
    EXPECT_EQ(queue.claim(), -1) << c.first;
    // This is a position, not a tally of items handed out: starting at 3 of 5, two claims bring it
    // to 5, and starting at 9 it is 5 with none handed out.
    EXPECT_EQ(queue.claimed(), c.count) << c.first;
  }
}

}  // namespace
}  // namespace vantorel
