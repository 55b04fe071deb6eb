/*
 * Picks the answer for a box that no operator answers, by its set of buttons. A plain Ok box, or a
 * value outside the enumeration, ends at the final return.
 */
#include "foundations/MessageBox.h"

namespace korvane {

MessageBoxAnswer DefaultAnswer(MessageBoxButtons buttons) {
    switch (buttons) {
        case MessageBoxButtons::OkCancel:
            return MessageBoxAnswer::Ok;
        case MessageBoxButtons::YesNo:
        case MessageBoxButtons::YesNoCancel:
            return MessageBoxAnswer::Yes;
        case MessageBoxButtons::RetryCancel:
            return MessageBoxAnswer::Retry;
        case MessageBoxButtons::AbortRetryIgnore:
            return MessageBoxAnswer::Abort;
        case MessageBoxButtons::Ok:
            break;
    }
    return MessageBoxAnswer::Ok;
}

}  // namespace korvane
