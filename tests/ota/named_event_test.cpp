// Named events seen from another process, and what other users may do to them. Every test uses
// names of its own (never the machine-wide names of a real run) and leaves nothing behind.
#include <fcntl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <random>
#include <thread>

#include "platform/named_event.h"
#include "platform/text.h"
#include "tests/support/process.h"
#include "updater/ota/update_engine.h"

namespace kivu::ota {
namespace {

using std::chrono::milliseconds;

std::string UniqueTag() { return "test-" + std::to_string(std::random_device{}()); }
std::u16string UniqueName(const char* what) {
    return platform::Utf8ToUtf16(std::string("Test\\") + what + "-" + UniqueTag());
}
bool ObjectExists(const std::u16string& name) {
    return std::filesystem::exists("/dev/shm" + platform::NamedEventObjectName(name));
}

void AwaitWaiter(platform::NamedEvent& event) {
    for (int i = 0; i < 5000 && event.Waiters() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_GT(event.Waiters(), 0u) << "the other process never started waiting";
}

TEST(NamedEvents, WaitEventIsReleasedByAPulseAndTimesOut) {
    // wait-event in its own namespace: a real updater on this machine cannot release it.
    const std::string space = UniqueTag();
    const std::u16string name = kFinishEventName + (u"@" + platform::Utf8ToUtf16(space));
    std::unique_ptr<platform::NamedEvent> finish = platform::CreateNamedEvent(name);
    ASSERT_NE(finish, nullptr);
    const std::vector<std::string> env{"KIVU_EVENT_NAMESPACE=" + space};
    test::StartedProcess waiter(test::StagedProgram(), {"wait-event", "finish", "--timeout", "30"}, env);
    ASSERT_TRUE(waiter.started());
    AwaitWaiter(*finish);
    finish->Pulse();
    test::ProcessResult result = waiter.Wait();
    EXPECT_EQ(result.exitCode, 0) << result.err;

    test::ProcessResult timedOut =
        test::RunProcess(test::StagedProgram(), {"wait-event", "progress", "--timeout", "0.2"}, env);
    EXPECT_EQ(timedOut.exitCode, 1);
    EXPECT_EQ(test::RunProcess(test::StagedProgram(), {"wait-event", "start"}, env).exitCode, 2);
    platform::RemoveNamedEvent(kProgressEventName + (u"@" + platform::Utf8ToUtf16(space)));
    finish.reset();
    EXPECT_FALSE(ObjectExists(name));
}

TEST(NamedEvents, APulseReleasesOnlyThoseWaitingAtThatMoment) {
    std::unique_ptr<platform::NamedEvent> event = platform::CreateNamedEvent(UniqueName("pulse-semantics"));
    ASSERT_NE(event, nullptr);
    event->Pulse();  // nobody waits: the pulse is not kept
    EXPECT_FALSE(event->Wait(milliseconds(50)));
    std::atomic<int> released{0};
    std::vector<std::thread> waiters;
    for (int i = 0; i < 3; ++i) waiters.emplace_back([&] { released += event->Wait(milliseconds(5000)) ? 1 : 0; });
    for (int i = 0; i < 5000 && event->Waiters() < 3; ++i) std::this_thread::sleep_for(milliseconds(1));
    event->Pulse();
    for (auto& t : waiters) t.join();
    EXPECT_EQ(released.load(), 3);
    EXPECT_EQ(event->Waiters(), 0u);
}

TEST(NamedEvents, TheCreatorRemovesItsObjectAndAnOpenerLeavesIt) {
    const std::u16string name = UniqueName("cleanup");
    auto creator = platform::CreateNamedEvent(name);
    ASSERT_NE(creator, nullptr);
    EXPECT_TRUE(ObjectExists(name));
    platform::CreateNamedEvent(name).reset();  // an opener going does not remove it
    EXPECT_TRUE(ObjectExists(name));
    creator.reset();
    EXPECT_FALSE(ObjectExists(name));
}

TEST(NamedEvents, AnotherUserTruncatingTheObjectCannotCrashTheProcess) {
    const std::u16string name = UniqueName("truncated");
    auto event = platform::CreateNamedEvent(name);
    ASSERT_NE(event, nullptr);
    // What any local user may do to the world-writable object: take its storage away.
    const int fd = shm_open(platform::NamedEventObjectName(name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    event->Pulse();  // touched the mapping: SIGBUS without the guard
    EXPECT_FALSE(event->Wait(milliseconds(1)));
    EXPECT_EQ(event->Waiters(), 0u);
    EXPECT_TRUE(event->Lost());
    event.reset();
    platform::RemoveNamedEvent(name);
}

// A follower waiting without a time-out when another user truncates the object: no pulse can
// reach it any more, so it ends, with its own exit status, instead of waiting for ever.
TEST(NamedEvents, AFollowerOfATruncatedObjectEndsInsteadOfWaitingForEver) {
    const std::string space = "truncated-" + UniqueTag();
    const std::u16string name = u"Global\\EVENT_UPDATA_FINISH@" + platform::Utf8ToUtf16(space);
    auto event = platform::CreateNamedEvent(name);
    ASSERT_NE(event, nullptr);
    test::StartedProcess follower(test::StagedProgram(), {"wait-event", "finish"}, {"KIVU_EVENT_NAMESPACE=" + space});
    for (int i = 0; i < 20000 && event->Waiters() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));
    ASSERT_EQ(event->Waiters(), 1u);
    const int fd = shm_open(platform::NamedEventObjectName(name).c_str(), O_RDWR, 0);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, 0), 0);
    close(fd);
    const test::ProcessResult result = follower.Wait();
    EXPECT_EQ(result.exitCode, 3) << result.err;
    EXPECT_NE(result.err.find("the event was destroyed by another process"), std::string::npos) << result.err;
    event.reset();
    platform::RemoveNamedEvent(name);
}

}  // namespace
}  // namespace kivu::ota
