// Builds a request from a stream of setter calls read from the input, then
// assembles it and checks the message against the record. Also feeds each
// text to the conversions and lookups.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "hostopt.h"

namespace {

// Hands out the fuzz input piece by piece. Reading past the end gives zeros instead of failing, so
// a setter call cut short by the end of the input still gets complete operands.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : data_(data), size_(size) {}
    bool empty() const { return at_ >= size_; }
    uint8_t Byte() { return at_ < size_ ? data_[at_++] : 0; }
    // Puts the first byte highest: 00 00 01 02 gives 258. A lone last byte 01 gives 0x01000000,
    // because the bytes that are not there read as zero.
    int32_t Word() {
        uint32_t v = 0;
        for (int i = 0; i < 4; ++i) {
            v = (v << 8) | Byte();
        }
        return static_cast<int32_t>(v);
    }
    // A text of up to 255 bytes, or a long run of one byte when the length is 255.
    std::string Text() {
        size_t length = Byte();
        if (length == 255) {
            // Two input bytes are enough for a text of up to 255 * 40 = 10200 characters.
            return std::string(static_cast<size_t>(Byte()) * 40, 'L');
        }
        std::string text;
        // Stops at the end of the input, so the text can be shorter than its length byte says.
        while (text.size() < length && !empty()) {
            text += static_cast<char>(Byte());
        }
        return text;
    }

  private:
    const uint8_t* data_;
    size_t size_;
    size_t at_ = 0;
};

void Check(bool ok) {
    if (!ok) {
        __builtin_trap();
    }
}

// Most results are dropped, since these calls only have to return. Just the section number and the
// line type have a bound to check.
void Conversions(const std::string& text) {
    int result = 0;
    for (char mode : {'(', ')', '*', '?'}) {
        ConvertUnits(text.c_str(), &result, 7, mode);
    }
    CvtFloat(text.c_str(), 60);
    ConvertBoolean(text.c_str(), &result);
    Check(SectionNumber(text.c_str()) >= -1);
    Check(GetSktLineID(text.c_str()) < VO_LINE_TYPES);
    ModelNumber(text.c_str());
    TypeNumber(text.c_str());
    PWMCNumber(text.c_str());
    SendStatusNumber(text.c_str());
    ProtocolNumber(text.c_str(), 0, 20);
    strncmpci(text.c_str(), "Destinations", static_cast<int>(text.size()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    auto rec = std::make_unique<VocaroClient>();
    rec->ProtocolLevel = kProtocolLevel;
    ClearOption(rec.get());
    VoBaseBlock* b = &rec->BaseBlock;
    VoExtBlock* e = &rec->ExtBlock;
    VoExt2Block* e2 = &rec->Ext2Block;
    VoPwmcBlock* p = &rec->PwmcBlock;
    VoClientBlock* c = &rec->ClientBlock;
    char* err = rec->WorkBuffer;

    Input in(data, size);
    // Each round takes an operation byte, a row byte and then the operands. All rounds work on the
    // same record, so settings pile up and later calls meet a partly filled pool.
    for (int calls = 0; calls < 256 && !in.empty(); ++calls) {
        uint8_t op = in.Byte() % 10;
        uint8_t row = in.Byte();
        switch (op) {
            case 0:
                SetBOption(BOptions[row % kBOptionCount], b, e, e2, p, c, err);
                break;
            case 1:
                SetIOption(IOptions[row % kIOptionCount], in.Word(), b, e, e2, p, c, err);
                break;
            case 2:
                // The lowest bit of row picks the table and the whole of row picks the entry, so 5
                // means CIOptions[5 % kCIOptionCount].
                SetIOption(
                    row & 1 ? CIOptions[row % kCIOptionCount] : WIOptions[row % kWIOptionCount],
                    in.Word(), b, e, e2, p, c, err);
                break;
            case 3: {
                std::string text = in.Text();
                const OptionRow& r =
                    row & 1 ? SOptions[row % kSOptionCount] : MSOptions[row % kMSOptionCount];
                SetSOption(r, text.data(), static_cast<int>(text.size()), b, e, e2, p, c, err);
                Conversions(text);
                break;
            }
            case 4: {
                std::string text = in.Text();
                SetROption(ROptions[0], in.Word(), text.data(), static_cast<int>(text.size()), b, e,
                           e2, p, c, err);
                break;
            }
            case 5: {
                std::string text = in.Text();
                char* stored = nullptr;
                if (SetSLOption(SLOptions[row % kSLOptionCount], text.data(),
                                static_cast<int>(text.size()), b, e, e2, p, c, err, &stored) == 0) {
                    // Only a return of 0 promises a stored copy, and that copy must end in a NUL
                    // right after the text's own length.
                    Check(stored != nullptr && stored[text.size()] == '\0');
                }
                break;
            }
            case 6: {
                std::string text = in.Text();
                SetSectListOption(SOptions[35], text.data(), static_cast<int>(text.size()), row & 1,
                                  b, e, e2, p, c, err);
                break;
            }
            case 7: {
                std::string text = in.Text();
                SetKeywordBitsOption(SOptions[row & 1 ? 45 : 53], text.data(),
                                     static_cast<int>(text.size()), b, e, e2, p, c, err);
                break;
            }
            case 8: {
                std::string text = in.Text();
                const NametableRow nametable = {"-section", "Section", 0x4, 80, 0x40, 17, 18, 19};
                int number = -1;
                SetNametableOption(nametable, text.data(), static_cast<int>(text.size()), b, e, e2,
                                   &number, err);
                break;
            }
            default: {
                uint16_t slot = 0;
                // The remainder keeps the sign of the word, so the requested sizes run from -8999
                // to 8999.
                ReserveOption(b, &slot, in.Word() % 9000, err);
                break;
            }
        }
        // Holds after every call, whether the setter took the value or refused it: the pool stays
        // within its limit and its first byte stays NUL.
        Check(b->PoolUsed <= kPoolLimit && b->Pool[0] == '\0');
    }

    HostToNetOption(rec.get(), 0x48);
    const unsigned char* m = rec->SendBuffer;
    // The message opens with a two-byte length, high byte first, which does not count itself. With
    // 13 pool bytes it is 187 + 13 = 200, and the base part takes 202 bytes.
    int base_length = (m[0] << 8) | m[1];
    Check(base_length == 187 + b->PoolUsed);
    Check(rec->SendLength <= kMaxMessageSize);
    int expected = 2 + base_length;
    // The blocks form a chain: each one is counted only when the block before it announces it.
    // With all three the total is 2 + 187 + 70 + 130 + 134 = 523 bytes plus the pool.
    if (b->Flags2 & kFlags2ExtFollows) {
        expected += 70;
        if (e->ExtFlags & kExtFlagsExt2Follows) {
            expected += 130;
            if (e2->Ext2Flags & kExt2FlagsPwmcFollows) {
                expected += 134;
            }
        }
    }
    Check(rec->SendLength == expected);
    return 0;
}
