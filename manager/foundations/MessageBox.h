// Messages for the operator that need an answer or an OK. The desktop
// program shows a notice (OK alone) without waiting for it, so that nothing
// waits for a click, and asks a question in a modal dialog; the headless
// program logs them and takes the default answer; tests record them.
#pragma once

#include <deque>
#include <string>
#include <string_view>
#include <vector>

namespace korvane {

enum class MessageBoxButtons { Ok, OkCancel, YesNo, YesNoCancel, RetryCancel, AbortRetryIgnore };
enum class MessageBoxAnswer { Ok, Cancel, Yes, No, Retry, Abort, Ignore };

// The answer of the first button, which a box without an operator takes.
MessageBoxAnswer DefaultAnswer(MessageBoxButtons buttons);

class MessageBox {
  public:
    virtual ~MessageBox() = default;
    // An empty caption stands for the program's name.
    virtual MessageBoxAnswer Show(std::string_view text, std::string_view caption = {},
                                  MessageBoxButtons buttons = MessageBoxButtons::Ok) = 0;
};

// Keeps every box shown and answers from a queue, then with the default.
class RecordingMessageBox final : public MessageBox {
  public:
    struct Shown {
        std::string text;
        std::string caption;
        MessageBoxButtons buttons;
    };

    MessageBoxAnswer Show(std::string_view text, std::string_view caption = {},
                          MessageBoxButtons buttons = MessageBoxButtons::Ok) override {
        shown.push_back({std::string(text), std::string(caption), buttons});
        if (answers.empty()) {
            return DefaultAnswer(buttons);
        }
        MessageBoxAnswer answer = answers.front();
        answers.pop_front();
        return answer;
    }

    std::vector<Shown> shown;
    std::deque<MessageBoxAnswer> answers;
};

}  // namespace korvane
