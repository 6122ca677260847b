#include "updater/ota/transfer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <random>
#include <sstream>
#include <thread>

#include "emulator/hid/emulated_bus.h"
#include "platform/clock.h"
#include "platform/named_event.h"
#ifndef _WIN32
#include "platform/posix/hidraw_bus.h"
#endif
#include "platform/text.h"
#include "tests/support/emulated_device.h"
#include "tests/support/log_reader.h"
#include "tests/support/scoped_slots.h"
#include "tests/support/temp_dir.h"
#include "updater/log/log.h"
#include "updater/ota/protocol.h"
#include "updater/ota/update_engine.h"

namespace kivu::ota {
namespace {

using std::chrono::milliseconds;
using Lines = std::vector<std::string>;

std::u16string UniqueName(const char* what) {
    return platform::Utf8ToUtf16(std::string("Local\\kivu-test-") + what + "-" +
                                 std::to_string(std::random_device{}()));
}

using K = emulator::OtaFault::Kind;

// The engine against one emulated mouse, with the recording pacer and the log in a folder.
class TransferTest : public ::testing::Test {
protected:
    void TearDown() override { engine_.reset(); }

    void MakeDevice(std::vector<emulator::OtaFault> faults = {}) {
        UseDevice(test::EmulatedDevice::Ota()
                      .Faults(std::move(faults))
                      .ReceivedImage((dir_.path() / "received.bin").string())
                      .Trace((dir_.path() / "trace.txt").string()));
    }
    void UseDevice(emulator::EmulatedDeviceConfig device) {
        bus_ = std::make_unique<emulator::EmulatedBus>(std::vector{std::move(device)});
        hidBus_.emplace(bus_.get());
        MakeEngine();
    }
    void MakeEngine() {
        EngineOptions names{UniqueName("progress"), UniqueName("finish")};
        finishName_ = names.finishEventName;
        engine_ = std::make_unique<UpdateEngine>(names);
        engine_->set_pacer(&pacer_);
        engine_->vendorId = 0x093A;
        engine_->productId = 0x822A;
        engine_->callerTag = "-GUI-";
        engine_->upgradeTag = "-GUI-";
        engine_->onProgress = [this](std::int32_t p) { progress_.push_back(p); };
    }

    // Connects and loads an image made of `fileBytes` bytes.
    void ConnectAndLoad(std::size_t fileBytes = 68) {
        ASSERT_TRUE(engine_->Connect());
        std::string file(fileBytes, '\0');
        for (std::size_t i = 0; i < fileBytes; ++i) file[i] = static_cast<char>(i * 13 + 7);
        dir_.Write("fw.bin", file);
        ASSERT_TRUE(engine_->LoadImage(dir_.Folder() + u"fw.bin"));
        pacer_.Clear();
        progress_.clear();
        logStart_ = test::LogLines(dir_.path()).size();
    }

    Lines TransferLog() const {
        Lines all = test::LogLines(dir_.path());
        return Lines(all.begin() + static_cast<std::ptrdiff_t>(logStart_), all.end());
    }

    std::vector<long long> Pauses() const {
        std::vector<long long> out;
        for (milliseconds p : pacer_.Pauses()) out.push_back(p.count());
        return out;
    }

    test::TempDir dir_;
    test::ScopedLogTarget logTarget_{dir_.Folder()};
    platform::RecordingPacer pacer_;
    std::unique_ptr<emulator::EmulatedBus> bus_;
    std::optional<test::ScopedHidBus> hidBus_;
    std::unique_ptr<UpdateEngine> engine_;
    std::vector<std::int32_t> progress_;
    std::size_t logStart_ = 0;
    std::u16string finishName_;
};

TEST_F(TransferTest, HandshakeLinesAndSequenceCounters) {
    MakeDevice();
    ASSERT_TRUE(engine_->Connect());
    EXPECT_EQ(test::LogLines(dir_.path()),
              (Lines{"CMD_FW_WRITE(0x27)Times....:1", "CMD_FW_INIT_NEW_CHECK(0x42)Times....:1",
                     "CMD_FW_GET_INFO(0x23)Times....:1"}));
    EXPECT_EQ(engine_->session.transferSequence, 3);
    EXPECT_EQ(engine_->session.runningSequence, 3);
    EXPECT_EQ(engine_->session.geometry.objectSize, 64u);
    EXPECT_EQ(engine_->session.geometry.chunkSize, 40);
    EXPECT_EQ(engine_->session.geometry.packetsPerCheck, 4);
    EXPECT_EQ(engine_->deviceInfoText, "V0102");
    EXPECT_EQ(engine_->deviceInfoNumber, 258);
    EXPECT_EQ(Pauses(), (std::vector<long long>{100, 10, 100, 10, 100, 10, 100}));

    std::string text;
    std::uint16_t number = 0;
    ASSERT_TRUE(OpenAndIdentify(engine_->session, text, number));
    EXPECT_EQ(engine_->session.transferSequence, 6);
    EXPECT_EQ(engine_->session.runningSequence, 6);
}

TEST_F(TransferTest, ExactScheduleOfASmallTransfer) {
    MakeDevice();
    ConnectAndLoad(68);  // 100 bytes with the trailer: chunks of 40, 24 (closing the object), 40
    ASSERT_EQ(engine_->image.chunks.size(), 3u);
    ASSERT_TRUE(TransferImage(*engine_));
    EXPECT_EQ(progress_, (std::vector<std::int32_t>{0, 10, 20, 30, 30, 46, 63, 80, 85, 90, 100}));
    EXPECT_EQ(Pauses(), (std::vector<long long>{50, 100, 10, 50, 100, 10, 50, 30, 10, 50,  // size, check, object
                                                10,                                        // chunk 0
                                                50, 30,  10, 50, 30,  10, 50, 10,          // chunk 1 closes the object
                                                10,                                        // chunk 2
                                                50, 30,  10, 50, 100, 10, 50,              // check, upgrade
                                                50, 1,   1,  50}));                        // reset
    EXPECT_EQ(TransferLog(), (Lines{"CMD_FW_WRITE(0x27)Times....:1", "CMD_FW_INIT_NEW_CHECK(0x42)Times....:1",
                                    "CMD_FW_UPGRADE(0x18)Times....:1", "MCU_RESET(0x22)Times....:1"}));
    EXPECT_EQ(bus_->ota(0)->violations(), 0);
    EXPECT_EQ(bus_->ota(0)->resets(), 1);
    EXPECT_EQ(engine_->session.retryLimit, 1000);
    const std::string received = test::ReadFileBytes(dir_.path() / "received.bin");
    EXPECT_EQ(received, std::string(engine_->image.data.begin(), engine_->image.data.begin() + 100));

    // The DEVICE 1 pause goes after every content packet.
    engine_->contentPause = 40;
    pacer_.Clear();
    ASSERT_TRUE(TransferImage(*engine_));
    const std::vector<milliseconds> pauses = pacer_.Pauses();
    EXPECT_EQ(std::count(pauses.begin(), pauses.end(), milliseconds(40)), 3);
}

TEST_F(TransferTest, SequenceBytesOfATransferAfterTwoHandshakes) {
    MakeDevice();
    ConnectAndLoad();
    std::string text;
    std::uint16_t number = 0;
    ASSERT_TRUE(OpenAndIdentify(engine_->session, text, number));
    ASSERT_TRUE(TransferImage(*engine_));
    // The trace: the seventh SET is the transfer's CMD_FW_WRITE, with byte 4 = 1 and byte 7 = 6.
    std::istringstream trace(test::ReadFileBytes(dir_.path() / "trace.txt"));
    std::string line;
    int sets = 0;
    while (std::getline(trace, line)) {
        if (line.find(" SET ") == std::string::npos || ++sets < 7) continue;
        std::istringstream fields(line.substr(line.find(" SET ") + 5));
        std::vector<int> bytes;
        std::string hex;
        while (fields >> hex) bytes.push_back(std::stoi(hex, nullptr, 16));
        ASSERT_GE(bytes.size(), 10u);
        EXPECT_EQ(bytes[6], 0x27);
        EXPECT_EQ(bytes[4], 1);
        EXPECT_EQ(bytes[7], 6);
        break;
    }
    EXPECT_EQ(sets, 7);
}

struct FailureCase {
    const char* label;
    emulator::OtaFault fault;
    Lines tail;  // the last lines of the transfer's log
    std::int32_t lastPercent;
};

void PrintTo(const FailureCase& c, std::ostream* out) { *out << c.label; }

class TransferFailureTest : public TransferTest, public ::testing::WithParamInterface<FailureCase> {};

TEST_P(TransferFailureTest, EachFailingStepEndsWithItsLine) {
    const FailureCase& c = GetParam();
    MakeDevice({c.fault});
    ConnectAndLoad();
    engine_->session.retryLimit = 3;
    EXPECT_FALSE(TransferImage(*engine_));
    const Lines log = TransferLog();
    ASSERT_GE(log.size(), c.tail.size());
    EXPECT_EQ(Lines(log.end() - static_cast<std::ptrdiff_t>(c.tail.size()), log.end()), c.tail);
    EXPECT_EQ(progress_.back(), c.lastPercent);
    EXPECT_EQ(bus_->ota(0)->violations(), 0);
    if (c.fault.command == 0x22) {
        // The reset loop made ten attempts of its own and put the retry limit back.
        EXPECT_EQ(std::count_if(log.begin(), log.end(),
                                [](const std::string& l) { return l.rfind("MCU_RESET(0x22)Times", 0) == 0; }),
                  10);
        EXPECT_EQ(engine_->session.retryLimit, 1000);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Steps, TransferFailureTest,
    ::testing::Values(
        FailureCase{"size",
                    {.kind = K::kStatus, .command = 0x27, .times = 1000, .skip = 1},
                    {"CMD_FW_WRITE(0x27)Times....:2", "CMD_FW_WRITE(0x27)Times....:3", "CMD_FW_WRITE(0x27)....:Failed"},
                    0},
        FailureCase{"new_check",
                    {.kind = K::kStatus, .command = 0x42, .times = 1000, .skip = 1},
                    {"CMD_FW_INIT_NEW_CHECK(0x42)Times....:3", "CMD_FW_INIT_NEW_CHECK(0x42)....:Failed"},
                    10},
        FailureCase{"first_object",
                    {.kind = K::kStatus, .command = 0x25, .times = 1000},
                    {"CMD_FW_INIT_NEW_CHECK(0x42)Times....:1", "CMD_FW_OBJECT_CREATE(0x25)....:Failed"},
                    20},
        FailureCase{"second_object",
                    {.kind = K::kStatus, .command = 0x25, .times = 1000, .skip = 1},
                    {"CMD_FW_INIT_NEW_CHECK(0x42)Times....:1", "CMD_FW_OBJECT_CREATE(0x25)....:Failed"},
                    30},
        FailureCase{"check_in_the_loop",
                    {.kind = K::kStatus, .command = 0x41, .times = 1000},
                    {"CMD_FW_CRC_CHECK(0x41)Failed,Times....:1", "CMD_FW_CRC_CHECK(0x41)Failed,Times....:2",
                     "CMD_FW_CRC_CHECK(0x41)Failed,Times....:3", "CMD_FW_CRC_CHECK(0x41)....:Failed"},
                    30},
        FailureCase{"final_check",
                    {.kind = K::kStatus, .command = 0x41, .times = 1000, .skip = 1},
                    {"CMD_FW_CRC_CHECK(0x41)Failed,Times....:3", "CMD_FW_CRC_CHECK(0x41)....:Failed"},
                    80},
        FailureCase{"upgrade",
                    {.kind = K::kStatus, .command = 0x18, .times = 1000},
                    {"CMD_FW_UPGRADE(0x18)Times....:3", "CMD_FW_UPGRADE_(0x18)....:Failed"},
                    85},
        FailureCase{"reset_never_answered",
                    {.kind = K::kDropReply, .command = 0x22, .times = 1000},
                    {"MCU_RESET(0x22)Times....:9", "MCU_RESET(0x22)Times....:10"},
                    90}),
    [](const ::testing::TestParamInfo<FailureCase>& step) { return std::string(step.param.label); });

TEST_F(TransferTest, RetriedFaultsStillPassWithTheImageByteForByte) {
    MakeDevice({{.kind = K::kDropReply, .command = 0x42, .times = 3},
                {.kind = K::kStaleEcho, .command = 0x27, .times = 2},
                {.kind = K::kStatus, .command = 0x41, .value = 9}});
    ASSERT_TRUE(engine_->Connect());
    const Lines handshake = test::LogLines(dir_.path());
    EXPECT_EQ(std::count(handshake.begin(), handshake.end(), "CMD_FW_WRITE(0x27)Times....:3"), 1);
    EXPECT_EQ(std::count(handshake.begin(), handshake.end(), "CMD_FW_INIT_NEW_CHECK(0x42)Times....:4"), 1);
    dir_.Write("fw.bin", std::string(1000, '\x5A'));
    ASSERT_TRUE(engine_->LoadImage(dir_.Folder() + u"fw.bin"));
    ASSERT_TRUE(TransferImage(*engine_));
    EXPECT_EQ(bus_->ota(0)->violations(), 0);
    EXPECT_EQ(test::ReadFileBytes(dir_.path() / "received.bin"),
              std::string(engine_->image.data.begin(), engine_->image.data.begin() + engine_->image.length));
    EXPECT_EQ(engine_->image.length, 1032);
}

// Every fault kind at every command, once and for good: the transfer never hangs, and a PASS
// always comes with the image byte for byte.
TEST_F(TransferTest, TheFaultMatrixNeverEndsInPassWithoutTheExactImage) {
    std::vector<emulator::OtaFault> faults;
    for (K kind : {K::kDropReply, K::kStatus, K::kStaleEcho, K::kDropRequest}) {
        for (int command : {0x27, 0x42, 0x23, 0x25, 0x40, 0x41, 0x18, 0x22}) {
            for (int times : {1, 1000}) faults.push_back({.kind = kind, .command = command, .times = times});
        }
    }
    for (int packets : {0, 1, 2, 5}) faults.push_back({.kind = K::kUnplugAfterContent, .packets = packets});
    int passes = 0;
    for (const emulator::OtaFault& fault : faults) {
        SCOPED_TRACE(testing::Message() << "kind " << static_cast<int>(fault.kind) << ", command " << fault.command
                                        << ", times " << fault.times << ", packets " << fault.packets);
        MakeDevice({fault});
        engine_->session.retryLimit = 5;
        if (!engine_->Connect()) continue;
        dir_.Write("fw.bin", std::string(300, '\x3C'));
        ASSERT_TRUE(engine_->LoadImage(dir_.Folder() + u"fw.bin"));
        std::filesystem::remove(dir_.path() / "received.bin");
        if (!TransferImage(*engine_)) continue;
        ++passes;
        EXPECT_EQ(test::ReadFileBytes(dir_.path() / "received.bin"),
                  std::string(engine_->image.data.begin(), engine_->image.data.begin() + engine_->image.length));
    }
    EXPECT_GT(passes, 0);  // the faults that retries overcome still pass
}

TEST_F(TransferTest, ALostContentPacketEndsInFailNeverPass) {
    MakeDevice({{.kind = K::kDropRequest, .command = 0x40, .skip = 1}});
    ConnectAndLoad(1000);
    engine_->session.retryLimit = 5;
    EXPECT_FALSE(TransferImage(*engine_));
    EXPECT_FALSE(bus_->ota(0)->upgraded());
}

TEST_F(TransferTest, AnUnplugFailsTheExchangeAtOnceInsteadOfRetrying) {
    MakeDevice({{.kind = K::kUnplugAfterContent, .packets = 2}});
    ConnectAndLoad(1000);
    EXPECT_FALSE(TransferImage(*engine_));
    const Lines log = TransferLog();
    ASSERT_GE(log.size(), 2u);
    EXPECT_EQ(log[log.size() - 2], "The device is gone: set feature emulated:0: No such device");
    EXPECT_EQ(log.back(), "CMD_FW_CRC_CHECK(0x41)....:Failed");
    EXPECT_EQ(std::count_if(log.begin(), log.end(),
                            [](const std::string& l) { return l.find("Failed,Times") != std::string::npos; }),
              0);  // no retries of a device that is gone
    EXPECT_TRUE(bus_->ota(0)->unplugged());
}

// A bus whose every reply is shorter than the protocol's fields, as a device (or a kernel) may
// return fewer bytes than were asked for.
class ShortReplyBus final : public platform::HidBus {
public:
    explicit ShortReplyBus(platform::HidBus& inner) : inner_(inner) {}
    std::vector<platform::HidInterfaceInfo> Enumerate() override { return inner_.Enumerate(); }
    std::unique_ptr<platform::HidHandle> Open(const std::u16string& path, platform::HidAccess access,
                                              std::string* error) override {
        auto handle = inner_.Open(path, access, error);
        return handle ? std::make_unique<Short>(std::move(handle)) : nullptr;
    }

private:
    class Short final : public platform::HidHandle {
    public:
        explicit Short(std::unique_ptr<platform::HidHandle> inner) : inner_(std::move(inner)) {}
        platform::HidResult SetFeature(const std::uint8_t* report, std::size_t length) override {
            return inner_->SetFeature(report, length);
        }
        platform::HidResult GetFeature(std::uint8_t* report, std::size_t length) override {
            platform::HidResult result = inner_->GetFeature(report, length);
            result.count = std::min<std::size_t>(result.count, 10);
            return result;
        }

    private:
        std::unique_ptr<platform::HidHandle> inner_;
    };
    platform::HidBus& inner_;
};

TEST_F(TransferTest, AReplyShorterThanTheProtocolsFieldsIsNoAnswer) {
    MakeDevice();
    ShortReplyBus shortBus(*bus_);
    hidBus_.emplace(&shortBus);
    engine_->session.retryLimit = 2;
    EXPECT_FALSE(engine_->Connect());
    EXPECT_EQ(test::LogLines(dir_.path()), (Lines{"CMD_FW_WRITE(0x27)Times....:1", "CMD_FW_WRITE(0x27)Times....:2"}));
}

TEST_F(TransferTest, AReportLongerThanTheUpdaterCanHoldIsRefusedWithItsLine) {
    UseDevice(test::EmulatedDevice::Ota().FeatureLength(300));
    EXPECT_FALSE(engine_->Connect());
    EXPECT_EQ(test::LogLines(dir_.path()), (Lines{"Feature report length 300 cannot carry the OTA protocol"}));
}

#ifndef _WIN32  // the hidraw bus is Linux's
TEST_F(TransferTest, ANodeThatCannotBeWrittenFailsTheHandshakeAtOnceAndSaysWhatToDo) {
    // A hidraw node that opens only without access rights: here a folder where the node should
    // be, which even root cannot open for writing (a real node without the udev rule does the
    // same to a normal user).
    namespace fs = std::filesystem;
    const fs::path device = dir_.path() / "sys" / "devices" / "0003:093A:822A.0001";
    fs::create_directories(device);
    std::ofstream(device / "uevent") << "HID_ID=0003:0000093A:0000822A\nHID_NAME=Kivu Mouse\n";
    const std::vector<std::uint8_t> descriptor = emulator::DefaultReportDescriptor(65);
    std::ofstream(device / "report_descriptor", std::ios::binary) << std::string(descriptor.begin(), descriptor.end());
    fs::create_directories(dir_.path() / "class" / "hidraw0");
    fs::create_directory_symlink(device, dir_.path() / "class" / "hidraw0" / "device");
    fs::create_directories(dir_.path() / "dev" / "hidraw0");
    auto hidraw = platform::MakeHidrawBus((dir_.path() / "class").string(), (dir_.path() / "dev").string());
    hidBus_.emplace(hidraw.get());
    MakeEngine();
    EXPECT_FALSE(engine_->Connect());
    const std::string node = (dir_.path() / "dev" / "hidraw0").string();
    EXPECT_EQ(test::LogLines(dir_.path()),
              (Lines{"Cannot open " + node + " for reading and writing: open " + node + ": Is a directory",
                     "The device cannot be updated without write access to its HID node: install the udev rule "
                     "(kivu-updata udev-rule) or run as a user who may write to the node"}));
}
#endif

TEST_F(TransferTest, AReportTooShortForTheProtocolIsRefused) {
    UseDevice(test::EmulatedDevice::Ota().FeatureLength(16));
    EXPECT_FALSE(engine_->Connect());
    EXPECT_EQ(test::LogLines(dir_.path()), (Lines{"Feature report length 16 cannot carry the OTA protocol"}));
}

TEST_F(TransferTest, WorkersReportToTheChannelsAndPulseFinishOnce) {
    MakeDevice({{.kind = K::kStatus, .command = 0x18, .times = 1000}});
    MemoryProgressChannel progress;
    MemoryResultChannel result;
    engine_->progressControl = &progress;
    engine_->resultControl = &result;
    ConnectAndLoad();
    engine_->session.retryLimit = 2;

    std::unique_ptr<platform::NamedEvent> finish = platform::CreateNamedEvent(finishName_);
    ASSERT_NE(finish, nullptr);
    std::atomic<int> released{0};
    std::thread waiter([&] {
        while (released < 2 && finish->Wait(milliseconds(5000))) ++released;
    });
    for (int i = 0; i < 3000 && finish->Waiters() == 0; ++i) std::this_thread::sleep_for(milliseconds(1));

    result.SetText(u"");
    ASSERT_TRUE(engine_->StartWorkers());
    engine_->JoinOtaWorker();
    EXPECT_EQ(result.Text(), u"FAIL");
    // A pulse releases only those waiting at that moment: the waiter is back at its wait before
    // the second run can pulse (a slow machine once let the second pulse pass it by).
    for (int i = 0; i < 5000 && (released < 1 || finish->Waiters() == 0); ++i) {
        std::this_thread::sleep_for(milliseconds(1));
    }

    // A second start after FAIL ends the waiting relay and runs again; the upgrade passes now.
    engine_->session.retryLimit = 1000;
    result.SetText(u"");
    ASSERT_TRUE(engine_->StartWorkers());
    engine_->JoinOtaWorker();
    EXPECT_EQ(result.Text(), u"PASS");
    for (int i = 0; i < 3000 && progress.Position() != 100; ++i) std::this_thread::sleep_for(milliseconds(1));
    EXPECT_EQ(progress.Position(), 100);
    engine_->StopWorkers();
    waiter.join();
    EXPECT_EQ(released.load(), 2);
}

TEST_F(TransferTest, StoppingTheWorkersAfterAFailEndsTheWaitingRelayEveryTime) {
    // After a FAIL the relay waits for a percentage that never comes, and only the stop ends
    // it. A stop that raced the relay's wake-up once left that wait for ever under Wine, now and
    // then: many stops give the race its chances.
    MakeDevice({{.kind = K::kStatus, .command = 0x25, .times = 1'000'000}});
    MemoryProgressChannel progress;
    MemoryResultChannel result;
    engine_->progressControl = &progress;
    engine_->resultControl = &result;
    ConnectAndLoad();
    engine_->session.retryLimit = 1;
    for (int run = 0; run < 300; ++run) {
        result.SetText(u"");
        ASSERT_TRUE(engine_->StartWorkers());
        engine_->JoinOtaWorker();
        ASSERT_EQ(result.Text(), u"FAIL") << "run " << run;
        engine_->StopWorkers();
    }
    EXPECT_EQ(progress.Position(), 20);  // the last percentage before the object could not be made
}

}  // namespace
}  // namespace kivu::ota

namespace kivu::ota {
namespace {

// What the device saw and what the procedure asked for, in the order it happened.
struct Moment {
    using Time = std::chrono::steady_clock::time_point;
    Time at;                              // the device receives the report, or the pause begins
    Time done;                            // the call or the pause returned
    std::chrono::milliseconds pause{-1};  // -1: a report went to or came from the device
    std::optional<Time> deadline;         // what the pause was asked to last until
};

class Timeline {
public:
    std::size_t Begin(std::chrono::milliseconds pause, std::optional<Moment::Time> deadline = std::nullopt) {
        std::lock_guard lock(mutex_);
        moments_.push_back({std::chrono::steady_clock::now(), {}, pause, deadline});
        return moments_.size() - 1;
    }
    void End(std::size_t index) {
        std::lock_guard lock(mutex_);
        moments_[index].done = std::chrono::steady_clock::now();
    }
    std::vector<Moment> moments() const {
        std::lock_guard lock(mutex_);
        return moments_;
    }

private:
    mutable std::mutex mutex_;
    std::vector<Moment> moments_;
};

// The emulated bus, with each report stamped as the device receives it.
class TimedBus final : public platform::HidBus {
public:
    TimedBus(platform::HidBus& inner, Timeline& timeline) : inner_(inner), timeline_(timeline) {}
    std::vector<platform::HidInterfaceInfo> Enumerate() override { return inner_.Enumerate(); }
    std::unique_ptr<platform::HidHandle> Open(const std::u16string& path, platform::HidAccess access,
                                              std::string* error) override {
        class Handle final : public platform::HidHandle {
        public:
            Handle(std::unique_ptr<platform::HidHandle> inner, Timeline& timeline)
                : inner_(std::move(inner)), timeline_(timeline) {}
            platform::HidResult SetFeature(const std::uint8_t* report, std::size_t length) override {
                const std::size_t moment = timeline_.Begin(std::chrono::milliseconds(-1));
                const platform::HidResult result = inner_->SetFeature(report, length);
                timeline_.End(moment);
                return result;
            }
            platform::HidResult GetFeature(std::uint8_t* report, std::size_t length) override {
                const std::size_t moment = timeline_.Begin(std::chrono::milliseconds(-1));
                const platform::HidResult result = inner_->GetFeature(report, length);
                timeline_.End(moment);
                return result;
            }

        private:
            std::unique_ptr<platform::HidHandle> inner_;
            Timeline& timeline_;
        };
        std::unique_ptr<platform::HidHandle> handle = inner_.Open(path, access, error);
        if (!handle) return nullptr;
        return std::make_unique<Handle>(std::move(handle), timeline_);
    }
    bool ReportsNeedReadWrite() const override { return inner_.ReportsNeedReadWrite(); }

private:
    platform::HidBus& inner_;
    Timeline& timeline_;
};

// Sleeps as the program does, and notes each pause asked for.
class TimedPacer final : public platform::Pacer {
public:
    explicit TimedPacer(Timeline& timeline) : timeline_(timeline) {}
    void Pause(std::chrono::milliseconds duration) override {
        const std::size_t moment = timeline_.Begin(duration);
        platform::SleepFor(duration);
        timeline_.End(moment);
    }
    void PauseUntil(platform::Deadline deadline, std::chrono::milliseconds duration) override {
        const std::size_t moment = timeline_.Begin(duration, deadline);
        platform::SleepUntil(deadline);
        timeline_.End(moment);
    }

private:
    Timeline& timeline_;
};

// Each pause counts from the last report rather than from its own start, so that the work
// between reports is absorbed; still, no interval between two reports may be shorter than the
// pauses asked for between them. The pauses count from the updater's own stamp of a report (a
// deadline less its pause), which must lie between the end of what came before and the moment
// the device saw the report: earlier would shorten the interval, later would waste time. Real
// sleeps, a small image; no allowance for a busy machine is needed, since preemption only
// lengthens intervals.
TEST(TransferPacing, NoIntervalBetweenReportsIsShorterThanThePausesBetweenThem) {
    test::TempDir dir;
    Timeline timeline;
    emulator::EmulatedBus emulated({emulator::EmulatedDeviceConfig(test::EmulatedDevice::Ota(64, 40, 2))});
    TimedBus bus(emulated, timeline);
    test::ScopedHidBus installed(&bus);
    LogTarget = {dir.Folder(), u"Log"};
    UpdateEngine engine({UniqueName("progress"), UniqueName("finish")});
    TimedPacer pacer(timeline);
    engine.set_pacer(&pacer);
    engine.vendorId = test::kMouseVid;
    engine.productId = test::kMousePid;
    engine.upgradeTag = "-GUI-";
    dir.Write("fw.bin", std::string(150, '\x5A'));
    ASSERT_TRUE(engine.Connect());
    ASSERT_TRUE(engine.LoadImage(dir.Folder() + u"fw.bin"));
    engine.contentPause = 10;
    ASSERT_TRUE(TransferImage(engine));
    LogTarget = {};

    const std::vector<Moment> moments = timeline.moments();
    int intervals = 0;
    for (std::size_t i = 1; i < moments.size(); ++i) {
        const Moment& report = moments[i];
        if (report.pause.count() >= 0) continue;
        std::size_t next = i + 1;
        std::chrono::milliseconds asked{0};
        for (; next < moments.size() && moments[next].pause.count() >= 0; ++next) asked += moments[next].pause;
        if (next == moments.size() || asked.count() == 0) continue;
        const Moment& firstPause = moments[i + 1];
        Moment::Time origin = report.done;  // a plain pause starts when the call has returned
        if (firstPause.deadline) {
            origin = *firstPause.deadline - firstPause.pause;
            EXPECT_GE(origin, moments[i - 1].done) << "interval " << intervals;
            EXPECT_LE(origin, report.at) << "interval " << intervals;
        }
        EXPECT_GE(moments[next].at, origin + asked) << "interval " << intervals;
        ++intervals;
    }
    EXPECT_GT(intervals, 30);
}

}  // namespace
}  // namespace kivu::ota
