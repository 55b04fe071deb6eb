// Command-line reader: accepted lines and the request they build, rejected
// lines and their exact messages, standard input, the environment, the
// consistency rules and the command-string splitter.
#include "vocaclog.h"

#include "vo_errno.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace {

// SetUp and TearDown both walk this list. A variable that a test sets with setenv has to be named
// here, or its value stays in the process and changes the defaults seen by later tests.
const char* const kEnvNames[] = {
    "VOCAROHOST",         "VOCAROSERVICE",      "VOCAROSOURCE",      "VOCAROCONNECTTRIES",
    "VOCAROCONNECTTIMER", "VOCAROCONNECTPAUSE", "VOCAROCONNECTWAIT", "VOCARONAMERESOLUTIONWAIT",
    "VOCAROTERSE",        "VOCAROTRUNCATE",     "VOCAROTRUNCATEOPTS"};

using Words = std::vector<std::string>;

// Every test here gets a fresh record and an environment without the variables above. Run fills
// the record through GetCLParms, and the helpers below read the results back out of it, so a test
// calls Run first and checks afterwards.
class CommandLine : public ::testing::Test {
  protected:
    void SetUp() override {
        // The shell that starts the tests may already export some of these, and tests such as
        // DefaultsWithoutEnvironment count on their absence.
        for (const char* name : kEnvNames) {
            unsetenv(name);
        }
        rec_ = std::make_unique<VocaroClient>();
    }
    // The second clearing takes place even when an ASSERT leaves a test early, before its own
    // unsetenv calls.
    void TearDown() override {
        for (const char* name : kEnvNames) {
            unsetenv(name);
        }
    }

    // Runs GetCLParms as the program entry does (defaults 127.0.0.1, vocaro,
    // no source, tries 5, pause 2, timer 10, wait 30, name wait 20).
    int Run(const Words& words, bool init = true, bool allowStdin = true) {
        // The strings own the characters and argv only points at them. The pointers are therefore
        // taken after the vector has its final size, because a later insertion could move the
        // strings.
        std::vector<std::string> storage{"vocaroc"};
        storage.insert(storage.end(), words.begin(), words.end());
        std::vector<char*> argv;
        for (std::string& word : storage) {
            argv.push_back(word.data());
        }
        // As for main, the array ends with a null pointer that the count leaves out: two words
        // give a count of 3 and four pointers.
        argv.push_back(nullptr);
        // Pause comes before timer in this argument list (2, then 10), while the -connect option
        // takes Tries Timer Pause Wait NRWait. Swapping the two here would break the default
        // checks further down.
        return GetCLParms(static_cast<int>(storage.size()), argv.data(), init ? 1 : 0,
                          allowStdin ? 1 : 0, rec_.get(), "127.0.0.1", "vocaro", "", 5, 2, 10, 30,
                          20);
    }

    // Replaces standard input with the given text.
    void Stdin(const std::string& text) {
        // The process number in the name keeps test programs running side by side from overwriting
        // each other's input.
        std::string path = ::testing::TempDir() + "vocaclog_stdin_" + std::to_string(getpid());
        FILE* f = std::fopen(path.c_str(), "wb");
        // A failed ASSERT in a helper returns from the helper alone. The calling test carries on
        // with whatever standard input it had.
        ASSERT_NE(f, nullptr);
        std::fwrite(text.data(), 1, text.size(), f);
        std::fclose(f);
        // Reopening stdin also resets its position and its end-of-file and error marks, so a test
        // may call Stdin several times and start clean each time.
        ASSERT_NE(std::freopen(path.c_str(), "rb", stdin), nullptr);
        // The name can go at once: on a POSIX system the open stream keeps the data readable until
        // it is closed.
        std::remove(path.c_str());
    }

    // WorkBuffer holds the error text of a refused line, line feed included. The accepted cases
    // expect it to be empty.
    std::string Message() const { return rec_->WorkBuffer; }

    std::unique_ptr<VocaroClient> rec_;
};

// Reads one NUL-terminated string. The copy stops at the first NUL, so a list of several items has
// to go through ListAt with its length instead.
std::string PoolText(const VocaroClient& r, uint16_t offset) {
    return &r.BaseBlock.Pool[offset];
}
// Slot numbers count separately in each block: slot 0 here is a message text, while slot 0 of
// ExtBlock is the reply text.
std::string Base(const VocaroClient& r, int slot) {
    return PoolText(r, r.BaseBlock.StringSlots[slot]);
}
// The offset comes from ExtBlock, but the text still lies in BaseBlock.Pool. The three blocks
// share that one pool, and Ext2 works the same way.
std::string Ext(const VocaroClient& r, int slot) {
    return PoolText(r, r.ExtBlock.StringSlots[slot]);
}
std::string Ext2(const VocaroClient& r, int slot) {
    return PoolText(r, r.Ext2Block.StringSlots[slot]);
}
// A NUL-separated list of `length` bytes, shown with "|" for each NUL.
std::string ListText(const char* list, int length) {
    // The explicit length keeps the NULs inside the list, where a plain conversion would stop
    // after the first item. It must not be negative, since the cast would turn it into a huge
    // size.
    std::string shown(list, static_cast<size_t>(length));
    for (char& c : shown) {
        if (c == '\0') {
            c = '|';
        }
    }
    return shown;
}
std::string ListAt(const VocaroClient& r, uint16_t offset, int length) {
    return ListText(&r.BaseBlock.Pool[offset], length);
}

// One accepted line: the words after the program name, the Action expected from it, and a check of
// the finished record.
struct GoodCase {
    Words words;
    int action;
    // May be null when the return code, the action and the empty message are all there is to
    // check, as for -monitor.
    std::function<void(const VocaroClient&)> check;
};

TEST_F(CommandLine, AcceptedLinesBuildTheRequest) {
    // One character more than the 80 that -subject takes. The case at the end of the table uses
    // the first 80, which must still pass.
    const std::string long81(81, 'x');
    const GoodCase cases[] = {
        {{"-i", "Ops", "-m", "disk", "full"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.BaseBlock.StringFlags, 0x1u);
             EXPECT_EQ(Base(r, 22), "Ops");
             // Bit n of MessageFlags stands for the message text in slot n: 0x800 is bit 11, and
             // the text of -m is in slot 11.
             EXPECT_EQ(r.BaseBlock.MessageFlags, 0x800u);
             EXPECT_EQ(Base(r, 11), "disk full");
             // The -alertbegin case below expects this top bit to be set; an ordinary send must
             // leave it clear.
             EXPECT_EQ(r.BaseBlock.Flags2 & 0x80000000u, 0u);
         }},
        // Rule B: dash words that are not keywords are text; a keyword ends it.
        {{"-m", "-5", "degrees", "-x", "-i", "Ops"},
         2,
         [](const VocaroClient& r) {
             // Being a message text makes the difference for -5 here. After -priority, which takes
             // a number, the same word is refused as an unknown option in the table of rejected
             // lines.
             EXPECT_EQ(Base(r, 11), "-5 degrees -x");
             EXPECT_EQ(Base(r, 22), "Ops");
         }},
        // Message texts keep blanks; one pair of outer quotes goes.
        {{"-i", "  Ops  ", "-ms", "  two  ", "-md", "\"quoted words\"", "-mD", "'a", "b'"},
         2,
         [](const VocaroClient& r) {
             // A destination loses its outer blanks, whereas the -ms text just below keeps both of
             // its own on either side.
             EXPECT_EQ(Base(r, 22), "Ops");
             EXPECT_EQ(Base(r, 0), "  two  ");
             EXPECT_EQ(Base(r, 1), "quoted words");
             // The words are joined before the quotes are looked at: 'a and b' become 'a b', which
             // then has a matching pair to remove.
             EXPECT_EQ(Base(r, 12), "a b");
             // Bits 0, 1 and 12, for the slots of -ms, -md and -mD: 0x1 + 0x2 + 0x1000 = 0x1003.
             EXPECT_EQ(r.BaseBlock.MessageFlags, 0x1003u);
         }},
        {{"-g", "Oncall", "-m", "x", "-priority"},
         2,
         [](const VocaroClient& r) {
             // An option given without its value is not an error here; -priority then takes 50.
             EXPECT_EQ(r.BaseBlock.Priority, 50);
             EXPECT_EQ(r.BaseBlock.Flags1, 0x2000000u);
         }},
        {{"-c", "Conf", "-m", "x", "-priority", "100", "-ackwait", "-ondutywait", "2h", "-delay",
          "1h30m", "-releasewait", "1.5h"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.BaseBlock.Priority, 100);
             EXPECT_EQ(r.BaseBlock.AckWait, 0);
             // Waits are kept in minutes: 2h is 120, 1h30m is 60 + 30 = 90, and 1.5h is also 90.
             // The bare -ackwait above gives 0.
             EXPECT_EQ(r.BaseBlock.OnDutyWait, 120);
             EXPECT_EQ(r.BaseBlock.Delay, 90);
             EXPECT_EQ(r.ExtBlock.ReleaseWait, 90);
             EXPECT_EQ(r.BaseBlock.Flags1, 0x6000000u);
             EXPECT_EQ(r.BaseBlock.Flags2 & 0x1011u, 0x1011u);
         }},
        // Rule A: a dash word is never a number, so the default applies.
        {{"-i", "Ops", "-m", "x", "-priority", "-truncate", "4"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.BaseBlock.Priority, 50);
             // The word that -priority left alone is then read as an option of its own and takes
             // the 4. The text "x" is shorter than that, so it stays whole.
             EXPECT_EQ(r.ClientBlock.Truncate, 4);
             EXPECT_EQ(Base(r, 11), "x");
         }},
        {{"-ack", "0", "-i", "dest"},
         2,
         [](const VocaroClient& r) {
             // Zero is a value that can be given, so the number cannot tell a given 0 from a
             // missing one. The flag bit checked next does that.
             EXPECT_EQ(r.BaseBlock.AckSendId, 0);
             EXPECT_EQ(r.BaseBlock.Flags1, 0x20000u);
         }},
        {{"-ack", "17", "-nak", "65535", "-show"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.BaseBlock.AckSendId, 17);
             EXPECT_EQ(r.BaseBlock.NakSendId, 65535);
             EXPECT_EQ(r.BaseBlock.ShowSendId, 0);
             // 0x20000 belongs to -ack, as in the case before; -nak and -show add 0x40000 and
             // 0x400000. A bare -show passes with 0 as its number, while a bare -ack on its own is
             // refused for lack of qualifiers.
             EXPECT_EQ(r.BaseBlock.Flags1, 0x460000u);
         }},
        {{"-ack", "-time", "5"}, 2, [](const VocaroClient& r) { EXPECT_EQ(r.Ext2Block.Time, 5); }},
        {{"-release", "-type", "interactivetextpager"},
         2,
         [](const VocaroClient& r) {
             // A type name selects one bit by its place in the name table. It also serves as the
             // qualifier that -release needs; a bare -type would not, as the -ack -type case among
             // the rejected lines shows.
             EXPECT_EQ(r.Ext2Block.TypeBits, BitMask[12]);
             EXPECT_EQ(r.ExtBlock.ExtFlags & 0x8000u, 0x8000u);
         }},
        {{"-clear", "-hs", "host:svc"},
         2,
         [](const VocaroClient& r) { EXPECT_EQ(Ext2(r, 6), "host:svc"); }},
        {{"-status", "-state", "2x", ",35,"},
         2,
         [](const VocaroClient& r) {
             // States are stored as one byte each, not as digits. The word 2x stands for the ten
             // values 20 to 29, and ,35, loses its commas and adds one more, which makes eleven
             // bytes.
             std::string expected;
             for (int v = 20; v <= 29; ++v) {
                 expected.push_back(static_cast<char>(v));
             }
             expected.push_back(35);
             EXPECT_EQ(Base(r, 50), expected);
             EXPECT_EQ(r.BaseBlock.StringFlags, 0x40000000u);
         }},
        {{"-status", "-hs", ":", "-ahs", "a:b"},
         2,
         [](const VocaroClient& r) {
             // A lone colon is accepted and stored as an empty string, with its flag set. As a
             // qualifier it does not count: -nak -hs : is refused with code 71.
             EXPECT_EQ(Ext2(r, 6), "");
             EXPECT_EQ(Ext2(r, 7), "a:b");
             EXPECT_EQ(r.ExtBlock.ExtFlags & 0x3000u, 0x3000u);
         }},
        {{"-i", "x", "-m", "y", "-replies", "a:Yes", "n:No", "H:help"},
         2,
         [](const VocaroClient& r) {
             // RepliesLength counts each item with its NUL: 6 + 5 + 7 = 18. The extra byte read
             // here is the empty item that closes the list.
             EXPECT_EQ(ListAt(r, r.Ext2Block.StringSlots[5], r.Ext2Block.RepliesLength + 1),
                       "a:Yes|n:No|H:help||");
         }},
        // -cpl lifts the one-recipient rule.
        {{"-i", "x", "-g", "y", "-cpl", "conf", "1234", "-m", "z"},
         2,
         [](const VocaroClient& r) {
             // Slot 21 holds the list of both -cpl and -l. ListLength counts the NUL after each
             // item, so conf and 1234 take 5 + 5 = 10 bytes.
             EXPECT_EQ(ListAt(r, r.BaseBlock.StringSlots[21], r.ExtBlock.ListLength), "conf|1234|");
             EXPECT_EQ(r.ExtBlock.ExtFlags & 0x800u, 0x800u);
         }},
        {{"-l", ",a,", "'b'", " c ", "-m", "z"},
         2,
         [](const VocaroClient& r) {
             // Each item is cleaned on its own, whichever wrapping it has: commas, quotes or
             // blanks.
             EXPECT_EQ(ListAt(r, r.BaseBlock.StringSlots[21], r.ExtBlock.ListLength), "a|b|c|");
         }},
        // A minimum item length of 0 keeps empty items.
        {{"-i", "x", "-m", "y", "-accesskey", "", "k1"},
         2,
         [](const VocaroClient& r) {
             // The empty first item is stored as a lone NUL, so the list is 1 + 3 = 4 bytes long
             // and k1 stays the second key.
             EXPECT_EQ(ListAt(r, r.BaseBlock.StringSlots[46], r.ExtBlock.AccessKeyLength), "|k1|");
         }},
        {{"-status", "-host", "a,b  c", "d"},
         2,
         [](const VocaroClient& r) {
             // Commas and blanks both separate hosts within one word, and further words continue
             // the list. Four one-letter names with their NULs take 8 bytes, and the ninth is the
             // closing empty item.
             EXPECT_EQ(ListText(r.ClientBlock.HostList, 9), "a|b|c|d||");
         }},
        {{"-list", "All"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.ExtBlock.SectionBits, 0xFFFFFFFFu);
             EXPECT_EQ(r.BaseBlock.Flags2 & 0x400000u, 0x400000u);
         }},
        {{"-list"},
         2,
         [](const VocaroClient& r) {
             // Without names no section bit is set. The flag on the next line still records the
             // request, so zero bits together with that flag differ from no -list at all.
             EXPECT_EQ(r.ExtBlock.SectionBits, 0u);
             EXPECT_EQ(r.BaseBlock.Flags2 & 0x400000u, 0x400000u);
         }},
        {{"-list", "[Users]", "Ports"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.ExtBlock.SectionBits, BitMask[9] | BitMask[1]);
             // A name written in brackets is also kept as text, without the brackets, besides the
             // bit it adds.
             EXPECT_EQ(Ext2(r, 4), "Users");
         }},
        {{"-status", "-model", "voice", "network", "-type", "Email"},
         2,
         [](const VocaroClient& r) {
             // Several names after one option are combined with OR, so their order does not
             // matter.
             EXPECT_EQ(r.Ext2Block.ModelBits, BitMask[6] | BitMask[5]);
             EXPECT_EQ(r.Ext2Block.TypeBits, BitMask[8]);
         }},
        {{"-i", "x", "-m", "y", "-pwmc", "ConnectWait", "2h", "-pwmc", "1", "-pwmc", "priority",
          "70", "-pwmc", "8", "240"},
         2,
         [](const VocaroClient& r) {
             // An entry can be named or numbered: ConnectWait is index 9 and priority index 0. A
             // wait entry takes the same units as the wait options, so 2h becomes 120.
             EXPECT_EQ(r.PwmcBlock.Values[9], 120);
             EXPECT_EQ(r.PwmcBlock.Values[1], 101);  // the default, outside 1..100
             EXPECT_EQ(r.PwmcBlock.Values[0], 70);
             EXPECT_EQ(r.PwmcBlock.Values[8], 240);
             // One bit per index that was named. Bit 1 is set although its value is a default,
             // which keeps "given without a value" apart from "not given".
             EXPECT_EQ(r.PwmcBlock.Given, BitMask[0] | BitMask[1] | BitMask[8] | BitMask[9]);
             EXPECT_EQ(r.Ext2Block.Ext2Flags & 0x10u, 0x10u);
         }},
        {{"-status", "-test", "ge"},
         2,
         [](const VocaroClient& r) { EXPECT_EQ(r.Ext2Block.TestOp, 3); }},
        {{"-status", "-test", "7"},
         2,
         [](const VocaroClient& r) { EXPECT_EQ(r.Ext2Block.TestOp, 7); }},
        {{"-i", "x", "-mi", "'Fire Alarm'", "p1", ",p2,", "-5"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(Base(r, 25), "Fire Alarm");
             // The parameters go into slots 0 to 2, and -ms and -md use slots 0 and 1 as well.
             // That overlap is in line with the rule that -mi may not stand beside other -m
             // options.
             EXPECT_EQ(Base(r, 0), "p1");
             EXPECT_EQ(Base(r, 1), "p2");
             EXPECT_EQ(Base(r, 2), "-5");
             // The 0x1 belongs to -i, as in the first case, and the 0x8 to -mi. MessageFlags stays
             // 0 although message slots are filled.
             EXPECT_EQ(r.BaseBlock.StringFlags, 0x9u);
             EXPECT_EQ(r.BaseBlock.MessageFlags, 0u);
         }},
        {{"-reply", "12", "  on", "my way  "},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(r.ExtBlock.ReplySendId, 12);
             // The first word is taken as the number and the others are joined by one blank. Outer
             // blanks go after the joining; inner ones stay.
             EXPECT_EQ(Ext(r, 0), "on my way");
             EXPECT_EQ(r.BaseBlock.Flags2 & 0x40u, 0x40u);
         }},
        {{"-i", "x", "-m", "1234567890abcdef", "-truncate", "10"},
         2,
         [](const VocaroClient& r) { EXPECT_EQ(Base(r, 11), "1234567890"); }},
        {{"-truncate", "10", "-i", "x", "-m", "12345", "67890abc", "-mr", "1", "unlimited", "text"},
         2,
         [](const VocaroClient& r) {
             // The cut counts the joining blank: 5 + 1 + 4 characters make 10. In the case above,
             // -truncate comes after the text and cuts it all the same, so its place on the line
             // does not matter.
             EXPECT_EQ(Base(r, 11), "12345 6789");
             // Sixteen characters remain with a limit of 10, because the text of -mr is not
             // shortened.
             EXPECT_EQ(Base(r, 9), "1 unlimited text");
         }},
        {{"-status", "-power", "-battery", "-service", " 4000 ", "-debug", "5"},
         2,
         [](const VocaroClient& r) {
             // These options take no words; the keyword itself supplies a fixed text for its slot.
             EXPECT_EQ(Base(r, 39), "Power");
             EXPECT_EQ(Base(r, 40), "Battery");
             EXPECT_STREQ(r.ClientBlock.Service, "4000");
             EXPECT_EQ(r.ClientBlock.DebugMask, 5);
         }},
        {{"-help"}, 0, [](const VocaroClient& r) { EXPECT_EQ(r.ClientBlock.ClientFlags, 0x2u); }},
        {{"--help"}, 0, [](const VocaroClient& r) { EXPECT_EQ(r.ClientBlock.ClientFlags, 0x2u); }},
        {{"-version", "-quiet"},
         0,
         [](const VocaroClient& r) { EXPECT_EQ(r.ClientBlock.ClientFlags, 0x5u); }},
        {{"-status", "-connect", "7", "100", "50", "0", "0"},
         2,
         [](const VocaroClient& r) {
             const VoClientBlock& c = r.ClientBlock;
             // The five values in the order they are typed: tries, timer, pause, wait, name wait.
             // Zero is allowed for the last two.
             EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait}),
                       std::vector<int>({7, 100, 50, 0, 0}));
         }},
        {{"-status", "-connect", "3"},
         2,
         [](const VocaroClient& r) {
             const VoClientBlock& c = r.ClientBlock;
             // Values left out at the end take the defaults passed by Run, here 10, 2, 30 and 20.
             EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait}),
                       std::vector<int>({3, 10, 2, 30, 20}));
         }},
        {{"-alertbegin", "-m", "x"},
         2,
         [](const VocaroClient& r) {
             // Zero is a real alert command, so the record relies on flag bits to show that one
             // was given. The case also shows that a message needs no recipient with -alertbegin.
             EXPECT_EQ(r.ExtBlock.AlertCommand, 0);
             EXPECT_EQ(r.BaseBlock.Flags2 & 0x80800000u, 0x80800000u);
         }},
        {{"-alertbegin", "-alertend", "-alertid", "9"},
         2,
         [](const VocaroClient& r) {
             // The later alert option replaces the earlier one. With -alertend in force, -alertid
             // is allowed and no message is needed, both of which a plain -alertbegin would
             // refuse.
             EXPECT_EQ(r.ExtBlock.AlertCommand, 3);
             EXPECT_EQ(r.ExtBlock.AlertId, 9);
         }},
        {{"-alertdest", "-alertid", "9", "-i", "x", "-m", "y"},
         2,
         [](const VocaroClient& r) { EXPECT_EQ(r.ExtBlock.AlertCommand, 1); }},
        {{"-i", "x", "-m", "y", "-check", "dup", "-affirm", "5", "-delay", "10"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(Base(r, 49), "dup");
             // Accepted because -delay is 10. The same line with -delay 0 or without -delay ends
             // in code 41.
             EXPECT_EQ(r.ExtBlock.Affirm, 5);
         }},
        {{"-monitor"}, 2, nullptr},
        // Blank words add nothing, so a full text stays within its limit.
        {{"-status", "-n", std::string(97, 'n'), " ", "-name", "a", "  ", "b"},
         2,
         [](const VocaroClient& r) {
             EXPECT_EQ(Base(r, 31), std::string(97, 'n'));
             // -n and -name are different options, kept in different blocks, so both texts must
             // survive side by side.
             EXPECT_EQ(Ext(r, 2), "a b");
         }},
        {{"-subject", long81.substr(0, 80), "-totals"},
         2,
         [](const VocaroClient& r) { EXPECT_EQ(Ext2(r, 2).size(), 80u); }},
    };
    for (const GoodCase& c : cases) {
        std::string line;
        for (const std::string& w : c.words) {
            // The brackets make empty and blank words visible in a failure report.
            line += " [" + w + "]";
        }
        SCOPED_TRACE(line);
        // A new record for each row keeps flags and texts of one line from satisfying the checks
        // of the next.
        rec_ = std::make_unique<VocaroClient>();
        int rc = Run(c.words);
        EXPECT_EQ(rc, 0) << Message();
        // After a refusal the slots need not hold anything useful, so the row is left there and
        // the remaining rows still run.
        if (rc != 0) {
            continue;
        }
        EXPECT_EQ(rec_->Action, c.action);
        EXPECT_EQ(Message(), "");
        // Calling an empty std::function throws, which would end the whole table at the row
        // without a check.
        if (c.check) {
            c.check(*rec_);
        }
    }
}

// One refused line, with its return code and the whole error text. The comparison is exact, so the
// final line feed and the shown value count too.
struct BadCase {
    Words words;
    int code;
    std::string message;
};

TEST_F(CommandLine, RejectedLinesGiveCodeAndMessage) {
    const std::string x81(81, 'x');
    // Two characters of prefix and 120 of text. Four of these and a:ok! joined by commas make 4 x
    // 122 + 4 + 5 = 497 characters, of which the message shows the first 480.
    const std::string item122 = "a:" + std::string(120, 'r');
    // The longest host name accepted. Four of them joined by commas make 4 x 256 + 3 = 1027
    // characters, so each item passes and the list as a whole is refused.
    const std::string h256(256, 'h');
    // A value that is too long is shown up to one character past its limit: "abc defg " and 72
    // letters make 81 for a limit of 80. Numbers too large for the type are shown as 2147483647.
    // Waits appear in minutes, so 15d reads 15 x 1440 = 21600, over the limit of 20160, which is
    // 14 days.
    const BadCase cases[] = {
        {{"-bogus"}, 27, "Unknown option: -bogus\n"},
        {{"-I"}, 27, "Unknown option: -I\n"},
        {{"-priority", "-5"}, 27, "Unknown option: -5\n"},
        {{"-i", "x", "-m", "y", "stray", "-ackall"}, 28, "Invalid client option: -ackall\n"},
        {{"-keepalive"}, 28, "Invalid client option: -keepalive\n"},
        {{"-read", "Users"}, 28, "Invalid client option: -read\n"},
        {{"-change", "5"}, 28, "Invalid client option: -change\n"},
        {{"-priority", "0"}, 26, "Option -priority, value <0> not in range 1 to 100\n"},
        {{"-priority", "101"}, 26, "Option -priority, value <101> not in range 1 to 100\n"},
        {{"-priority", "99999999999999999999"},
         26,
         "Option -priority, value <2147483647> not in range 1 to 100\n"},
        {{"-priority", "5a"}, 24, "Option -priority, value <5a> must be all numeric\n"},
        {{"-cleargroup"}, 48, "Option -cleargroup, GroupID not specified\n"},
        {{"-ack"}, 71, "Option -ack, qualifiers required\n"},
        {{"-release"}, 71, "Option -release, qualifiers required\n"},
        {{"-ack", "-clear"}, 71, "Option -clear, qualifiers required\n"},
        {{"-ack", "-type"}, 71, "Option -ack, qualifiers required\n"},
        {{"-nak", "-hs", ":"}, 71, "Option -nak, qualifiers required\n"},
        {{"-i", "x", "-m"}, 23, "Option -m, strings <> length less than 1\n"},
        {{"-i", "  ", "-m", "x"}, 23, "Option -i, Destination <> length less than 1\n"},
        {{"-i", x81}, 25, "Option -i, Destination <" + x81 + "> length greater than 80\n"},
        {{"-i", "abc", "defg", std::string(74, 'y')},
         25,
         "Option -i, Destination <abc defg " + std::string(72, 'y') + "> length greater than 80\n"},
        {{"-password"}, 23, "Option -password, string <> length less than 1\n"},
        {{"-state", "1x"}, 26, "Option -state, values <10> not in range 20 to 99\n"},
        {{"-state", "100"}, 26, "Option -state, values <100> not in range 20 to 99\n"},
        {{"-state", "2y"}, 24, "Option -state, values <2y> must be all numeric\n"},
        {{"-state", ","}, 48, "Option -state, values not specified\n"},
        {{"-hs", "host:"}, 70, "Option -hs host:service, <host:> must be of form Host:Service\n"},
        {{"-ahs", ":svc"}, 70, "Option -ahs host:service, <:svc> must be of form Host:Service\n"},
        {{"-hs", "plain"}, 70, "Option -hs host:service, <plain> must be of form Host:Service\n"},
        {{"-replies", "x:no"},
         59,
         "Option -replies, strings <x:no> must start x: where x is one of <ANHRU>\n"},
        {{"-replies", "abc"},
         59,
         "Option -replies, strings <abc> must start x: where x is one of <ANHRU>\n"},
        {{"-replies", "a"}, 23, "Option -replies, strings <a> length less than 3\n"},
        {{"-replies", item122, item122, item122, item122, "a:ok!"},
         35,
         "Option -replies, strings <" +
             (item122 + "," + item122 + "," + item122 + "," + item122 + ",a:ok!").substr(0, 480) +
             "> list length greater than 480\n"},
        {{"-replies", "a:1",  "a:2",  "a:3",  "a:4",  "a:5",  "a:6",  "a:7",
          "a:8",      "a:9",  "a:10", "a:11", "a:12", "a:13", "a:14", "a:15",
          "a:16",     "a:17", "a:18", "a:19", "a:20", "a:21"},
         34,
         "Option -replies, strings <a:21> number of items greater than 20\n"},
        {{"-accesskey", "12345678901"},
         25,
         "Option -accesskey, string <12345678901> length greater than 10\n"},
        {{"-cpl", "onlyone", "-m", "x"},
         49,
         "Option -cpl, conf pin list <onlyone> number of items less than 2\n"},
        {{"-l"}, 49, "Option -l, Destination <> number of items less than 1\n"},
        {{"-host", "a", std::string(257, 'h')},
         25,
         "Option -host, IP address <" + std::string(257, 'h') + "> length greater than 256\n"},
        {{"-host", h256 + "," + h256, h256, h256},
         35,
         "Option -host, IP address <" +
             (h256 + "," + h256 + "," + h256 + "," + h256).substr(0, 1024) +
             "> list length greater than 1024\n"},
        {{"-connect", "3"}, 33, "No command line action options specified\n"},
        {{"-i", "x", "-g", "y", "-m", "z"},
         29,
         "Only one of options -i, -l, -g, -c and -cpl may be specified\n"},
        {{"-l", "a", "-c", "b", "-mi", "z"},
         29,
         "Only one of options -i, -l, -g, -c and -cpl may be specified\n"},
        {{"-m", "hi"}, 32, "One of options -i, -l, -g, -c and -cpl must be specified\n"},
        {{"-mi", "Name"}, 32, "One of options -i, -l, -g, -c and -cpl must be specified\n"},
        {{"-i", "x", "-m", "a", "-mi", "b"},
         31,
         "Option -mi may not be specified with other -m options\n"},
        {{"-i", "x"}, 30, "No message specified\n"},
        {{"-i", "x", "-priority", "3"}, 30, "No message specified\n"},
        {{}, 33, "No command line action options specified\n"},
        {{"-priority", "3", "-ackwait", "5"}, 33, "No command line action options specified\n"},
        {{"-pwmc", "0", "FailWait"},
         24,
         "Option -pwmc, Index Value <FailWait> must be all numeric\n"},
        {{"-pwmc", "bogus"}, 79, "Option -pwmc Index Value, <bogus> is not valid\n"},
        {{"-pwmc", "15"}, 26, "Option -pwmc, Index Value <15> not in range 0 to 14\n"},
        {{"-pwmc"}, 48, "Option -pwmc, Index Value not specified\n"},
        {{"-pwmc", "0", "0"}, 26, "Option -pwmc, Index Value <0> not in range 1 to 100\n"},
        {{"-pwmc", "5", "15d"}, 26, "Option -pwmc, Index Value <21600> not in range 0 to 20160\n"},
        {{"-test", "maybe"},
         75,
         "Option -test relop, <maybe> must be one of True|False|LT|LE|NE|EQ|GE|GT\n"},
        {{"-test", "8"}, 26, "Option -test, relop <8> not in range 0 to 7\n"},
        {{"-delay"}, 48, "Option -delay, value not specified\n"},
        {{"-time"}, 48, "Option -time, value not specified\n"},
        {{"-delay", "1x"}, 24, "Option -delay, value <1x> must be all numeric\n"},
        {{"-delay", "20161"}, 26, "Option -delay, value <20161> not in range 0 to 20160\n"},
        {{"-connect", "0"},
         26,
         "Option -connect, Tries Timer Pause Wait NRWait <0> not in range 1 to 20\n"},
        {{"-connect", "5", "121"},
         26,
         "Option -connect, Tries Timer Pause Wait NRWait <121> not in range 1 to 120\n"},
        {{"-truncate", "961"}, 26, "Option -truncate, value <961> not in range 0 to 960\n"},
        {{"-debug", "524288"}, 26, "Option -debug, mask <524288> not in range 0 to 524287\n"},
        {{"-alertbegin", "-alertid", "3", "-m", "x"},
         39,
         "Option -alertid AlertID not allowed with -alertbegin\n"},
        {{"-alertbegin", "-cpl", "a", "b", "-m", "y"},
         38,
         "Options -i, -l, -g, -c and -cpl not allowed with -alertbegin\n"},
        {{"-alertbegin"}, 30, "No message specified\n"},
        {{"-alertdest", "-alertid", "2", "-i", "x"}, 30, "No message specified\n"},
        {{"-alertend"},
         40,
         "Options -alertdest, -alertdestesc, -alertend and -alertcancel require -alertid "
         "AlertID\n"},
        {{"-check", "dup", "-affirm", "5", "-i", "x", "-m", "y"},
         41,
         "Option -affirm 5 not allowed with -delay unspecified or zero\n"},
        {{"-check", "dup", "-affirm", "5", "-delay", "0", "-i", "x", "-m", "y"},
         41,
         "Option -affirm 5 not allowed with -delay unspecified or zero\n"},
        {{"-response", "r", "-replies", "a:b", "-i", "x", "-m", "y"},
         58,
         "Only one of options -response and -replies may be specified\n"},
        {{"-mi"}, 48, "Option -mi, Message not specified\n"},
        {{"-mi", "-i"}, 48, "Option -mi, Message not specified\n"},
        {{"-mi", "''", "-i", "x"}, 23, "Option -mi, Message <> length less than 1\n"},
        {{"-mi", x81}, 25, "Option -mi, Message <" + x81 + "> length greater than 80\n"},
        {{"-mi", "n", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"},
         22,
         "Option -mi, strings <10>, number of strings exceeds 9\n"},
        {{"-mi", "n", std::string(961, 'p')},
         25,
         "Option -mi, strings <" + std::string(961, 'p') + "> length greater than 960\n"},
        {{"-list", "Bogus"}, 37, "Option -list SectionNames, <Bogus> section name invalid\n"},
        {{"-list", "[" + std::string(97, 's') + "]x"},
         25,
         "Option -list, SectionNames <[" + std::string(97, 's') + "> length greater than 97\n"},
        {{"-model", "Bogus"}, 37, "Option -model ModelNames, <Bogus> model name invalid\n"},
        {{"-type", "Default"}, 37, "Option -type TypeNames, <Default> type name invalid\n"},
        {{"-reply"}, 23, "Option -reply, SendID string <> length less than 1\n"},
        {{"-reply", "x"}, 24, "Option -reply, SendID string <x> must be all numeric\n"},
        {{"-source", x81}, 25, "Option -source, string <" + x81 + "> length greater than 80\n"},
        {{"-and", "1", "-and", "2", "-and", "3", "-and", "4", "-and", "5", "-and", "6"},
         57,
         "Option -and specified more than 5 times\n"},
    };
    for (const BadCase& c : cases) {
        std::string line;
        for (const std::string& w : c.words) {
            // Some words have hundreds of characters; twenty are enough to recognise the row.
            line += " [" + w.substr(0, 20) + "]";
        }
        SCOPED_TRACE(line);
        rec_ = std::make_unique<VocaroClient>();
        EXPECT_EQ(Run(c.words), c.code);
        EXPECT_EQ(Message(), c.message);
        // A refused line must leave no action behind, so a caller that looks at the record finds
        // nothing to carry out.
        EXPECT_EQ(rec_->Action, 0);
    }
}

TEST_F(CommandLine, KeywordLookupFindsEveryRowAndNothingElse) {
    // Comparing with i, and not merely with "found", also catches a keyword listed twice: one of
    // the two rows would return the other's index.
    for (int i = 0; i < kCLAKeywordCount; ++i) {
        EXPECT_EQ(GetCLAKeyword(CLAKeywords[i].keyword), i) << CLAKeywords[i].keyword;
    }
    // Near misses of several kinds: the empty text, a lone dash, other letter case, a missing
    // dash, and a keyword with a letter too many. The match must be exact.
    for (const char* text : {"", "-", "-M", "-mX", "-zzzz", "-aaa", "m", "-helpx", "-abor"}) {
        EXPECT_EQ(GetCLAKeyword(text), kCLANotKeyword) << text;
    }
    // Upper case sorts before lower case.
    EXPECT_LT(GetCLAKeyword("-mV"), GetCLAKeyword("-mailbox"));
    // The type word of a row packs several facts, which CLAKind and CLAFamily take apart. The
    // family number is an index into the table for that kind; for -m it is 11, the same number as
    // its text slot and flag bit.
    EXPECT_EQ(CLAKind(CLAKeywords[GetCLAKeyword("-mr")]), CLKind::MessageText);
    EXPECT_STREQ(CLAKeywords[GetCLAKeyword("-mr")].argWord, "boolean time");
    EXPECT_EQ(CLAFamily(CLAKeywords[GetCLAKeyword("-m")]), 11u);
    EXPECT_EQ(CLAKeywords[GetCLAKeyword("-ack")].type, 0x00000008u);
    // Compared with -ack above, the low half is the same 0x0008 and the high half differs: 0x000A
    // here, 0 there.
    EXPECT_EQ(CLAKeywords[GetCLAKeyword("-priority")].type, 0x000A0008u);
}

// Each family row a keyword selects names that same keyword.
TEST_F(CommandLine, FamilyRowsMatchTheirKeywords) {
    // The family index is a bare number in the keyword table. Inserting or moving a row in an
    // option table without adjusting it would make a keyword act as its neighbour, and this loop
    // then reports both names.
    for (const CLAKeyword& row : CLAKeywords) {
        unsigned f = CLAFamily(row);
        const char* family = nullptr;
        switch (CLAKind(row)) {
            case CLKind::Flag:
                family = BOptions[f].Keyword;
                break;
            case CLKind::ClientInt:
                family = CIOptions[f].Keyword;
                break;
            case CLKind::Int:
                family = IOptions[f].Keyword;
                break;
            // These five kinds share one option table, so a change in the order of its rows
            // affects all of them.
            case CLKind::SectionList:
            case CLKind::Predefined:
            case CLKind::State:
            case CLKind::String:
            case CLKind::KeywordBits:
                family = SOptions[f].Keyword;
                break;
            case CLKind::MessageText:
                family = MSOptions[f].Keyword;
                break;
            case CLKind::Reply:
                family = ROptions[f].Keyword;
                break;
            case CLKind::List:
                family = SLOptions[f].Keyword;
                break;
            case CLKind::Wait:
                family = WIOptions[f].Keyword;
                break;
            // Kinds without a table in this switch are passed over. A kind added later is checked
            // once it has a case of its own.
            default:
                continue;
        }
        EXPECT_STREQ(family, row.keyword);
    }
}

// The helpers narrow a view, a pointer and a length, and leave the characters as they are. That is
// why they work on string literals here.
TEST_F(CommandLine, StripHelpers) {
    struct Case {
        void (*strip)(const char**, size_t*);
        const char* in;
        const char* out;
    };
    // Blanks go in any number, but commas and quotes go once per end: ,,a,, becomes ,a, and a
    // doubly quoted x keeps one pair. Quotes are removed when both ends carry the same mark, so a
    // single ' stays.
    const Case cases[] = {
        {StripBlanks, " \t a b \n", "a b"},
        {StripBlanks, "   ", ""},
        {StripBlanks, "", ""},
        {StripCommas, ",a,", "a"},
        {StripCommas, ",,a,,", ",a,"},
        {StripCommas, ",", ""},
        {StripQuotes, "'a'", "a"},
        {StripQuotes, "`a b`", "a b"},
        {StripQuotes, "\"a'", "\"a'"},
        {StripQuotes, "'", "'"},
        {StripQuotes, "''", ""},
        {StripQuotes, "\"\"x\"\"", "\"x\""},
    };
    for (const Case& c : cases) {
        const char* text = c.in;
        size_t len = std::strlen(text);
        c.strip(&text, &len);
        // The end of the narrowed text is given by the length, since no NUL is written there.
        EXPECT_EQ(std::string(text, len), c.out) << "[" << c.in << "]";
    }
}

TEST_F(CommandLine, WithoutInitOptionsAddToTheRecord) {
    // With init off, Run does not prepare the record, so this call has to come first.
    ClearOption(rec_.get());
    ASSERT_EQ(Run({"-i", "Ops"}, false), 0);  // no consistency check yet
    ASSERT_EQ(Run({"-m", "hello"}, false), 0);
    EXPECT_EQ(Base(*rec_, 22), "Ops");
    EXPECT_EQ(Base(*rec_, 11), "hello");
    // Reading with init off leaves this step to the caller. Either line alone would be refused by
    // it: one has no message, the other no recipient.
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    EXPECT_EQ(rec_->Action, 2);
}

TEST_F(CommandLine, HeldConnectionDecidesBetweenWaitAndSend) {
    ClearOption(rec_.get());
    rec_->HeldOpen = 1;
    // An otherwise empty record is refused with code 33 when it comes from the command line; a
    // held connection makes it acceptable.
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    EXPECT_EQ(rec_->Action, 2);
    rec_->BaseBlock.Flags2 |= 0x40000000;  // keepalive, set through the setter interface
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    EXPECT_EQ(rec_->Action, 3);
    // A real option still sends.
    rec_->BaseBlock.Flags1 |= 0x800;
    // The keepalive bit is still set from above, so this shows that it gives way to another
    // request. Action is worked out afresh on each call.
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    EXPECT_EQ(rec_->Action, 2);
}

TEST_F(CommandLine, ChangeRequestNeedsOneOfTheFirstFourteenQualifiers) {
    ClearOption(rec_.get());
    // The bits are set by hand because -change itself is refused on the command line as an invalid
    // client option.
    rec_->BaseBlock.Flags1 |= 0x800;
    rec_->ExtBlock.ExtFlags |= 0x4000;
    EXPECT_EQ(CheckCLParms(rec_.get()), 71);
    EXPECT_EQ(Message(), "Option -change, qualifiers required\n");
    // -n is the fifteenth qualifier and does not count here.
    ASSERT_EQ(Run({"-n", "name"}, false), 0);
    // The run before this added -n to the same record, and the result must not change.
    EXPECT_EQ(CheckCLParms(rec_.get()), 71);
    ASSERT_EQ(Run({"-nodeaddr", "10.0.0.1"}, false), 0);
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    // A change value lifts the requirement.
    ClearOption(rec_.get());
    // ClearOption has wiped the request and -nodeaddr with it, so both bits are set again and
    // ChangeValue is the one thing that can satisfy the rule.
    rec_->BaseBlock.Flags1 |= 0x800;
    rec_->ExtBlock.ExtFlags |= 0x4000;
    rec_->Ext2Block.ChangeValue = 4;
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
}

TEST_F(CommandLine, ConsistencyClampsConnectionValues) {
    ClearOption(rec_.get());
    VoClientBlock& c = rec_->ClientBlock;
    c.Tries = 99;
    c.Timer = 0;
    c.Pause = -3;
    c.Wait = 500;
    c.NameWait = 61;
    c.Truncate = 2000;
    // This is the bit that -help sets. It lets a record without any action option pass, so the
    // clamping can be tested by itself.
    c.ClientFlags = 0x2;
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    // Values too high fall to the upper limit and values too low rise to the lower one: 99 tries
    // become 20 and a timer of 0 becomes 1. The -connect option refuses such numbers with code 26
    // instead.
    EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait, c.Truncate}),
              std::vector<int>({20, 1, 1, 120, 60, 960}));
    c.Tries = -1;
    c.Timer = 121;
    c.Pause = 61;
    c.Wait = -1;
    c.NameWait = -1;
    c.Truncate = -1;
    EXPECT_EQ(CheckCLParms(rec_.get()), 0);
    // The second round drives each value past its opposite limit. Together they give 1 to 20, 1 to
    // 120, 1 to 60, 0 to 120, 0 to 60 and 0 to 960.
    EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait, c.Truncate}),
              std::vector<int>({1, 120, 60, 0, 0, 0}));
}

// ---- Standard input ------------------------------------------------------

TEST_F(CommandLine, StdinLinesBecomeValues) {
    Stdin("middle\r\nsecond line\n");
    // Each ~stdin takes one line, in the order of the words, and joins its neighbours like a typed
    // word. Carriage return and line feed are not part of the text.
    ASSERT_EQ(Run({"-i", "x", "-m", "before", "~stdin", "after", "-md", "~stdin"}), 0) << Message();
    EXPECT_EQ(Base(*rec_, 11), "before middle after");
    EXPECT_EQ(Base(*rec_, 1), "second line");
}

TEST_F(CommandLine, StdinForMessageNameParametersAndReply) {
    Stdin("Fire\nparameter one\nreply text\n");
    // Three different readers draw on the same stream. If one took more than its line, the next
    // would get the wrong text or meet the end of the file.
    ASSERT_EQ(Run({"-i", "x", "-mi", "~stdin", "~stdin", "-reply", "4", "~stdin"}), 0) << Message();
    EXPECT_EQ(Base(*rec_, 25), "Fire");
    EXPECT_EQ(Base(*rec_, 0), "parameter one");
    EXPECT_EQ(Ext(*rec_, 0), "reply text");
}

TEST_F(CommandLine, StdinIsLiteralWhereNotAllowed) {
    // A line is ready so that an unwanted read would show up as "unused" in the texts below.
    Stdin("unused\n");
    ASSERT_EQ(Run({"-i", "x", "-m", "~stdin", "-subject", "~stdin"}, true, false), 0);
    EXPECT_EQ(Base(*rec_, 11), "~stdin");
    EXPECT_EQ(Ext2(*rec_, 2), "~stdin");
    // String options never read standard input.
    ASSERT_EQ(Run({"-i", "x", "-m", "y", "-subject", "~stdin"}), 0);
    EXPECT_EQ(Ext2(*rec_, 2), "~stdin");
}

TEST_F(CommandLine, StdinEndOfFile) {
    Stdin("");
    EXPECT_EQ(Run({"-i", "x", "-m", "~stdin"}), 44);
    EXPECT_EQ(Message(), "Option -m, strings EOF when reading stdin\n");
    // The first run has already met the end of the file, so the stream is set up anew for the
    // second.
    Stdin("");
    EXPECT_EQ(Run({"-i", "x", "-mi", "~stdin"}), 44);
    EXPECT_EQ(Message(), "Option -mi, Message EOF when reading stdin\n");
    // A last line without a line feed is still a line.
    Stdin("tail");
    ASSERT_EQ(Run({"-i", "x", "-m", "~stdin"}), 0);
    EXPECT_EQ(Base(*rec_, 11), "tail");
}

TEST_F(CommandLine, StdinReadError) {
    // A stream open only for writing fails to read with EBADF.
    std::string path = ::testing::TempDir() + "vocaclog_wo_" + std::to_string(getpid());
    // Standard input stays write-only after this test. A later test that wants to read it has to
    // call Stdin first.
    ASSERT_NE(std::freopen(path.c_str(), "w", stdin), nullptr);
    EXPECT_EQ(Run({"-i", "x", "-m", "~stdin"}), 43);
    EXPECT_EQ(Message(),
              "Option -m, strings error(" + std::to_string(EBADF) + ") when reading stdin\n");
    std::remove(path.c_str());
}

TEST_F(CommandLine, StdinLineLengthLimits) {
    // Exactly the longest message text; the next step goes one character over.
    Stdin(std::string(960, 'a') + "\n");
    ASSERT_EQ(Run({"-i", "x", "-m", "~stdin"}), 0) << Message();
    EXPECT_EQ(Base(*rec_, 11).size(), 960u);

    Stdin(std::string(961, 'b') + "\n");
    EXPECT_EQ(Run({"-i", "x", "-m", "~stdin"}), 25);
    EXPECT_EQ(Message(),
              "Option -m, strings <" + std::string(961, 'b') + "> length greater than 960\n");

    // An empty line adds nothing, even to a full text.
    Stdin("\n");
    ASSERT_EQ(Run({"-i", "x", "-m", std::string(960, 'e'), "~stdin"}), 0) << Message();
    EXPECT_EQ(Base(*rec_, 11), std::string(960, 'e'));

    // Room left after earlier words.
    Stdin("12345\n");
    // 955 characters, the joining blank and 5 more make 961, one over the limit, although either
    // part would fit alone.
    EXPECT_EQ(Run({"-i", "x", "-m", std::string(955, 'c'), "~stdin"}), 25);

    // With a truncate length the line is cut, and the rest of it is not
    // taken for the next line.
    Stdin("abcdefgh\nnext\n");
    // The three letters after the cut must be thrown away; otherwise -md would receive "fgh".
    // "next" has four letters and fits within 5.
    ASSERT_EQ(Run({"-truncate", "5", "-i", "x", "-m", "~stdin", "-md", "~stdin"}), 0);
    EXPECT_EQ(Base(*rec_, 11), "abcde");
    EXPECT_EQ(Base(*rec_, 1), "next");

    Stdin(std::string(82, 'n') + "\n");
    EXPECT_EQ(Run({"-i", "x", "-mi", "~stdin"}), 25);
    // A message name may have 80 characters. The error shows 81 of the 82 that were sent, enough
    // to prove the excess.
    EXPECT_EQ(Message(),
              "Option -mi, Message <" + std::string(81, 'n') + "> length greater than 80\n");
}

// ---- Environment ---------------------------------------------------------

TEST_F(CommandLine, DefaultsWithoutEnvironment) {
    ASSERT_EQ(Run({"-status"}), 0);
    const VoClientBlock& c = rec_->ClientBlock;
    // Nine characters, the NUL that ends the name and the one that ends the list make 11 bytes.
    EXPECT_EQ(ListText(c.HostList, 11), "127.0.0.1||");
    EXPECT_STREQ(c.Service, "vocaro");
    EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait, c.Truncate}),
              std::vector<int>({5, 10, 2, 30, 20, 0}));
    EXPECT_EQ(rec_->BaseBlock.StringFlags, 0u);  // no source
}

TEST_F(CommandLine, EnvironmentSetsHostsServiceSourceAndNumbers) {
    // Blanks, an empty entry and a leading comma are put in on purpose: they must not produce
    // empty hosts.
    setenv("VOCAROHOST", " ,alpha, beta  ,,gamma  ", 1);
    setenv("VOCAROSERVICE", " 9000 ", 1);
    setenv("VOCAROSOURCE", "nightly-check", 1);
    setenv("VOCAROCONNECTTRIES", "7", 1);
    setenv("VOCAROCONNECTTIMER", "11", 1);
    setenv("VOCAROCONNECTPAUSE", "3", 1);
    setenv("VOCAROCONNECTWAIT", "0", 1);
    setenv("VOCARONAMERESOLUTIONWAIT", "9", 1);
    ASSERT_EQ(Run({"-status"}), 0) << Message();
    // The reference stays good through the later runs, because Run refills the record and does not
    // replace it.
    const VoClientBlock& c = rec_->ClientBlock;
    EXPECT_EQ(ListText(c.HostList, 18), "alpha|beta|gamma||");
    EXPECT_STREQ(c.Service, "9000");
    EXPECT_EQ(Base(*rec_, 47), "nightly-check");
    EXPECT_EQ(rec_->BaseBlock.StringFlags, 0x8000000u);
    EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait}),
              std::vector<int>({7, 11, 3, 0, 9}));

    // Options override the environment; -connect alone restores the caller's defaults.
    ASSERT_EQ(Run({"-status", "-connect", "-source", "cli"}), 0);
    EXPECT_EQ(std::vector<int>({c.Tries, c.Timer, c.Pause, c.Wait, c.NameWait}),
              std::vector<int>({5, 10, 2, 30, 20}));
    EXPECT_EQ(Base(*rec_, 47), "cli");

    // Out-of-range values are clamped by the consistency rules.
    setenv("VOCAROCONNECTTRIES", "99", 1);
    setenv("VOCAROCONNECTTIMER", "-4", 1);
    setenv("VOCAROTRUNCATE", "5000", 1);
    ASSERT_EQ(Run({"-status"}), 0);
    // Numbers from the environment are pulled into range, whereas the same 99 typed after -connect
    // would be refused.
    EXPECT_EQ(c.Tries, 20);
    EXPECT_EQ(c.Timer, 1);
    EXPECT_EQ(c.Truncate, 960);
}

TEST_F(CommandLine, EnvironmentLengthLimits) {
    setenv("VOCAROHOST", std::string(1024, 'h').c_str(), 1);
    ASSERT_EQ(Run({"-status"}), 0);
    EXPECT_EQ(std::strlen(rec_->ClientBlock.HostList), 1024u);
    // The name fills bytes 0 to 1023, byte 1024 ends it and byte 1025 ends the list, so the buffer
    // must have room for 1026.
    EXPECT_EQ(rec_->ClientBlock.HostList[1025], '\0');

    setenv("VOCAROHOST", std::string(1025, 'h').c_str(), 1);
    EXPECT_EQ(Run({"-status"}), 21);
    EXPECT_EQ(Message(), "Environment variable VOCAROHOST length exceeds 1024\n");
    // Left in place, the overlong value would make the following runs fail as well.
    unsetenv("VOCAROHOST");

    setenv("VOCAROSERVICE", std::string(33, 's').c_str(), 1);
    EXPECT_EQ(Run({"-status"}), 21);
    EXPECT_EQ(Message(), "Environment variable VOCAROSERVICE length exceeds 32\n");
    // Blanks are removed before the length is measured: 36 characters come in and the 32 that
    // remain are allowed.
    setenv("VOCAROSERVICE", ("  " + std::string(32, 's') + "  ").c_str(), 1);
    ASSERT_EQ(Run({"-status"}), 0);
    EXPECT_EQ(std::string(rec_->ClientBlock.Service, 32), std::string(32, 's'));
    unsetenv("VOCAROSERVICE");

    setenv("VOCAROSOURCE", std::string(81, 'o').c_str(), 1);
    EXPECT_EQ(Run({"-status"}), 21);
    EXPECT_EQ(Message(), "Environment variable VOCAROSOURCE length exceeds 80\n");
}

TEST_F(CommandLine, EnvironmentTerseAndTruncate) {
    setenv("VOCAROTERSE", "1", 1);
    ASSERT_EQ(Run({"-status"}), 0);
    EXPECT_EQ(rec_->ExtBlock.ExtFlags & 0x100000u, 0x100000u);
    // -terse 0 cancels the environment's request.
    ASSERT_EQ(Run({"-status", "-terse", "0"}), 0);
    EXPECT_EQ(rec_->ExtBlock.ExtFlags & 0x100000u, 0u);
    EXPECT_EQ(rec_->ClientBlock.ClientFlags & 0x20u, 0u);
    setenv("VOCAROTERSE", "0", 1);
    ASSERT_EQ(Run({"-status"}), 0);
    // Being set is not enough: the value 0 leaves terse off.
    EXPECT_EQ(rec_->ExtBlock.ExtFlags & 0x100000u, 0u);

    setenv("VOCAROTRUNCATE", "5", 1);
    ASSERT_EQ(Run({"-i", "x", "-m", "123456789", "-mr", "123456789"}), 0);
    EXPECT_EQ(Base(*rec_, 11), "12345");
    EXPECT_EQ(Base(*rec_, 9), "123456789");  // -mr is never cut
    // Message cutting is switched off again so that the next steps depend on VOCAROTRUNCATEOPTS
    // alone.
    unsetenv("VOCAROTRUNCATE");

    // Over-long option strings are refused unless the environment asks to cut them.
    EXPECT_EQ(Run({"-status", "-subject", std::string(85, 'q')}), 25);
    setenv("VOCAROTRUNCATEOPTS", "1", 1);
    ASSERT_EQ(Run({"-status", "-subject", std::string(70, 'q'), std::string(20, 'r')}), 0);
    // Of the second word, 9 letters remain: 70 + 1 + 9 = 80, the limit for -subject.
    EXPECT_EQ(Ext2(*rec_, 2), std::string(70, 'q') + " " + std::string(9, 'r'));
    ASSERT_EQ(Run({"-reply", "1", std::string(405, 'w')}), 0);
    // The reply text has its own limit of 400, so 5 of the 405 letters are dropped.
    EXPECT_EQ(Ext(*rec_, 0).size(), 400u);
}

TEST_F(CommandLine, EnvironmentStringHelpers) {
    char err[kWorkBufferSize];
    char dest[16] = "kept";
    // This helper reports success as 1, unlike the reader, which returns 0. A destination that
    // already holds text keeps it when the variable is unset.
    EXPECT_EQ(GetCLEnvString("VOCAROSERVICE", "default", 15, dest, err), 1);
    EXPECT_STREQ(dest, "kept");
    // An empty destination is what lets the default in.
    dest[0] = '\0';
    EXPECT_EQ(GetCLEnvString("VOCAROSERVICE", "default", 15, dest, err), 1);
    EXPECT_STREQ(dest, "default");
    setenv("VOCAROSERVICE", "\t env \t", 1);
    // A variable that is set wins over text already present, and its outer blanks are removed.
    EXPECT_EQ(GetCLEnvString("VOCAROSERVICE", "default", 15, dest, err), 1);
    EXPECT_STREQ(dest, "env");

    int32_t number = 0;
    GetEnvNumber("VOCAROCONNECTTRIES", 4, &number);
    // Zero counts as "no value yet" and takes the default, while the 9 tried next is kept.
    EXPECT_EQ(number, 4);
    number = 9;
    GetEnvNumber("VOCAROCONNECTTRIES", 4, &number);
    EXPECT_EQ(number, 9);
    setenv("VOCAROCONNECTTRIES", "12abc", 1);
    GetEnvNumber("VOCAROCONNECTTRIES", 4, &number);
    // The leading digits are used and the rest is ignored, which is more lenient than an option,
    // where 5a is refused. The variable also replaces the 9 left from before.
    EXPECT_EQ(number, 12);

    char* copy = nullptr;
    EXPECT_EQ(GetCLMallocEnvString("VOCAROSOURCE", "dflt", &copy, err), 1);
    EXPECT_STREQ(copy, "dflt");
    char* first = copy;
    EXPECT_EQ(GetCLMallocEnvString("VOCAROSOURCE", "other", &copy, err), 1);
    // Comparing the pointers and not the texts shows that no second copy was made.
    EXPECT_EQ(copy, first);  // an existing copy is kept
    setenv("VOCAROSOURCE", "from-env", 1);
    EXPECT_EQ(GetCLMallocEnvString("VOCAROSOURCE", "other", &copy, err), 1);
    EXPECT_STREQ(copy, "from-env");
    // The final copy belongs to the caller and is released with free, not delete.
    std::free(copy);
}

// ---- Command string ------------------------------------------------------

struct Split {
    int rc;
    int count;
    std::vector<std::string> words;
};

Split SplitCommand(VocaroClient* rec, const char* command, size_t size = 1024, int maxWords = 128) {
    // Exactly the documented sizes, so that the sanitizer sees any overrun.
    std::vector<char> buffer(size + 1);
    // The extra element is for the null pointer after the last word, so maxWords words still fit.
    std::vector<char*> vector(static_cast<size_t>(maxWords) + 1);
    Split out{};
    out.rc = ParseCLParms(command, buffer.data(), size, maxWords, &out.count, vector.data(), rec);
    for (int i = 0; i < out.count; ++i) {
        // The words are copied because the buffers they were split into end with this function.
        out.words.emplace_back(vector[i]);
    }
    // Checked for refused commands too, so a caller can walk the vector to its null whatever the
    // result.
    EXPECT_EQ(vector[out.count], nullptr);
    return out;
}

TEST_F(CommandLine, CommandStringWords) {
    struct Case {
        const char* command;
        std::vector<std::string> words;
    };
    const Case cases[] = {
        {"", {"vocaroc"}},
        {" \t\n ", {"vocaroc"}},
        {"-i Ops -m disk full", {"vocaroc", "-i", "Ops", "-m", "disk", "full"}},
        {"  -m\t'two words'  ", {"vocaroc", "-m", "two words"}},
        {"-m \"say \\\"hi\\\"\"", {"vocaroc", "-m", "say \"hi\""}},
        {"-m `back\\`tick` 'it\\'s'", {"vocaroc", "-m", "back`tick", "it's"}},
        {"-m 'a\\b' \"x'y\"", {"vocaroc", "-m", "a\\b", "x'y"}},
        {"-m 'unterminated words", {"vocaroc", "-m", "unterminated words"}},
        {"'' x", {"vocaroc", "", "x"}},
        {"'ab'cd", {"vocaroc", "ab", "cd"}},
        {"a\\ b", {"vocaroc", "a\\", "b"}},
        {"'trailing\\'", {"vocaroc", "trailing'"}},
    };
    for (const Case& c : cases) {
        Split s = SplitCommand(rec_.get(), c.command);
        EXPECT_EQ(s.rc, 0) << c.command;
        EXPECT_EQ(s.words, c.words) << c.command;
    }
    // A null command is treated like an empty one.
    Split none = SplitCommand(rec_.get(), nullptr);
    EXPECT_EQ(none.rc, 0);
    EXPECT_EQ(none.words, std::vector<std::string>{"vocaroc"});
}

TEST_F(CommandLine, CommandStringLimits) {
    std::string words127;
    for (int i = 0; i < 127; ++i) {
        words127 += "w ";
    }
    // 127 words and the program name fill the vector of 128 exactly.
    Split ok = SplitCommand(rec_.get(), words127.c_str());
    EXPECT_EQ(ok.rc, 0);
    EXPECT_EQ(ok.count, 128);

    std::string words128 = words127 + "last";
    Split over = SplitCommand(rec_.get(), words128.c_str());
    EXPECT_EQ(over.rc, 51);
    // The words that fit stay in place after the refusal.
    EXPECT_EQ(over.count, 128);
    EXPECT_EQ(Message(), "Too many command line arguments\n");

    // A single word of the full length needs the one extra byte.
    std::string full(1024, 'z');
    Split longest = SplitCommand(rec_.get(), full.c_str());
    EXPECT_EQ(longest.rc, 0);
    ASSERT_EQ(longest.count, 2);
    EXPECT_EQ(longest.words[1], full);
    // The quotes count towards the length of the command: 1022 + 2 = 1024 is still accepted.
    std::string quoted = "'" + std::string(1022, 'q') + "'";
    EXPECT_EQ(SplitCommand(rec_.get(), quoted.c_str()).rc, 0);

    std::string tooLong(1025, 'z');
    Split refused = SplitCommand(rec_.get(), tooLong.c_str());
    EXPECT_EQ(refused.rc, 50);
    // The length is judged on the whole command, so the one word present is the program name.
    EXPECT_EQ(refused.count, 1);
    EXPECT_EQ(Message(), "Command line too long\n");

    // With the program name this makes four words for three places; the next line has three and
    // fits.
    EXPECT_EQ(SplitCommand(rec_.get(), "a b c", 16, 3).rc, 51);
    EXPECT_EQ(SplitCommand(rec_.get(), "a b", 16, 3).rc, 0);
}

TEST_F(CommandLine, CommandStringFeedsTheReader) {
    std::vector<char> buffer(1025);
    std::vector<char*> vector(129);
    int count = 0;
    ASSERT_EQ(ParseCLParms("-i 'Night shift' -m \"pump 3 \\\"stopped\\\"\" -priority 80",
                           buffer.data(), 1024, 128, &count, vector.data(), rec_.get()),
              0);
    // The count and vector go on unchanged. They point to words held in the splitter's storage, so
    // buffer and vector must live until the reader has finished.
    ASSERT_EQ(GetCLParms(count, vector.data(), 1, 1, rec_.get(), "127.0.0.1", "vocaro", "", 5, 2,
                         10, 30, 20),
              0)
        << Message();
    EXPECT_EQ(Base(*rec_, 22), "Night shift");
    // The splitter removes the outer quotes and the backslashes. The reader then finds a text that
    // begins with p, so the inner quotes are not taken for an outer pair.
    EXPECT_EQ(Base(*rec_, 11), "pump 3 \"stopped\"");
    EXPECT_EQ(rec_->BaseBlock.Priority, 80);
}

// ---- Error texts -----------------------------------------------------------

TEST(SystemErrors, NumbersTextsAndLines) {
    EXPECT_EQ(VO_Errno(ECONNREFUSED), ECONNREFUSED);
    EXPECT_STREQ(VO_Strerror(ECONNREFUSED), std::strerror(ECONNREFUSED));
    // A number unknown to the system must still yield some text, so that an error line does not
    // end in nothing.
    EXPECT_NE(std::string(VO_Strerror(99999)), "");
    char line[kLastLineSize];
    FormatSystemError(line, sizeof line, VO_LINE_ERROR, "connect", "10.1.2.3:25378", ECONNREFUSED);
    EXPECT_EQ(std::string(line), std::string("Error*connect (10.1.2.3:25378) error ") +
                                     std::to_string(ECONNREFUSED) + ": " +
                                     std::strerror(ECONNREFUSED) + "\n");
    // With an empty detail the parentheses go too, along with the blank before them.
    FormatSystemError(line, sizeof line, VO_LINE_ERROR, "socket", "", EMFILE);
    EXPECT_EQ(std::string(line), std::string("Error*socket error ") + std::to_string(EMFILE) +
                                     ": " + std::strerror(EMFILE) + "\n");
    char tiny[8];
    // The result is the number of characters stored, 7 and the NUL in 8 bytes, not the length the
    // full line would have had, as snprintf would return.
    EXPECT_EQ(FormatSystemError(tiny, sizeof tiny, VO_LINE_ERROR, "recv", "", EIO), 7);
    EXPECT_STREQ(tiny, "Error*r");
}

}  // namespace
