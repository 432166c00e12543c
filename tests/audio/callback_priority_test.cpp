// The callback thread's priority: raised where the system allows it, left as
// it is where it does not, never touched when the driver made it real-time.
#include "sound/callback_priority.h"

#include <gtest/gtest.h>
#include <pthread.h>
#include <sched.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace dulk {
namespace {

struct Policy {
  int policy = -1;
  int priority = -1;
};

Policy policyOfThisThread() {
  Policy p;
  sched_param param{};
  if (pthread_getschedparam(pthread_self(), &p.policy, &param) == 0)
    p.priority = param.sched_priority;
  return p;
}

bool systemAllowsRealTime() {
  rlimit limit{};
  return geteuid() == 0 ||
         (getrlimit(RLIMIT_RTPRIO, &limit) == 0 && limit.rlim_cur >= kCallbackPriority);
}

TEST(CallbackPriority, ARaisedThreadIsRoundRobinRealTimeAndIsLeftAloneTheSecondTime) {
  if (!systemAllowsRealTime()) GTEST_SKIP() << "no real-time priority allowed here";
  std::thread thread([] {
    EXPECT_EQ(raiseCallbackThread(), CallbackPriority::kRaised);
    const Policy p = policyOfThisThread();
    EXPECT_EQ(p.policy, SCHED_RR);
    EXPECT_EQ(p.priority, kCallbackPriority);
    EXPECT_EQ(raiseCallbackThread(), CallbackPriority::kUnchanged);
  });
  thread.join();
  // Only the calling thread.
  EXPECT_EQ(policyOfThisThread().policy, SCHED_OTHER);
}

TEST(CallbackPriority, WhereTheSystemRefusesTheThreadKeepsItsPriority) {
  // A child without the right: as root it becomes nobody, and no real-time
  // limit is left to it.
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    if (geteuid() == 0 && setresuid(65534, 65534, 65534) != 0) _exit(10);
    const rlimit none{0, 0};
    if (setrlimit(RLIMIT_RTPRIO, &none) != 0) _exit(11);
    const Policy before = policyOfThisThread();
    if (raiseCallbackThread() != CallbackPriority::kAsIs) _exit(12);
    const Policy after = policyOfThisThread();
    _exit(after.policy == before.policy && after.priority == before.priority ? 0 : 13);
  }
  int status = 0;
  ASSERT_EQ(waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no uid change, 11: no limit change, "
                                       "12: not refused, 13: the priority changed";
}

}  // namespace
}  // namespace dulk
