// The disk alarm and the non-archived alarm reach a live status ring as
// status messages, sent the way the main window sends them.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>

#include "WatchFixture.h"
#include "ringaccess/RingControl.h"
#include "transport.h"

namespace korvane::testing {
namespace {

// This has to be the number that SetUp writes for STATUS_RING in earthworm.d and gives to
// tport_create.
constexpr int16_t kStatusRing = 3040;

// Status messages to the ordinary recipient on the status ring.
class RingStatusSender final : public StatusSender {
  public:
    // Both arguments are kept as references, so the ring control and the clock must outlive the
    // sender.
    RingStatusSender(RingControl& control, const Clock& clock)
        : m_control(control), m_clock(clock) {}

    // Turns an alarm's subject and lines into an encoded StatusMessage and puts it on the ring
    // under this module's own ids. The ids come from the ring control, so it must have been
    // started with its name files first.
    void SendStatus(const std::string& subject, const std::vector<std::string>& lines) override {
        StatusMessage status;
        status.Recipient = "operators";
        status.Subject = subject;
        status.Time = m_clock.Now().Days();
        status.Kind = "E";
        status.Body = lines;
        TransportMessage msg;
        msg.MsgInstId = m_control.OwnInstId();
        msg.MsgModId = m_control.OwnModuleId();
        // The type number is looked up by name. With the earthworm.d of this test it comes out as
        // 150, which Received checks.
        msg.MsgType = m_control.Info().TypeIdOf(StatusMessage::TypeName);
        msg.RingKey = kStatusRing;
        msg.MsgText = status.Encode();
        m_control.PutMessage(msg);
    }

  private:
    RingControl& m_control;
    const Clock& m_clock;
};

class AlarmRingTest : public WatchTest {
  protected:
    // The order matters: the environment and the three files have to be in place before Start
    // reads them, and the ring has to exist before AddRing names it.
    void SetUp() override {
        // A namespace made from the process id keeps parallel runs off each other's rings.
        setenv("KV_RING_NAMESPACE", ("watch" + std::to_string(getpid())).c_str(), 1);
        // The name file maps INST_TEST to 42, the installation id expected on the messages.
        setenv("EW_INSTALLATION", "INST_TEST", 1);
        Write("earthworm_global.d",
              "Installation INST_TEST 42\nMessage TYPE_WILDCARD 0\nMessage TYPE_HEARTBEAT 3\n");
        Write("earthworm.d",
              "Ring STATUS_RING 3040\nModule MOD_KORVANE 2\nMessage TYPE_KVSTATUS 150\n");
        Write("settings.ini", "[RingControl]\nHeartbeatInterval=0\n");
        ASSERT_EQ(tport_create(&ring_, 64 * 1024, kStatusRing), 0) << tport_error();
        control_.SetNameFiles(scratch_ / "earthworm.d", scratch_ / "earthworm_global.d");
        control_.SettingsFileName(scratch_ / "settings.ini");
        control_.Start();
        control_.Rings().AddRing(kStatusRing, "STATUS_RING");
        control_.FlushRings();
    }

    void TearDown() override { tport_destroy(&ring_); }

    void Write(const std::string& name, const std::string& text) {
        std::ofstream(scratch_ / name) << text;
    }

    // The status messages waiting on the ring, decoded.
    std::vector<StatusMessage> Received() {
        std::vector<StatusMessage> received;
        TransportMessage msg;
        while (control_.GetMessage(kStatusRing, msg, 3) == 1) {
            EXPECT_EQ(msg.MsgType, 150);
            EXPECT_EQ(msg.MsgInstId, 42);
            EXPECT_EQ(msg.MsgModId, 2);
            StatusMessage status;
            EXPECT_TRUE(status.Decode(msg.MsgText));
            received.push_back(status);
        }
        return received;
    }

    SHM_INFO ring_{};
    // Members are built in the order declared and destroyed in reverse, so the sender goes before
    // the control it refers to.
    RingControl control_{clock_};
    RingStatusSender sender_{control_, clock_};
};

TEST_F(AlarmRingTest, DiskAndNonArchivedAlarmsArriveOnTheStatusRing) {
    WatchServices services = Services();
    services.status = &sender_;
    WatchedDirectoryPage page(services);
    auto dir = std::make_shared<DirProperties>();
    dir->sPath = scratch_ / "data";
    dir->DeleteArchiveStyle = 2;
    dir->NotifyIfNonArchivedDeleted = true;
    dir->MonitorFileNumber = true;
    dir->MaxFilesToKeep = 1;
    // The alarm point of 5000 MB lies above the 1234.5 MB set as free below, so the disk alarm is
    // due.
    dir->SendEmailPoint = 5000 * 1e6;
    page.Dirs().Append(dir);
    MakeFile(dir->sPath + "/a.dat", 10, DaysAgo(3));
    MakeFile(dir->sPath + "/b.dat", 10, DaysAgo(1));
    // The bit marks a.dat as not yet archived. With one file to keep, a.dat has to go, and its
    // deletion raises the second alarm. Where the bit cannot be set, the disk alarm alone is
    // expected.
    bool archiveBits = SetArchiveBit(dir->sPath + "/a.dat", true);
    drives_.root = "/srv";
    drives_.free = 1234.5 * 1e6;

    page.CleanDirectory(1);
    std::vector<StatusMessage> received = Received();
    ASSERT_EQ(received.size(), archiveBits ? 2u : 1u);
    // The disk alarm is sent after the files are dealt with, so it is the last message in both
    // cases.
    const StatusMessage& disk = received.back();
    EXPECT_EQ(disk.Subject, "Disk /srv filling");
    // 1234.5 MB is cut to 1234, and the text has two spaces before the number.
    EXPECT_EQ(disk.Body,
              std::vector<std::string>{"Drive /srv reports only  1234 Mbytes available"});
    EXPECT_EQ(disk.Recipient, "operators");
    EXPECT_EQ(disk.Kind, "E");
    if (!archiveBits) {
        GTEST_SKIP() << "no user extended attributes here: " << std::strerror(errno);
    }
    EXPECT_EQ(received[0].Subject, "Non-archived files deleted");
    EXPECT_EQ(received[0].Body,
              std::vector<std::string>{"Non-archived files are being deleted from directory " +
                                       dir->sPath});
}

}  // namespace
}  // namespace korvane::testing
