/*
 * Runs whole client calls on one shared record, ClientConnection. Each sending entry clears the
 * previous result, gets its options from arguments, a command string or earlier setter calls, and
 * ends in a common tail that prints help or version and then performs the exchange if an action is
 * set. VocaroCL feeds VocaroCA, which feeds VocaroC, so the later stages validate for the earlier
 * ones. Failures leave a code and text that VocaroError can fetch, and InitVocaroDLL and
 * CloseVocaroDLL bracket the use of the connection.
 */
#include "vocalrta.h"

#include <signal.h>

#include <cstdlib>
#include <cstring>

#include "hostopt.h"
#include "signals.h"
#include "sockclient.h"
#include "vocaclog.h"
#include "vocahelp.h"

// The extern declaration in the header gives this const pointer external linkage; by itself a
// const at namespace scope would be private to its source file.
const char* const kVocaroVersionLine = "vocaroc(5.00):Solaris, 16Feb2000, Linux build\n";

namespace {

VocaroClient* Rec() {
    return ClientConnection;
}

// What every sending entry does first.
void StartCall(VocaroOutput output) {
    // Options are left alone, so requests built by the setters survive. Running it again is
    // harmless before any output, which happens when VocaroCL passes through VocaroCA to VocaroC.
    VocaroClient* r = Rec();
    r->Output = output;
    r->Status = 0;
    r->LastLine[0] = '\0';
    r->Cancelling = 0;
}

// Callers often pass the work buffer as text, so nothing may overwrite it between the failing call
// and this one.
int Fail(int code, const char* text) {
    WriteClientExit(code, text, Rec());
    return code;
}

int CommandLineError() {
    return Fail(4, VO_Messages[4]);
}

// Help, version, then the exchange when there is something to send.
int CommonTail(VocaroOutput output) {
    VocaroClient* r = Rec();
    uint32_t client_flags = r->ClientBlock.ClientFlags;
    // Help and version do not exclude each other or the exchange; one call can do all three, in
    // this order.
    if (client_flags & kClientHelp) {
        VocaroCHelp(output);
    }
    if (client_flags & kClientVersion) {
        VocaroCVersion(output);
    }
    // An action of zero means there is nothing to send, so no connection is made and signals stay
    // untouched.
    if (r->Action == 0) {
        return r->Status;
    }
    // Clears a stop request left from an earlier VocaroCancel, which would otherwise end the new
    // exchange at its first check.
    TerminateSignal = 0;
    SetSignals(0, SIG_IGN);
    // The signal settings changed just above have to be restored on this early way out too.
    if (int rc = SetCLClientMode(r)) {
        ResetSignals();
        return Fail(rc, r->WorkBuffer);
    }
    ConnectToVocaServer(r);
    ResetSignals();
    // The outcome of the exchange is read from the record, not from a return value of
    // ConnectToVocaServer.
    return r->Status;
}

const char* Or(const char* text, const char* fallback) {
    return text != nullptr ? text : fallback;
}

void FreeOwnedTexts(VocaroClient* r) {
    // Taken by reference so that the slot itself is cleared. A second call, such as CloseVocaroDLL
    // followed by InitVocaroDLL, then frees only null pointers.
    for (char*& text : r->OwnedTexts) {
        std::free(text);
        text = nullptr;
    }
}

}  // namespace

extern "C" int vocaro(int argc, char* argv[], VocaroOutput output) {
    StartCall(output);
    if (argc <= 0 || argv == nullptr) {
        return CommandLineError();
    }
    VocaroClient* r = Rec();
    if (int rc = GetCLParms(argc, argv, 1, 1, r, kDefaultHost, kDefaultService, "", kDefaultTries,
                            kDefaultPause, kDefaultTimer, kDefaultWait, kDefaultNameWait)) {
        return Fail(rc, r->WorkBuffer);
    }
    return CommonTail(output);
}

extern "C" int VocaroC(int tries, int pause, int timer, int wait, VocaroOutput output) {
    StartCall(output);
    VocaroClient* r = Rec();
    // This entry takes no options itself and refuses to run on a record that has not been
    // prepared.
    if (!r->Initialised) {
        return CommandLineError();
    }
    VoClientBlock& c = r->ClientBlock;
    struct {
        int given;
        int32_t* field;
        int fallback;
    } numbers[] = {{tries, &c.Tries, kDefaultTries},
                   {pause, &c.Pause, kDefaultPause},
                   {timer, &c.Timer, kDefaultTimer},
                   {wait, &c.Wait, kDefaultWait}};
    // A nonzero argument wins, then the value already in the record, then the default. With tries
    // given as 0, a stored 8 stays 8 and a stored 0 becomes 5; zero therefore cannot be asked for.
    for (auto& n : numbers) {
        if (n.given != 0) {
            *n.field = n.given;
        }
        if (*n.field == 0) {
            *n.field = n.fallback;
        }
    }
    // Runs after the merge so that the final numbers are what gets checked.
    if (int rc = CheckCLParms(r)) {
        return Fail(rc, r->WorkBuffer);
    }
    return CommonTail(output);
}

extern "C" int VocaroCA(int argc, char* argv[], const char* hosts, const char* service,
                        const char* source, int tries, int pause, int timer, int wait,
                        VocaroOutput output) {
    StartCall(output);
    if (argc < 1 || argv == nullptr) {
        return CommandLineError();
    }
    VocaroClient* r = Rec();
    if (int rc =
            GetCLParms(argc, argv, 1, 1, r, Or(hosts, kDefaultHost), Or(service, kDefaultService),
                       Or(source, ""), tries, pause, timer, wait, kDefaultNameWait)) {
        return Fail(rc, r->WorkBuffer);
    }
    const VoClientBlock& c = r->ClientBlock;
    // Hands the parsed numbers back rather than the arguments, so values set by options are kept
    // and those still zero receive their defaults in VocaroC.
    return VocaroC(c.Tries, c.Pause, c.Timer, c.Wait, output);
}

extern "C" int VocaroCL(const char* command, const char* hosts, const char* service,
                        const char* source, int tries, int pause, int timer, int wait,
                        VocaroOutput output) {
    StartCall(output);
    VocaroClient* r = Rec();
    // Both arrays have one element more than the limit passed to ParseCLParms.
    char buffer[kCommandBufferSize + 1];
    char* words[kCommandMaxWords + 1];
    int count = 0;
    if (int rc =
            ParseCLParms(command, buffer, kCommandBufferSize, kCommandMaxWords, &count, words, r)) {
        return Fail(rc, r->WorkBuffer);
    }
    // A command that yields no words is refused there with code 4.
    return VocaroCA(count, words, hosts, service, source, tries, pause, timer, wait, output);
}

extern "C" int VocaroCancel(void) {
    VocaroClient* r = Rec();
    // Returns -1 without a connection, 1 when a running exchange was told to stop, and 0 once a
    // held connection has been through a cancelling exchange, whatever status that left.
    if (r->Socket < 0) {
        return -1;
    }
    if (!r->HeldOpen) {
        TerminateSignal = -1;  // the running exchange stops at its next check
        return 1;
    }
    // Old options go first, since the cancel request is then built on the empty record. Output is
    // null, so the caller's routine is not used here.
    ClearOption(r);
    r->Output = nullptr;
    r->Status = 0;
    r->LastLine[0] = '\0';
    r->Cancelling = 1;
    r->Action = 2;
    TerminateSignal = 0;
    SetSignals(0, SIG_IGN);
    if (int rc = SetCLClientMode(r)) {
        ResetSignals();
        // Cancelling is dropped on both ways out, or the next use of the record would still look
        // like a cancel.
        r->Cancelling = 0;
        return Fail(rc, r->WorkBuffer);
    }
    ConnectToVocaServer(r);
    ResetSignals();
    r->Cancelling = 0;
    return 0;
}

extern "C" int VocaroCHelp(VocaroOutput output) {
    Rec()->Output = output;
    DisplayUsage(kVocaroVersionLine, "vocaroc", Rec());
    return 0;
}

extern "C" int VocaroCVersion(VocaroOutput output) {
    VocaroClient* r = Rec();
    r->Output = output;
    std::strcpy(r->WorkBuffer, kVocaroVersionLine);
    WriteClientData(r->WorkBuffer, r);
    return 0;
}

// Either pointer may be null. A text buffer must be as large as LastLine, because the whole array
// is copied however short the message is.
extern "C" int VocaroError(int* status, char* text) {
    const VocaroClient* r = Rec();
    if (status != nullptr) {
        *status = r->Status;
    }
    if (text != nullptr) {
        std::memcpy(text, r->LastLine, sizeof r->LastLine);
        text[sizeof r->LastLine - 1] = '\0';
    }
    return 0;
}

extern "C" int InitVocaroDLL(char* text) {
    VocaroClient* r = Rec();
    // A connection or texts left by an earlier use are released, not leaked;
    // the earlier caller's output routine is not called for it.
    r->Output = nullptr;
    // Has to precede the reset of Socket below, which would lose the open descriptor.
    CloseVocaServerSocket(r);
    FreeOwnedTexts(r);
    ClearOption(r);
    r->Output = nullptr;
    r->Status = 0;
    // Zero is a valid descriptor, so -1 marks no connection; VocaroCancel tests for a negative
    // value.
    r->Socket = -1;
    r->MoreLines = r->Cancelling = r->LocalHost = r->HeldOpen = 0;
    r->Attempts = r->Action = 0;
    r->KeepAlive = r->Answered = 0;
    r->LastErrno = 0;
    r->ProtocolLevel = kProtocolLevel;
    r->ServerAddress = 0;
    r->ServerPort = 0;
    r->CurrentHost = nullptr;
    r->PeerText[0] = '\0';
    r->LastLine[0] = '\0';
    r->WorkBuffer[0] = '\0';
    if (text != nullptr) {
        text[0] = '\0';
    }
    return 0;
}

extern "C" int CloseVocaroDLL(void) {
    VocaroClient* r = Rec();
    CloseVocaServerSocket(r);
    FreeOwnedTexts(r);
    return 0;
}
