// A request record of its own for each test, and short forms of the setters.
#ifndef TESTS_ALERTCLIENT_REQUEST_H
#define TESTS_ALERTCLIENT_REQUEST_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "hostopt.h"

// Returns the row with this keyword, counting matches from 0, so nth 1 gives the second one.
// Without a match it records a test failure and returns row 0, because a reference has to refer to
// something; the test then goes on with that row.
template <typename Row, int N>
const Row& FindRow(const Row (&table)[N], const char* keyword, int nth = 0) {
    for (const Row& row : table) {
        // The && leaves nth alone on rows with another keyword, so it counts down on matches only.
        if (std::strcmp(row.Keyword, keyword) == 0 && nth-- == 0) {
            return row;
        }
    }
    ADD_FAILURE() << "no row " << keyword;
    return table[0];
}

// Owns one record on the heap and passes its blocks to the setters in the order they expect. A
// setter's message goes to WorkBuffer, which error() exposes without copying, so read it before
// the next call and while the Request lives.
class Request {
  public:
    Request() : rec_(std::make_unique<VocaroClient>()) {
        // A zeroed record would hold 0 here, which is a valid descriptor; -1 stands for no
        // connection.
        rec_->Socket = -1;
        rec_->ProtocolLevel = kProtocolLevel;
        ClearOption(rec_.get());
    }

    VocaroClient& rec() { return *rec_; }
    VoBaseBlock& base() { return rec_->BaseBlock; }
    VoExtBlock& ext() { return rec_->ExtBlock; }
    VoExt2Block& ext2() { return rec_->Ext2Block; }
    VoPwmcBlock& pwmc() { return rec_->PwmcBlock; }
    VoClientBlock& client() { return rec_->ClientBlock; }
    const char* error() const { return rec_->WorkBuffer; }

    int Flag(const OptionRow& row) {
        return SetBOption(row, &base(), &ext(), &ext2(), &pwmc(), &client(), rec_->WorkBuffer);
    }
    int Int(const OptionRow& row, int32_t value) {
        return SetIOption(row, value, &base(), &ext(), &ext2(), &pwmc(), &client(),
                          rec_->WorkBuffer);
    }
    int Str(const OptionRow& row, std::string_view text) {
        return SetSOption(row, text.data(), Len(text), &base(), &ext(), &ext2(), &pwmc(), &client(),
                          rec_->WorkBuffer);
    }
    int Reply(int32_t send_id, std::string_view text) {
        return SetROption(ROptions[0], send_id, text.data(), Len(text), &base(), &ext(), &ext2(),
                          &pwmc(), &client(), rec_->WorkBuffer);
    }
    // items: each item followed by a NUL.
    int List(const ListOptionRow& row, std::string_view items, char** stored = nullptr) {
        // The length must cover the embedded NULs. A view made from a plain literal stops at the
        // first one, so build it with an explicit size.
        return SetSLOption(row, items.data(), Len(items), &base(), &ext(), &ext2(), &pwmc(),
                           &client(), rec_->WorkBuffer, stored);
    }
    int Section(std::string_view name, bool bracketed = false) {
        return SetSectListOption(FindRow(SOptions, "-list"), name.data(), Len(name), bracketed,
                                 &base(), &ext(), &ext2(), &pwmc(), &client(), rec_->WorkBuffer);
    }
    int Bits(const OptionRow& row, std::string_view name) {
        return SetKeywordBitsOption(row, name.data(), Len(name), &base(), &ext(), &ext2(), &pwmc(),
                                    &client(), rec_->WorkBuffer);
    }

    // The assembled message.
    std::vector<uint8_t> Message() {
        // The low six bits of the level are added to 0x40, so level 8 gives 0x48. This call must
        // come before the return, which reads SendBuffer and SendLength and copies the bytes out.
        HostToNetOption(rec_.get(), 0x40 + (rec_->ProtocolLevel & 0x3F));
        return {rec_->SendBuffer, rec_->SendBuffer + rec_->SendLength};
    }

    // The NUL-terminated pool string at offset.
    std::string PoolString(int offset) const { return rec_->BaseBlock.Pool + offset; }

  private:
    static int Len(std::string_view text) { return static_cast<int>(text.size()); }
    std::unique_ptr<VocaroClient> rec_;
};

#endif  // TESTS_ALERTCLIENT_REQUEST_H
