// The contents of the watched-directory properties dialog and its
// conversions to and from the record: sizes in megabytes, whole numbers with
// the settings line's leading blank, and the number boxes' input rules.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "watch/DirProperties.h"

namespace korvane {

struct DirPropsForm {
    static constexpr int kFileMaskMaxLength = 64;
    // The six number boxes, by their index in the dialog.
    enum Number { kDirSpace = 0, kFileCount = 1, kFileAge = 2, kDriveLeft = 4, kEmailPoint = 6 };

    std::string caption;
    std::string fileMask;
    bool includeSubdirectories = false;
    int archiveStyle = -1;  // the chosen option button, -1 when none is
    bool notifyIfNonArchivedDeleted = false;
    bool monitorDirSpace = false;
    bool monitorDriveSpace = false;
    bool monitorFileNumber = false;
    bool monitorFileAge = false;
    std::array<std::string, 7> numbers;  // slots 3 and 5 are not used
    std::string lastProcessed;

    void LoadFromRecord(const DirProperties& dir);
    // Writes the dialog into the record; path, warning size and the time of
    // the last cleaning are never changed.
    void SaveToRecord(DirProperties& dir) const;

    // A typed character a number box keeps: digits only.
    static bool AcceptsTypedCharacter(char c) { return c >= '0' && c <= '9'; }
    // A number box's text after a change: "10" when it is not a number.
    static std::string AfterEdit(std::string_view text);
};

}  // namespace korvane
