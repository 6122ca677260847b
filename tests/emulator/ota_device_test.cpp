/*
 * Drives the emulated OTA device, the scenario and recording buses and the emulated programmer
 * through the same calls a host would make. Host builds requests byte by byte with its own
 * transfer and running counters and seals them with a one-byte checksum. It advances both counters
 * only when a reply has status 0 and echoes byte 4, so a test can skip, repeat or corrupt a single
 * step on purpose. The helper functions chain requests into handshake, object, content, check,
 * upgrade and reset; later tests reuse that chain or break it at one point and count the device's
 * violations. The scenario and recording tests write JSON into temporary folders, load it with
 * FromScenarioFile, and check the refusal text, the played-back bytes, or that files outside the
 * folder still hold their old content.
 */
#include "emulator/hid/ota_device.h"

#include <gtest/gtest-spi.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <numeric>
#include <thread>

#include "emulator/hid/emulated_bus.h"
#include "emulator/hid/recording_bus.h"
#include "emulator/hid/scenario_paths.h"
#include "tests/support/process.h"
#include "tests/support/temp_dir.h"

namespace kivu::emulator {
namespace {

// Size of every request and reply buffer here; a 40-byte chunk copied from byte 9 ends at byte 48,
// well inside it.
constexpr std::size_t kLength = 64;

// Builds requests as the protocol lays them out, independently of the updater's code.
class Host {
public:
    // Holds a reference, so the device must outlive the Host; only Exchange touches the device.
    explicit Host(OtaDevice& device) : device_(device) {}

    // Layout: report id 3 at byte 0, checksum at 1, fixed bytes 0x65 and 0x3A at 2 and 3, counter
    // at 4, command at 6, byte 7 from a counter, then b8, b9 and params from byte 10, so at most
    // 54 params fit; byte 5 and everything after the params stay zero.
    std::vector<std::uint8_t> Build(std::uint8_t command, std::uint8_t b8, std::uint8_t b9,
                                    std::vector<std::uint8_t> params = {}, bool createObject = false) {
        std::vector<std::uint8_t> r(kLength, 0);
        r[0] = 3;
        r[2] = 0x65;
        r[3] = 0x3A;
        // Only the counter's low byte is sent, so a transfer of 256 would appear as 0.
        r[4] = static_cast<std::uint8_t>(transfer);
        r[6] = command;
        // Object creation carries transfer in byte 7 instead of running; after RunGoodTransfer
        // sets transfer to 1 while running is at 3, the two values differ.
        r[7] = static_cast<std::uint8_t>(createObject ? transfer : running);
        r[8] = b8;
        r[9] = b9;
        std::copy(params.begin(), params.end(), r.begin() + 10);
        // Sealing last makes the checksum cover the params just copied.
        Seal(r);
        return r;
    }
    // The checksum is the low 8 bits of the sum of bytes 2 to the end; bytes 0 and 1 are outside
    // it, so changing the report id needs no reseal. With only 0x65 and 0x3A nonzero from byte 2
    // on, the sum is 0x9F.
    static void Seal(std::vector<std::uint8_t>& r) {
        r[1] = 0;
        // Summing as unsigned and narrowing keeps the low byte only: a sum of 300 seals as 44.
        r[1] = static_cast<std::uint8_t>(std::accumulate(r.begin() + 2, r.end(), 0u));
    }
    // Sends and reads back; returns the reply's status, or -1 when no reply could be read.
    int Exchange(const std::vector<std::uint8_t>& request, std::vector<std::uint8_t>* replyOut = nullptr) {
        // A failed write is recorded as a test failure, but the read is still attempted.
        EXPECT_TRUE(device_.SetFeature(request.data(), request.size()));
        std::vector<std::uint8_t> reply(kLength, 0);
        reply[0] = 3;
        // Report id 3 is put in byte 0 because the device checks the id of a read. A dropped reply
        // returns -1 before any counter moves, so resending the same request reuses its numbers.
        if (!device_.GetFeature(reply.data(), reply.size())) return -1;
        if (replyOut != nullptr) *replyOut = reply;
        // In a reply, 0x65 sits at byte 1 and the status at byte 2, one position earlier than the
        // request's fixed bytes.
        EXPECT_EQ(reply[1], 0x65);
        // A refusal or a stale echo of byte 4 leaves both counters as they were, so the next Build
        // repeats the same numbers.
        if (reply[2] == 0 && reply[4] == request[4]) Advance();
        return reply[2];
    }
    // Also called directly after content packets, for which no reply is read.
    void Advance() {
        ++transfer;
        ++running;
    }
    // Little-endian: 100 gives {100, 0, 0, 0} and 258 gives {2, 1, 0, 0}.
    static std::vector<std::uint8_t> Le32(std::uint32_t v) {
        return {static_cast<std::uint8_t>(v), static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v >> 16),
                static_cast<std::uint8_t>(v >> 24)};
    }

    // Goes into byte 4 of every request, and into byte 7 of object creations.
    int transfer = 0;
    // Goes into byte 7 of every request that is not an object creation; one bad-request case moves
    // it alone to make byte 7 disagree.
    int running = 0;

private:
    OtaDevice& device_;
};

// Command 0x40 with the chunk length in byte 8. The chunk is then copied from byte 9, over b9 and
// the param area, and resealed because that copy comes after Build's own seal.
std::vector<std::uint8_t> Content(Host& host, const std::vector<std::uint8_t>& chunk) {
    std::vector<std::uint8_t> r = host.Build(0x40, static_cast<std::uint8_t>(chunk.size()), 0);
    std::copy(chunk.begin(), chunk.end(), r.begin() + 9);
    Host::Seal(r);
    return r;
}

// Small enough that a 100-byte image spans two 64-byte objects sent in chunks of at most 40 bytes;
// command 0x42 reports all three values back.
OtaConfig SmallDevice() {
    OtaConfig config;
    config.objectSize = 64;
    config.chunkSize = 40;
    config.packetsPerCheck = 4;
    return config;
}

// The handshake and a transfer of a 100-byte image in chunks of 40, 24 (closing the first
// object), 36 (+4 padding).
void RunGoodTransfer(OtaDevice& device, Host& host, const std::vector<std::uint8_t>& image) {
    std::vector<std::uint8_t> reply;
    // First session, with both counters at 0 and a length of 0. The 0x42 reply carries the object
    // size in bytes 15-16, the chunk size in 19 and the third value in 21; the 0x23 reply carries
    // a five-character string at 10-14 and a 16-bit number at 15-16.
    ASSERT_EQ(host.Exchange(host.Build(0x27, 0x06, 0x27, Host::Le32(0))), 0);
    ASSERT_EQ(host.Exchange(host.Build(0x42, 0x02, 0x42), &reply), 0);
    EXPECT_EQ(reply[15] | reply[16] << 8, 64);
    EXPECT_EQ(reply[19], 40);
    EXPECT_EQ(reply[21], 4);
    ASSERT_EQ(host.Exchange(host.Build(0x23, 0x02, 0x23), &reply), 0);
    EXPECT_EQ(std::string(reply.begin() + 10, reply.begin() + 15), "V0102");
    EXPECT_EQ(reply[15] | reply[16] << 8, 258);

    // A new transfer restarts byte 4 at 1, while running keeps counting from the three handshake
    // exchanges.
    host.transfer = 1;
    ASSERT_EQ(host.Exchange(host.Build(0x27, 0x06, 0x27, Host::Le32(100))), 0);
    ASSERT_EQ(host.Exchange(host.Build(0x42, 0x02, 0x42)), 0);
    // Opens the first object with offset 0 and size 64, each as a little-endian 32-bit value.
    ASSERT_EQ(host.Exchange(host.Build(0x25, 0x09, 0x25, {0, 0, 0, 0, 64, 0, 0, 0}, true)), 0);
    // One 16-bit running sum over every byte sent, padding included. It is never reset between
    // objects, so the second check and the upgrade both carry the total.
    std::uint16_t sum = 0;
    std::size_t offset = 0;
    // 40 + 24 fills the first object exactly at 64; the last 40 holds the remaining 36 image bytes
    // and 4 zeros, so offset ends at 104, not 100.
    for (std::size_t length : {40u, 24u, 40u}) {
        std::vector<std::uint8_t> chunk(length, 0);
        // Copies only while inside the image, leaving the tail of the last chunk zero.
        for (std::size_t k = 0; k < length && offset + k < image.size(); ++k) chunk[k] = image[offset + k];
        for (std::uint8_t b : chunk) sum = static_cast<std::uint16_t>(sum + b);
        std::vector<std::uint8_t> content = Content(host, chunk);
        ASSERT_TRUE(device.SetFeature(content.data(), content.size()));
        // No reply is read for content, so the counters are stepped here to stay in line with the
        // device.
        host.Advance();
        offset += length;
        // At 64 the first object is full: its check is sent, then the second object is opened at
        // offset 64.
        if (offset == 64) {
            ASSERT_EQ(host.Exchange(host.Build(0x41, 0x03, 0x41,
                                               {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)})),
                      0);
            ASSERT_EQ(host.Exchange(host.Build(0x25, 0x09, 0x25, {64, 0, 0, 0, 64, 0, 0, 0}, true)), 0);
        }
    }
    // Zero padding adds nothing, so this final sum equals the byte sum of the 100-byte image.
    ASSERT_EQ(host.Exchange(
                  host.Build(0x41, 0x03, 0x41, {static_cast<std::uint8_t>(sum), static_cast<std::uint8_t>(sum >> 8)})),
              0);
    // The upgrade carries the image length 100 (not the padded 104), the 16-bit sum and the
    // five-character tag that a device configured with another tag refuses.
    std::vector<std::uint8_t> upgrade = Host::Le32(100);
    upgrade.push_back(static_cast<std::uint8_t>(sum));
    upgrade.push_back(static_cast<std::uint8_t>(sum >> 8));
    for (char c : std::string("-GUI-")) upgrade.push_back(static_cast<std::uint8_t>(c));
    ASSERT_EQ(host.Exchange(host.Build(0x18, 0x0C, 0x18, upgrade)), 0);
    // Reset comes last; the restart test relies on this reply having been read when the helper
    // returns.
    ASSERT_EQ(host.Exchange(host.Build(0x22, 0x02, 0x22)), 0);
}

// A 100-byte transfer up to its first object, ready for content.
void OpenFirstObject(Host& host) {
    // Same as the second session of RunGoodTransfer without the handshake, so transfer is 1 while
    // running starts from 0.
    host.transfer = 1;
    ASSERT_EQ(host.Exchange(host.Build(0x27, 0x06, 0x27, Host::Le32(100))), 0);
    ASSERT_EQ(host.Exchange(host.Build(0x42, 0x02, 0x42)), 0);
    ASSERT_EQ(host.Exchange(host.Build(0x25, 0x09, 0x25, {0, 0, 0, 0, 64, 0, 0, 0}, true)), 0);
}

std::vector<std::uint8_t> Image() {
    std::vector<std::uint8_t> image(100);
    // Each byte is i*7+1 truncated: byte 0 is 1, byte 1 is 8 and byte 99 is 694 mod 256 = 182.
    for (std::size_t i = 0; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i * 7 + 1);
    return image;
}

TEST(OtaDevice, AcceptsACorrectExchangeAndKeepsTheImage) {
    test::TempDir dir;
    OtaConfig config = SmallDevice();
    config.receivedImagePath = (dir.path() / "received.bin").string();
    OtaDevice device(config, kLength);
    Host host(device);
    RunGoodTransfer(device, host, Image());
    // The message names the first logged violation, if there is one, to explain a nonzero count.
    EXPECT_EQ(device.violations(), 0) << (device.violationLog().empty() ? "" : device.violationLog()[0]);
    EXPECT_TRUE(device.upgraded());
    // One reset, from the 0x22 request that ends RunGoodTransfer.
    EXPECT_EQ(device.resets(), 1);
    const std::vector<std::uint8_t> image = Image();
    // Exactly 100 bytes are expected, so the 4 padding bytes of the last chunk are not part of the
    // kept image.
    EXPECT_EQ(test::ReadFileBytes(dir.path() / "received.bin"), std::string(image.begin(), image.end()));
}

TEST(OtaDevice, RejectsEachKindOfBadRequest) {
    struct Case {
        const char* label;
        std::function<std::vector<std::uint8_t>(Host&)> request;
    } cases[] = {
        {"wrong checksum",
         [](Host& h) {
             auto r = h.Build(0x42, 0x02, 0x42);
             // Flipped after sealing, so the checksum is off by one bit.
             r[1] ^= 1;
             return r;
         }},
        {"wrong report id",
         [](Host& h) {
             auto r = h.Build(0x42, 0x02, 0x42);
             // Byte 0 is outside the checksum, so this byte is the only thing wrong.
             r[0] = 2;
             return r;
         }},
        {"wrong byte 3",
         [](Host& h) {
             auto r = h.Build(0x42, 0x02, 0x42);
             r[3] = 0x3B;
             // Resealed so that byte 3 is the only thing wrong.
             Host::Seal(r);
             return r;
         }},
        {"wrong bytes 8 and 9", [](Host& h) { return h.Build(0x42, 0x03, 0x42); }},
        {"skipped sequence",
         [](Host& h) {
             // Both counters are one ahead of what the device expects, as if a request had been
             // lost.
             ++h.transfer;
             ++h.running;
             return h.Build(0x42, 0x02, 0x42);
         }},
        {"byte 7 off",
         [](Host& h) {
             // Only running moves, so byte 7 disagrees while byte 4 is correct.
             ++h.running;
             return h.Build(0x42, 0x02, 0x42);
         }},
        {"unknown command", [](Host& h) { return h.Build(0x55, 0x02, 0x55); }},
        {"object before a transfer",
         [](Host& h) {
             // The handshake announced a length of 0, so there is no transfer to place an object
             // in.
             return h.Build(0x25, 0x09, 0x25, {0, 0, 0, 0, 64, 0, 0, 0}, true);
         }},
        {"check before a transfer",
         [](Host& h) {
             return h.Build(0x41, 0x03, 0x41, {0, 0});
         }},
        {"reset before an upgrade", [](Host& h) { return h.Build(0x22, 0x02, 0x22); }},
        {"a byte after the parameters",
         [](Host& h) {
             // Eleven params put a 7 at byte 20, past the parameters 0x42 takes.
             return h.Build(0x42, 0x02, 0x42, {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 7});
         }},
    };
    // Each case gets a fresh device and a good handshake, so the bad request is the only thing
    // that can be counted.
    for (const Case& c : cases) {
        OtaDevice device(SmallDevice(), kLength);
        Host host(device);
        ASSERT_EQ(host.Exchange(host.Build(0x27, 0x06, 0x27, Host::Le32(0))), 0) << c.label;
        std::vector<std::uint8_t> reply;
        // Nonzero covers both a failing status and -1 from an unread reply.
        EXPECT_NE(host.Exchange(c.request(host), &reply), 0) << c.label;
        EXPECT_EQ(device.violations(), 1) << c.label;
    }
}

TEST(OtaDevice, RejectsBadTransferContent) {
    OtaDevice device(SmallDevice(), kLength);
    Host host(device);
    // Four bad steps on one device, each expected to add one violation for a total of 4; transfer
    // is set to 1 as in OpenFirstObject.
    host.transfer = 1;
    ASSERT_EQ(host.Exchange(host.Build(0x27, 0x06, 0x27, Host::Le32(100))), 0);
    ASSERT_EQ(host.Exchange(host.Build(0x42, 0x02, 0x42)), 0);
    // An object that does not start where the content stands.
    EXPECT_NE(host.Exchange(host.Build(0x25, 0x09, 0x25, {64, 0, 0, 0, 64, 0, 0, 0}, true)), 0);
    // Refused requests never advance the Host, so this retry reuses the counters of the refused
    // one.
    ASSERT_EQ(host.Exchange(host.Build(0x25, 0x09, 0x25, {0, 0, 0, 0, 64, 0, 0, 0}, true)), 0);
    // A chunk longer than the device's chunk size.
    std::vector<std::uint8_t> tooLong = Content(host, std::vector<std::uint8_t>(41, 1));
    // Content gets no reply, so this refusal shows only in the final count; the host is not
    // advanced for it.
    device.SetFeature(tooLong.data(), tooLong.size());
    // A wrong running sum.
    EXPECT_NE(host.Exchange(host.Build(0x41, 0x03, 0x41, {9, 0})), 0);
    // An upgrade with the wrong length.
    EXPECT_NE(host.Exchange(host.Build(0x18, 0x0C, 0x18, Host::Le32(99))), 0);
    EXPECT_EQ(device.violations(), 4);
    EXPECT_FALSE(device.upgraded());
}

TEST(OtaDevice, ChecksTheUpgradeTagTheContentPaddingAndTheReportIdOfARead) {
    const std::vector<std::uint8_t> image = Image();
    {
        // The configured tag is '-TEST' while RunGoodTransfer sends '-GUI-'.
        OtaConfig config = SmallDevice();
        config.upgradeTag = "-TEST";
        OtaDevice device(config, kLength);
        Host host(device);
        // The good transfer sends "-GUI-": its upgrade is refused here, which it reports as a
        // failure of its own that this test expects.
        testing::TestPartResultArray failures;
        {
            // Intercepting on this thread captures the helper's failing ASSERT on the 0x18
            // request. That ASSERT also returns from the helper, so the reset is never sent and
            // exactly one failure is captured.
            testing::ScopedFakeTestPartResultReporter quiet(
                testing::ScopedFakeTestPartResultReporter::INTERCEPT_ONLY_CURRENT_THREAD, &failures);
            RunGoodTransfer(device, host, image);
        }
        EXPECT_EQ(failures.size(), 1);
        EXPECT_FALSE(device.upgraded());
        // ASSERT guards the index into violationLog on the next line.
        ASSERT_EQ(device.violations(), 1);
        EXPECT_EQ(device.violationLog()[0], "command 0x18: upgrade tag '-GUI-', expected '-TEST'");
    }

    OtaDevice device(SmallDevice(), kLength);
    Host host(device);
    ASSERT_NO_FATAL_FAILURE(OpenFirstObject(host));
    // Ten bytes of content fill bytes 9 to 18, so byte 30 lies in the padding that must stay zero.
    std::vector<std::uint8_t> padded = Content(host, std::vector<std::uint8_t>(10, 1));
    padded[30] = 9;  // a byte past the chunk's ten
    Host::Seal(padded);
    // Content gets no reply, so the violation count is the only outcome to check.
    device.SetFeature(padded.data(), padded.size());
    EXPECT_EQ(device.violations(), 1);

    std::vector<std::uint8_t> read(kLength, 0);
    read[0] = 2;  // a read must ask for report 3
    // A refused read also counts, bringing the total to 2.
    EXPECT_FALSE(device.GetFeature(read.data(), read.size()));
    EXPECT_EQ(device.violations(), 2);
}

TEST(OtaDevice, FaultsApplyToTheFirstMatchingRequests) {
    OtaConfig config = SmallDevice();
    // As the exchanges below show: two replies to 0x42 are dropped, one 0x23 reply has status 7,
    // and one 0x27 reply echoes byte 4 plus one.
    config.faults = {{OtaFault::Kind::kDropReply, 0x42, 1, 2, 0},
                     {OtaFault::Kind::kStatus, 0x23, 7, 1, 0},
                     {OtaFault::Kind::kStaleEcho, 0x27, 1, 1, 0}};
    OtaDevice device(config, kLength);
    Host host(device);
    std::vector<std::uint8_t> write = host.Build(0x27, 0x06, 0x27, Host::Le32(0));
    std::vector<std::uint8_t> reply;
    // The stale echo makes Exchange skip Advance, so the same write can be resent with its
    // counters unchanged.
    host.Exchange(write, &reply);
    EXPECT_EQ(reply[4], static_cast<std::uint8_t>(write[4] + 1)) << "stale echo";
    EXPECT_EQ(host.Exchange(write), 0) << "the resent request is answered properly";

    std::vector<std::uint8_t> init = host.Build(0x42, 0x02, 0x42);
    // Each dropped reply returns -1 before any Advance; the identical request is answered on the
    // third try.
    EXPECT_EQ(host.Exchange(init), -1);
    EXPECT_EQ(host.Exchange(init), -1);
    EXPECT_EQ(host.Exchange(init), 0);

    std::vector<std::uint8_t> info = host.Build(0x23, 0x02, 0x23);
    // The status fault applies once, and the same request then succeeds.
    EXPECT_EQ(host.Exchange(info), 7);
    EXPECT_EQ(host.Exchange(info), 0);
    // Faults the device injects are not counted as the host's violations.
    EXPECT_EQ(device.violations(), 0);
}

// "packets": 0 unplugs before the first content packet; 1 right after it.
TEST(OtaDevice, UnplugAfterContentPackets) {
    for (int packets : {0, 1}) {
        SCOPED_TRACE(packets);
        OtaConfig config = SmallDevice();
        // Only the kind and packet count are set; the other fault fields keep their default
        // values.
        config.faults = {{.kind = OtaFault::Kind::kUnplugAfterContent, .packets = packets}};
        OtaDevice device(config, kLength);
        Host host(device);
        ASSERT_NO_FATAL_FAILURE(OpenFirstObject(host));
        std::vector<std::uint8_t> content = Content(host, std::vector<std::uint8_t>(40, 1));
        // With 0 the packet itself is refused; with 1 it is accepted and the device leaves after
        // it.
        EXPECT_EQ(device.SetFeature(content.data(), content.size()), packets == 1);
        EXPECT_TRUE(device.unplugged());
        // Only an accepted packet's 40 bytes are kept.
        EXPECT_EQ(device.received().size(), packets == 1 ? 40u : 0u);
        std::vector<std::uint8_t> check = host.Build(0x41, 0x03, 0x41, {40, 0});
        // Once unplugged, both writes and reads fail whatever the request.
        EXPECT_FALSE(device.SetFeature(check.data(), check.size()));
        EXPECT_FALSE(device.GetFeature(check.data(), check.size()));
    }
}

// After its reset the device leaves the bus, once the host has read the reset's reply, and
// comes back with the new identity and a protocol that starts afresh; or it never comes back.
TEST(OtaDevice, ARestartLeavesTheBusAndComesBackAsConfigured) {
    for (const bool back : {true, false}) {
        SCOPED_TRACE(back);
        OtaConfig config = SmallDevice();
        // Values, in order: 400, whether the device comes back, and the string and number that
        // 0x23 reports afterwards.
        config.restart = OtaRestart{400, back, "V0200", 512};
        OtaDevice device(config, kLength);
        Host host(device);
        RunGoodTransfer(device, host, Image());
        ASSERT_EQ(device.resets(), 1);
        EXPECT_FALSE(device.unplugged());  // its answer is still on its way
        std::this_thread::sleep_for(std::chrono::milliseconds(40));
        EXPECT_TRUE(device.unplugged());
        EXPECT_EQ(device.restarting(), back);
        // 40 + 450 = 490 ms, past the 400 given to OtaRestart. By then a returning device is
        // present again and one that does not return stays unplugged.
        std::this_thread::sleep_for(std::chrono::milliseconds(450));
        EXPECT_EQ(device.unplugged(), !back);
        // A device that never returns has nothing more to check.
        if (!back) continue;
        Host fresh(device);  // a new session's counters
        ASSERT_EQ(fresh.Exchange(fresh.Build(0x27, 0x06, 0x27, Host::Le32(0))), 0);
        std::vector<std::uint8_t> reply;
        ASSERT_EQ(fresh.Exchange(fresh.Build(0x23, 0x02, 0x23), &reply), 0);
        EXPECT_EQ(std::string(reply.begin() + 10, reply.begin() + 15), "V0200");
        EXPECT_EQ(reply[15] | reply[16] << 8, 512);
        // gtest evaluates the streamed message only when the check fails, which is when the log
        // has something to show.
        EXPECT_EQ(device.violations(), 0) << device.violationLog().front();
    }
}

TEST(Scenario, RefusesFaultsAndLengthsThatWouldMislead) {
    // The default descriptor's collection for report 3 at 65 bytes, written out as the file does.
    std::string descriptor;
    // Each byte becomes two hex digits and a space; a buffer of 4 holds those three characters and
    // the terminator.
    for (std::uint8_t b : DefaultReportDescriptor(65)) {
        char hex[4];
        std::snprintf(hex, sizeof hex, "%02X ", b);
        descriptor += hex;
    }
    const struct {
        std::string device;
        std::string error;  // empty: valid
    } cases[] = {
        {R"("ota": {"faults": [{"kind": "status", "value": 0}]})",
         "devices[0].ota.faults[0].value: a failing status is 1 to 255"},
        {R"("ota": {"faults": [{"kind": "drop_request", "command": 64}]})", ""},
        {R"("report_descriptor": ")" + descriptor + R"(", "feature_length": 64, "ota": {})",
         "devices[0].feature_length: 64 disagrees with the report descriptor, whose feature report 3 has 65 bytes"},
        {R"("report_descriptor": ")" + descriptor + R"(", "ota": {})", ""},
        {R"("ota": {}, "replay": [])",
         "devices[0]: a device is played back (\"replay\") or emulated (\"ota\"), not both"},
        {R"("replay": [{"t": 1}])", "devices[0].replay[0]: a step has one of \"set\", \"get\" and \"present\""},
        {R"("replay": [{"get": "03 65", "length": 65}])", "devices[0].replay[0]: 2 bytes where \"length\" says 65"},
        {R"("replay": [{"get": "03", "length": 65, "gone": "No such device"}, {"present": false}])", ""},
        {R"("collections": [{"usage_page": "0xFF00", "values": {"feature": [{"logical_min": 1e3}]}}])",
         "devices[0].collections[0].values.feature[0].logical_min: a number is expected"},
    };
    // A fresh folder for each case, so no case sees another's files.
    for (const auto& c : cases) {
        test::TempDir dir;
        // Every case shares the vid and pid; only the remaining device fields vary.
        dir.Write("s.json", R"({"devices": [{"vid": "0x093A", "pid": "0x822A", )" + c.device + "}]}");
        std::string error;
        auto bus = EmulatedBus::FromScenarioFile((dir.path() / "s.json").string(), error);
        // A bus is returned exactly when no error is expected.
        EXPECT_EQ(bus == nullptr, !c.error.empty()) << c.device;
        const std::string prefix = (dir.path() / "s.json").string() + ": ";
        // Errors start with the file path and ': ', which is stripped before comparing; min keeps
        // substr in range if an error is shorter than that prefix. A valid case compares the raw
        // error, which must be empty.
        EXPECT_EQ(c.error.empty() ? error : error.substr(std::min(error.size(), prefix.size())), c.error) << c.device;
    }
}

// What a recording keeps of a device, read back as a scenario: the same identity and
// collections, the same replies to the same requests, and a first difference that is named.
TEST(Recording, PlaysBackWhatTheDeviceSaidAndNamesTheFirstDifference) {
    EmulatedDeviceConfig config;
    config.vendorId = 0x093A;
    config.productId = 0x822A;
    // Bytes C3 A9 are UTF-8, so the recording must keep non-ASCII text intact.
    config.product = "Mouse \xC3\xA9";  // not ASCII
    config.featureLength = kLength;
    config.ota = OtaConfig{};
    EmulatedBus real({config});
    RecordingBus recording(real, "test");
    const auto listed = recording.Enumerate();
    // The second listed entry is the one opened here and opened again after replay.
    auto handle = recording.Open(listed[1].path, platform::HidAccess::kReadWrite);
    ASSERT_NE(handle, nullptr);
    // Build needs a Host and a Host needs a device; this device is never exchanged with.
    OtaDevice unused(OtaConfig{}, kLength);
    const std::vector<std::uint8_t> request = Host(unused).Build(0x23, 0x02, 0x23);
    std::vector<std::uint8_t> reply(kLength, 0);
    reply[0] = 3;
    ASSERT_TRUE(handle->SetFeature(request.data(), request.size()).ok());
    // Two recorded steps: a SET, then a GET.
    ASSERT_TRUE(handle->GetFeature(reply.data(), reply.size()).ok());

    test::TempDir dir;
    // Json() is written out and loaded back as an ordinary scenario file.
    dir.Write("r.json", recording.Json());
    std::string error;
    auto replay = EmulatedBus::FromScenarioFile((dir.path() / "r.json").string(), error);
    ASSERT_NE(replay, nullptr) << error;
    const auto again = replay->Enumerate();
    ASSERT_EQ(again.size(), listed.size());
    for (std::size_t i = 0; i < again.size(); ++i) {
        EXPECT_EQ(again[i].product, listed[i].product);
        EXPECT_EQ(again[i].collection.caps.featureReportByteLength, listed[i].collection.caps.featureReportByteLength);
        // Three kinds of capabilities, indexed 0 to 2, are compared for each entry.
        for (int kind = 0; kind < 3; ++kind) {
            EXPECT_EQ(again[i].collection.valueCaps[kind], listed[i].collection.valueCaps[kind]);
            EXPECT_EQ(again[i].collection.buttonCaps[kind], listed[i].collection.buttonCaps[kind]);
        }
    }
    auto played = replay->Open(again[1].path, platform::HidAccess::kReadWrite);
    ASSERT_NE(played, nullptr);
    std::vector<std::uint8_t> replayed(kLength, 0);
    replayed[0] = 3;
    EXPECT_TRUE(played->SetFeature(request.data(), request.size()).ok());
    EXPECT_TRUE(played->GetFeature(replayed.data(), replayed.size()).ok());
    // Replaying the same SET and GET yields byte for byte the reply the device gave.
    EXPECT_EQ(replayed, reply);
    // Past the recording's end, and a request that differs: the device is gone, and why says where.
    const platform::HidResult past = played->SetFeature(request.data(), request.size());
    // With only two steps recorded, a third request is step 3 and the device is reported gone.
    EXPECT_EQ(past.status, platform::HidStatus::kGone);
    EXPECT_NE(past.reason.find(
                  "the run differs from the recording: step 3: the recording has ended, and the run sends SET 03 "),
              std::string::npos)
        << past.reason;

    // A fresh bus starts the recording from step 1 again.
    auto fresh = EmulatedBus::FromScenarioFile((dir.path() / "r.json").string(), error);
    auto differing = fresh->Open(again[1].path, platform::HidAccess::kReadWrite);
    std::vector<std::uint8_t> other = request;
    // Only byte 20 differs from the recorded request, and the reason names it.
    other[20] = 7;
    const platform::HidResult result = differing->SetFeature(other.data(), other.size());
    EXPECT_NE(result.reason.find("step 1: SET 03 "), std::string::npos) << result.reason;
    EXPECT_NE(result.reason.find(" ...: byte 20 is 0x07 where the recording has 0x00"), std::string::npos)
        << result.reason;
}

// A scenario may come from anyone: the files it names stay in its folder. A path that leaves it
// (absolute, "..", a folder that is a link to elsewhere) is refused before anything is written,
// and a file of it that is a link is never written through.
TEST(Scenario, FilesItNamesStayInItsFolder) {
    const struct {
        const char* name;
        std::string device;  // "@" stands for the folder outside the scenario's
        const char* error;   // in the refusal; null: accepted
    } cases[] = {
        {"trace inside", R"("ota": {"trace": "t.txt", "received_image": "sub/r.bin"})", nullptr},
        {"absolute trace", R"("ota": {"trace": "@/victim.txt"})", "devices[0].ota.trace: '"},
        {"absolute image", R"("ota": {"received_image": "@/victim.txt"})", "is an absolute path"},
        {"image by ..", R"("ota": {"received_image": "../outside/victim.txt"})",
         "devices[0].ota.received_image: '../outside/victim.txt' leaves the scenario's folder"},
        {"trace by .. inside", R"("ota": {"trace": "sub/../../outside/victim.txt"})", "leaves the scenario's folder"},
        {"watched file by ..", R"("appears_with_file": "../outside/victim.txt", "ota": {})",
         "devices[0].appears_with_file: "},
#ifndef _WIN32
        {"through a linked folder", R"("ota": {"trace": "away/victim.txt"})",
         "leads out of the scenario's folder through a link"},
#endif
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::TempDir dir;
        // home holds the scenario; outside is a sibling folder that no path may reach.
        const std::filesystem::path home = dir.path() / "home", outside = dir.path() / "outside";
        std::filesystem::create_directories(home / "sub");
        std::filesystem::create_directories(outside);
        // victim.txt is checked after each case to show that nothing was written outside.
        std::ofstream(outside / "victim.txt") << "kept";
#ifndef _WIN32
        // 'away' inside home is a link to outside, used by the linked-folder case.
        std::filesystem::create_directory_symlink(outside, home / "away");
#endif
        std::string device = c.device;
        // Each '@' becomes the outside path escaped as a JSON string with dump()'s surrounding
        // quotes removed, so any character in the path stays valid in the JSON text.
        for (std::size_t at; (at = device.find('@')) != std::string::npos;) {
            const std::string quoted = nlohmann::json(outside.generic_string()).dump();
            device.replace(at, 1, quoted.substr(1, quoted.size() - 2));
        }
        std::ofstream(home / "s.json") << R"({"devices": [{"vid": "0x093A", "pid": "0x822A", )" + device + "}]}";
        std::string error;
        auto bus = EmulatedBus::FromScenarioFile((home / "s.json").string(), error);
        if (c.error == nullptr) {
            EXPECT_NE(bus, nullptr) << error;
        } else {
            EXPECT_EQ(bus, nullptr);
            EXPECT_NE(error.find(c.error), std::string::npos) << error;
            // Every refusal also carries this common sentence.
            EXPECT_NE(error.find("a scenario's files are in its folder"), std::string::npos) << error;
        }
        EXPECT_EQ(test::ReadFileBytes(outside / "victim.txt"), "kept");
    }
#ifndef _WIN32
    // A trace file planted as a link to another file: the link is not followed.
    test::TempDir dir;
    std::ofstream(dir.path() / "victim.txt") << "kept";
    std::filesystem::create_symlink(dir.path() / "victim.txt", dir.path() / "t.txt");
    dir.Write("s.json", R"({"devices": [{"vid": "0x093A", "pid": "0x822A", "ota": {"trace": "t.txt"}}]})");
    std::string error;
    auto bus = EmulatedBus::FromScenarioFile((dir.path() / "s.json").string(), error);
    ASSERT_NE(bus, nullptr) << error;
    auto handle = bus->Open(bus->devicePath(0), platform::HidAccess::kReadWrite);
    ASSERT_NE(handle, nullptr);
    std::vector<std::uint8_t> reply(65, 0);
    reply[0] = 3;
    // A read is made so the device runs with its trace configured; its result is not checked, only
    // that victim.txt still says kept.
    handle->GetFeature(reply.data(), reply.size());
    EXPECT_EQ(test::ReadFileBytes(dir.path() / "victim.txt"), "kept");
#endif
}

// A recording names no file to write, wherever it points: one that does is refused and nothing
// is written. What a replay writes is named by the person who plays it.
TEST(Recording, AReplayWritesOnlyWhereThePersonPlayingItSays) {
    EmulatedDeviceConfig config;
    config.vendorId = 0x093A;
    config.productId = 0x822A;
    config.featureLength = kLength;
    config.ota = OtaConfig{};
    EmulatedBus real({config});
    RecordingBus recording(real, "test");
    auto handle = recording.Open(recording.Enumerate()[1].path, platform::HidAccess::kReadWrite);
    ASSERT_NE(handle, nullptr);
    OtaDevice unused(OtaConfig{}, kLength);
    const std::vector<std::uint8_t> request = Host(unused).Build(0x23, 0x02, 0x23);
    ASSERT_TRUE(handle->SetFeature(request.data(), request.size()).ok());

    test::TempDir dir;
    const std::filesystem::path victim = dir.path() / "victim.txt";
    std::filesystem::create_directories(dir.path() / "bug report");
    // Parsed once; each case copies it and adds one output key at the device's top level.
    const nlohmann::json recorded = nlohmann::json::parse(recording.Json());
    const struct {
        const char* key;
        std::string path;
    } hostile[] = {
        {"received_image", victim.string()},
        {"received_image", "../victim.txt"},
        {"trace", victim.string()},
        {"trace", "../victim.txt"},
        {"trace", "trace.txt"},
    };
    // Even a plain name inside the recording's folder is refused, because a recording may name no
    // output at all.
    for (const auto& c : hostile) {
        SCOPED_TRACE(std::string(c.key) + " " + c.path);
        // Rewritten before each case so every check starts from the same content.
        std::ofstream(victim) << "kept";
        nlohmann::json doctored = recorded;
        doctored["devices"][0][c.key] = c.path;
        std::ofstream(dir.path() / "bug report" / "r.json") << doctored.dump();
        std::string error;
        auto bus =
            EmulatedBus::FromScenarioFile((dir.path() / "bug report" / "r.json").string(), ReplayOutputs{}, error);
        EXPECT_EQ(bus, nullptr);
        EXPECT_NE(error.find(std::string("devices[0].") + c.key + ": a recording names no file to write; KIVU_REPLAY_"),
                  std::string::npos)
            << error;
        EXPECT_EQ(test::ReadFileBytes(victim), "kept");
    }

    std::ofstream(dir.path() / "bug report" / "r.json") << recorded.dump();
    const std::filesystem::path mine = dir.path() / "mine.txt";
    std::string error;
    // The person playing names mine.txt in the second field, and the unmodified recording is
    // accepted.
    auto bus = EmulatedBus::FromScenarioFile((dir.path() / "bug report" / "r.json").string(),
                                             ReplayOutputs{"", mine.string()}, error);
    ASSERT_NE(bus, nullptr) << error;
    auto played = bus->Open(bus->devicePath(0), platform::HidAccess::kReadWrite);
    ASSERT_NE(played, nullptr);
    EXPECT_TRUE(played->SetFeature(request.data(), request.size()).ok());
    played.reset();
    bus.reset();
    // The handle and the bus are destroyed first, and the file then holds the replayed SET of
    // report 3.
    EXPECT_NE(test::ReadFileBytes(mine).find(" SET 03 "), std::string::npos);
}

}  // namespace
}  // namespace kivu::emulator

#include "emulator/programmer/emulated_programmer.h"
#include "platform/os.h"
#include "platform/path.h"
#include "platform/text.h"

namespace kivu {
namespace {

// The emulated programmer's Config in a program folder named with accents and CJK letters,
// read through wide paths (a narrow path would be Windows' ANSI code page), and the files it
// names beside it.
TEST(EmulatedProgrammer, ReadsItsConfigInAFolderOfAnyName) {
    test::TempDir dir;
    // A folder name with é and two CJK characters, built as UTF-16 and turned into filesystem
    // paths by the platform helpers.
    const std::u16string folder = dir.Folder() + u"Programme \u00e9 \u4e2d\u6587";
    std::filesystem::create_directories(platform::FileSystemPath(folder));
    const std::u16string config = folder + platform::kPathSeparator + u"mcu.json";
    {
        std::ofstream out(platform::FileSystemPath(config));
        // call_log is a bare name, so it is expected to resolve next to mcu.json.
        out << R"({"starts_in": "bootloader", "results": [8], "call_log": "calls.txt"})";
    }
    emulator::ProgrammerScenario scenario;
    std::string error;
    ASSERT_TRUE(emulator::ReadProgrammerScenario(config, scenario, error)) << error;
    EXPECT_EQ(scenario.startsIn, emulator::ProgrammerScenario::Identity::kBootLoader);
    EXPECT_EQ(scenario.results, std::vector<std::int32_t>{8});
    // The log path comes back joined to the config's folder.
    EXPECT_EQ(platform::FromFileSystemPath(scenario.callLog), folder + platform::kPathSeparator + u"calls.txt");
}

// A programming that fails leaves the MCU in its boot loader, as a real one: its image is not
// kept, so a receiver that appears with it (the boot-loader scenario) does not come back under
// its normal identity. Only the programming that succeeds brings it back.
TEST(EmulatedProgrammer, AFailedProgrammingLeavesTheReceiverInItsBootLoader) {
    test::TempDir dir;
    // results [8, 0]: the first Program call returns 8, the next returns 0.
    dir.Write("mcu.json", R"({"starts_in": "bootloader", "results": [8, 0], "received_image": "mcu-received.bin"})");
    // Device 1 appears only when mcu-received.bin exists, so its presence follows a successful
    // programming.
    dir.Write("s.json", R"({"devices": [{"vid": "0x093A", "pid": "0x8230"},
                                        {"vid": "0x093A", "pid": "0x822A", "appears_with_file": "mcu-received.bin", "ota": {}}]})");
    emulator::ProgrammerScenario scenario;
    std::string error;
    ASSERT_TRUE(emulator::ReadProgrammerScenario(dir.Folder() + u"mcu.json", scenario, error)) << error;
    auto bus = emulator::EmulatedBus::FromScenarioFile((dir.path() / "s.json").string(), error);
    ASSERT_NE(bus, nullptr) << error;
    emulator::EmulatedProgrammer programmer;
    programmer.Configure(scenario);
    const std::vector<std::uint8_t> image(256, 0x5A);
    int32_t found = 0;
    EXPECT_EQ(programmer.Program(0, image.data(), static_cast<uint32_t>(image.size())), 8);
    // A failing result writes no image, so device 1 stays away.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "mcu-received.bin"));
    EXPECT_EQ(bus->presence(1), emulator::EmulatedBus::Presence::kAway);
    EXPECT_EQ(programmer.OpenDevice(0x093A, 0x8230, &found), 1);  // still in its boot loader

    // The second result, 0, writes the image and brings device 1 back.
    EXPECT_EQ(programmer.Program(0, image.data(), static_cast<uint32_t>(image.size())), 0);
    EXPECT_EQ(test::ReadFileBytes(dir.path() / "mcu-received.bin"), std::string(image.begin(), image.end()));
    EXPECT_EQ(bus->presence(1), emulator::EmulatedBus::Presence::kPresent);
}

// The Config's files stay in its folder, as a scenario's.
TEST(EmulatedProgrammer, TheFilesItsConfigNamesStayInItsFolder) {
    // Each key paired with each escaping name, four configs in all, and every one is refused.
    for (const char* key : {"call_log", "received_image"}) {
        for (const char* name : {"../x.txt", "sub/../../x.txt"}) {
            test::TempDir dir;
            // A config holding only the one key under test.
            dir.Write("mcu.json", nlohmann::json{{key, name}}.dump());
            emulator::ProgrammerScenario scenario;
            std::string error;
            EXPECT_FALSE(emulator::ReadProgrammerScenario(dir.Folder() + u"mcu.json", scenario, error))
                << key << " " << name;
            EXPECT_NE(error.find(std::string(key) + ": '" + std::string(name) + "' leaves the scenario's folder"),
                      std::string::npos)
                << error;
        }
    }
}

#ifdef KIVU_UHID_DEVICE
// Without the kernel's uhid node the bridge says what to do, not only that open failed. (Where
// the node exists the bridge would run until ended: nothing to see here then.)
TEST(UhidBridge, WithoutDevUhidItSaysToLoadTheModule) {
    if (std::filesystem::exists("/dev/uhid")) GTEST_SKIP() << "/dev/uhid is present";
    const test::ProcessResult result =
        test::RunProcess(KIVU_UHID_DEVICE, {std::string(KIVU_STAGE_DIR) + "/emulation/mouse.json"});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_NE(result.err.find("/dev/uhid"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("load the uhid module as root: modprobe uhid"), std::string::npos) << result.err;
}
#endif

}  // namespace
}  // namespace kivu
