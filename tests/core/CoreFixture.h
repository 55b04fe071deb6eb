// A small live installation for the manager: name files, a startstop file,
// module files and settings in a scratch folder, its rings in a namespace of
// this process, and a manager on a fake clock loaded from them.
#pragma once

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "../windows/FakeWindowBackend.h"
#include "LiveInstallation.h"
#include "core/ipserver/FakeRemoteStatusServer.h"
#include "core/manager/Manager.h"
#include "foundations/Clock.h"
#include "foundations/MessageBox.h"
#include "ringaccess/RingControl.h"
#include "transport.h"

namespace korvane::testing {

// These numbers repeat those in the name files the CoreFixture constructor writes (3005 is
// PICK_RING, 42 INST_TEST, 150 TYPE_KVSTATUS), so a change here needs the same change there.
inline constexpr long kPickRing = 3005;
inline constexpr long kStatusRing = 3040;
inline constexpr uint8_t kInst = 42;
inline constexpr uint8_t kOtherInst = 43;
inline constexpr uint8_t kHeartbeat = 3;
inline constexpr uint8_t kPick = 8;
inline constexpr uint8_t kRestart = 107;
inline constexpr uint8_t kStatus = 150;
inline constexpr uint8_t kModStartStop = 5;
inline constexpr uint8_t kModPick = 3;
inline constexpr uint8_t kModBinder = 4;
inline constexpr uint8_t kModEqproc = 6;

using FakeBackend = FakeWindowBackend;

// Ring control dialogs that stay open until the test answers for them.
class PendingDialogs final : public RingDialogs {
  public:
    // Returns at once and leaves the control untouched: the test reads what was opened and then
    // makes the user's change itself.
    void ShowHeartbeatDialog(RingControl&, int32_t) override { opened.push_back("heartbeat"); }
    void ShowIdentityDialog(RingControl&) override { opened.push_back("identity"); }
    void ShowActiveRingsDialog(RingControl&) override { opened.push_back("rings"); }
    void ChooseRings(RingControl&, const std::vector<std::string>& current,
                     const std::string& caption) override {
        // Unlike the fixed words above, the caption itself is recorded, so a test can tell one
        // choice of rings from another; offered holds only the latest call's list.
        opened.push_back(caption);
        offered = current;
    }
    std::vector<std::string> opened;
    std::vector<std::string> offered;
};

// The fixture's message box: the recording one, or another a test names.
class SwitchedBox final : public MessageBox {
  public:
    explicit SwitchedBox(MessageBox& box) : target(&box) {}
    MessageBoxAnswer Show(std::string_view text, std::string_view caption,
                          MessageBoxButtons buttons) override {
        return target->Show(text, caption, buttons);
    }
    // Not owned. Show reads it on each call, so a test can redirect boxes even after the program
    // values were built around this object.
    MessageBox* target;
};

struct RingMessage {
    MSG_LOGO logo{};
    std::string text;
};

// The constructor only writes files and fills in defaults; Load creates the rings and the manager.
// A test therefore adjusts settings, env, chooser, properties and useView before Load, and uses
// Put, Beat and Taken only once the ring exists, since a failed attach aborts the test program.
class CoreFixture {
  public:
    CoreFixture() {
        std::string pattern = (std::filesystem::temp_directory_path() /
                               ("korvane-core-" + std::to_string(getpid()) + "-XXXXXX"))
                                  .string();
        // mkdtemp replaces the six X characters in place, so pattern holds the real folder name
        // afterwards and supplies the suffix for the namespace.
        if (mkdtemp(pattern.data()) == nullptr) {
            std::fprintf(stderr, "cannot make a folder %s: %s\n", pattern.c_str(),
                         std::strerror(errno));
            std::abort();
        }
        dir = pattern;
        // The folder's unique suffix too: rings a killed run left behind under
        // a process id that is used again must not stand in the way.
        ns_ = "core" + std::to_string(getpid()) + "_" + pattern.substr(pattern.size() - 6);
        // The final 1 overwrites, so a second fixture in the same process gets its own namespace
        // instead of keeping the previous one's.
        setenv("KV_RING_NAMESPACE", ns_.c_str(), 1);
        setenv("KV_RING_FORMAT", "own", 1);
        setenv("EW_INSTALLATION", "INST_TEST", 1);
        params = dir + "/params";
        logs = dir + "/log";
        std::filesystem::create_directories(params);
        std::filesystem::create_directories(logs);
        Write("earthworm_global.d",
              "Installation INST_WILDCARD 0\nInstallation INST_TEST 42\n"
              "Installation INST_OTHER 43\nModule MOD_WILDCARD 0\n"
              "Message TYPE_WILDCARD 0\nMessage TYPE_HEARTBEAT 3\nMessage TYPE_PICK_SCNL 8\n"
              "Message TYPE_RESTART 107\nMessage TYPE_KVSTATUS 150\n");
        Write("earthworm.d",
              "Ring PICK_RING 3005\nRing STATUS_RING 3040\n"
              "Module MOD_KORVANE 2\nModule MOD_PICK 3\nModule MOD_BINDER 4\n"
              "Module MOD_STARTSTOP 5\nModule MOD_EQPROC 6\n");
        // The 64s are only text for the manager to read; the real rings get their size from Load.
        // The processes differ on purpose of coverage: one has a Display line, and copystatus has
        // no parameter file.
        Write("startstop.d",
              " nRing 2\n Ring PICK_RING 64\n Ring STATUS_RING 64\n"
              " MyModuleId MOD_STARTSTOP\n HeartbeatInt 15\n"
              " Process \"pick_ew pick.d\"\n Display NewConsole\n"
              " Process \"copystatus\"\n"
              " Process \"binder_ew binder.d\"\n"
              " Process \"eqproc eqproc.d\"\n");
        // The three modules have different heartbeat intervals: 30, 121 and 0.
        Write("pick.d", "MyModuleId MOD_PICK\nHeartBeatInterval 30\n");
        Write("binder.d", "MyModuleId MOD_BINDER\nHeartBeatInterval 121\n");
        Write("eqproc.d", "MyModuleId MOD_EQPROC\nHeartBeatInterval 0\n");
        // Kept in memory and written only by Load, so a test can edit the string first; a change
        // after Load does not reach the file.
        settings =
            "[Korvane]\nEmailRecipient=ops@example.org\nPriorityEmailRecipient=oncall@example.org\n"
            "StartStopIniFile=startstop.d\nStatusRing=STATUS_RING\n"
            "[RingControl]\nHeartbeatInterval=0\nMaxMessageSize=1024\n";
        // The manager's environment lookups are answered from this map, separately from the setenv
        // calls above, which act on the process itself.
        env = {{"EW_PARAMS", params},
               {"EW_LOG", logs},
               {"EW_INSTALLATION", "INST_TEST"},
               {"EW_HOME", "/opt/ew"},
               {"SYS_NAME", "demo"},
               {"EW_VERSION", "v7"},
               {"PATH", "/usr/bin:/opt/ew/bin"},
               {"TZ", ""}};
    }

    ~CoreFixture() {
        // The manager goes first, while the rings and the services it was given still exist. Left
        // to member destruction, it would outlive the rings destroyed below.
        manager.reset();
        for (auto& [key, reader] : readers_) {
            tport_detach(&reader);
        }
        for (SHM_INFO& ring : rings_) {
            tport_destroy(&ring);
        }
        // The error_code overload keeps a failed removal from throwing out of the destructor.
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    // Replaces any file of that name under params. The temporary stream closes at the end of the
    // statement, so the text is there for whoever reads it next.
    void Write(const std::string& name, const std::string& text) const {
        std::ofstream(params + "/" + name, std::ios::binary) << text;
    }

    void CreateRing(long key, long bytes) {
        SHM_INFO ring{};
        if (tport_create(&ring, bytes, key) != 0) {
            std::fprintf(stderr, "cannot create ring %ld in namespace %s\n", key, ns_.c_str());
            std::abort();
        }
        // Recorded only after creation succeeded, so the destructor destroys just the rings this
        // fixture made.
        rings_.push_back(ring);
    }

    // Removes a ring this fixture created, as an installation that stops does.
    void RemoveRing(long key) {
        // The fixture's own reader is detached before the ring goes. Erasing it also makes a later
        // Taken on a recreated ring attach afresh.
        if (auto reader = readers_.find(key); reader != readers_.end()) {
            tport_detach(&reader->second);
            readers_.erase(reader);
        }
        // The matching ring is destroyed as it is selected and its entry dropped, so the
        // destructor does not destroy it a second time.
        std::erase_if(rings_, [key](SHM_INFO& ring) {
            if (ring.key != key) {
                return false;
            }
            tport_destroy(&ring);
            return true;
        });
    }

    // Creates the rings, writes the settings and loads the manager.
    bool Load(long ringBytes = 256 * 1024) {
        CreateRing(kPickRing, ringBytes);
        CreateRing(kStatusRing, ringBytes);
        Write("qzKorvane.ini", settings);
        ManagerServices services{
            program, control, useView ? *useView : view, windows, server, {}, {}, {}, {}};
        // The map is consulted at each call, so later changes to env are seen; a name that is not
        // there gives an empty string.
        services.environment = [this](const std::string& name) {
            auto it = env.find(name);
            return it == env.end() ? std::string() : it->second;
        };
        // No real time passes: waits of 500 and 250 ms just leave slept at 750. The hook runs on
        // every call, so one that must act once has to see to that itself.
        services.sleep = [this](int ms) {
            slept += ms;
            if (duringWait) {
                duringWait();
            }
        };
        // Unlike a real exit this returns, so the calling code carries on and the test inspects
        // the recorded codes.
        services.exit = [this](int code) { exitCodes.push_back(code); };
        services.watch.chooser = chooser;
        services.watch.properties = properties;
        manager = std::make_unique<Manager>(std::move(services));
        // Set before StartProgram so that the list is in place while loading. It hands out the
        // current processes at each call, so a test may change them later.
        manager->ProcessLister([this] { return processes; });
        return manager->StartProgram("qzKorvane.ini");
    }

    // Attaches just for this one message. The logo is filled in the order type, module,
    // installation, the reverse of the parameters.
    void Put(long key, uint8_t inst, uint8_t mod, uint8_t type, const std::string& text) {
        SHM_INFO ring{};
        if (tport_attach(&ring, key) != 0) {
            std::abort();
        }
        MSG_LOGO logo{type, mod, inst};
        tport_putmsg(&ring, &logo, static_cast<long>(text.size()), text.data());
        tport_detach(&ring);
    }

    // With pid 1234 the text is "1048334400 1234\n". The time is the fake clock's starting value
    // and stays fixed when a test moves the clock.
    void Beat(uint8_t mod, uint32_t pid, uint8_t inst = kInst) {
        Put(kPickRing, inst, mod, kHeartbeat, "1048334400 " + std::to_string(pid) + "\n");
    }

    // Everything of this type that waits on the ring for a reader attached
    // from the start.
    std::vector<RingMessage> Taken(long key, uint8_t type) {
        // The attachment is made by the first call for a key and then kept, so each call carries
        // on from what earlier ones took.
        SHM_INFO& reader = Reader(key);
        std::vector<RingMessage> out;
        // Zero is the wildcard for module and installation, so only the type selects.
        MSG_LOGO want{type, 0, 0};
        std::vector<char> buffer(65536);
        for (;;) {
            RingMessage m;
            long length = 0;
            int rc = tport_getmsg(&reader, &want, 1, &m.logo, &length, buffer.data(),
                                  static_cast<long>(buffer.size()), nullptr);
            if (rc == GET_NONE || rc == GET_ERROR) {
                break;
            }
            // The returned length sets the end of the text; the buffer may still hold bytes of a
            // longer, earlier message.
            m.text.assign(buffer.data(), static_cast<size_t>(length));
            out.push_back(std::move(m));
        }
        return out;
    }

    // Takes the waiting status messages off this reader; those that do not decode are dropped.
    std::vector<StatusMessage> StatusMessages() {
        std::vector<StatusMessage> out;
        for (const RingMessage& m : Taken(kStatusRing, kStatus)) {
            StatusMessage s;
            if (s.Decode(m.text)) {
                out.push_back(s);
            }
        }
        return out;
    }

    // The status messages taken from the ring now whose subject is that one.
    std::vector<StatusMessage> StatusMessagesAbout(const std::string& subject) {
        // This takes messages on other subjects too and discards them. With A and B waiting,
        // asking for A loses B, so a test interested in both calls StatusMessages once and filters
        // the result.
        std::vector<StatusMessage> out = StatusMessages();
        std::erase_if(out, [&](const StatusMessage& m) { return m.Subject != subject; });
        return out;
    }

    // Every log line written so far, all days.
    std::vector<std::string> LogLines() const { return KorvaneLogLines(logs, ""); }

    // The log lines holding the text.
    std::vector<std::string> LogLinesWith(const std::string& text) const {
        std::vector<std::string> found;
        for (const std::string& line : LogLines()) {
            if (line.find(text) != std::string::npos) {
                found.push_back(line);
            }
        }
        return found;
    }

    std::string dir, params, logs, settings;
    std::map<std::string, std::string> env;
    // Order matters from here on: the objects below are built from references to earlier ones, and
    // members are destroyed in reverse.
    FakeClock clock{1048334400.0};
    RecordingMessageBox box;
    SwitchedBox switchedBox{box};  // its target may be set to another box
    ProgramValues program{clock, switchedBox};
    PendingDialogs dialogs;
    RingControl control{clock, &dialogs};
    RecordingView view;
    ManagerView* useView = nullptr;       // in place of view when set
    DirectoryChooser* chooser = nullptr;  // the watched directories' dialogs, when set
    PropertiesDialog* properties = nullptr;
    FakeBackend* backend = new FakeBackend;  // owned by windows
    // Must follow backend, whose pointer it takes over; tests keep using the raw pointer, but must
    // not delete it. The empty function makes its waits return at once.
    qzWindows windows{std::unique_ptr<WindowBackend>(backend), [](std::chrono::milliseconds) {}};
    FakeRemoteStatusServer server;
    int slept = 0;
    std::function<void()> duringWait;  // runs in the wait at the start of loading
    std::vector<int> exitCodes;
    // The processes of "this host", as the manager is to find them.
    std::vector<LocalProcess> processes;
    // Null until Load. Declared after everything its services refer to.
    std::unique_ptr<Manager> manager;

  private:
    // The map keeps its entries in place, so the reference stays valid while readers for other
    // keys are added, until RemoveRing erases this one.
    SHM_INFO& Reader(long key) {
        auto it = readers_.find(key);
        if (it == readers_.end()) {
            it = readers_.emplace(key, SHM_INFO{}).first;
            if (tport_attach(&it->second, key) != 0) {
                std::abort();
            }
        }
        return it->second;
    }

    std::string ns_;
    // The creating handles, used to destroy the rings; reading goes through the separate
    // attachments in readers_.
    std::vector<SHM_INFO> rings_;
    std::map<long, SHM_INFO> readers_;
};

}  // namespace korvane::testing
