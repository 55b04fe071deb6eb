/*
 * Converts a directory record into the texts and switches of a dialog and back. LoadFromRecord
 * fills the form, AfterEdit replaces number texts that cannot be read, and SaveToRecord parses the
 * texts into the record. Loading and saving must use the same unit and the same slot for each
 * number, or values change on a mere open and save.
 */
#include "views/DirPropsForm.h"

#include <cctype>

#include "foundations/IniFile.h"

namespace korvane {

namespace {

// Decimal, not 1048576: a limit of 25000000 is shown as 25 and saved as 25000000 again.
constexpr double kMegabyte = 1000000.0;

// Optional blanks, an optional sign, digits with at most one decimal point,
// an optional exponent, optional blanks.
bool IsNumber(std::string_view text) {
    // Each helper advances the shared position i, so the order of the calls is the grammar. The
    // leading blank that loaded numbers carry has to be accepted.
    size_t i = 0;
    auto blanks = [&] {
        while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) {
            ++i;
        }
    };
    auto digits = [&] {
        size_t start = i;
        while (i < text.size() && std::isdigit(static_cast<unsigned char>(text[i]))) {
            ++i;
        }
        return i - start;
    };
    blanks();
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        ++i;
    }
    size_t mantissa = digits();
    if (i < text.size() && text[i] == '.') {
        ++i;
        mantissa += digits();
    }
    // Digits may stand on either side of the point, so "5." and ".5" pass, but "." alone has none
    // and fails.
    if (mantissa == 0) {
        return false;
    }
    if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
        ++i;
        if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
            ++i;
        }
        if (digits() == 0) {
            return false;
        }
    }
    blanks();
    // Anything left over, as in "12x", makes the whole text invalid.
    return i == text.size();
}

}  // namespace

void DirPropsForm::LoadFromRecord(const DirProperties& dir) {
    fileMask = dir.FileMask.substr(0, kFileMaskMaxLength);
    // An unknown style such as 5 becomes -1, no button chosen. SaveToRecord skips -1, so the
    // record keeps its 5 unless the operator picks a style.
    archiveStyle =
        dir.DeleteArchiveStyle >= 0 && dir.DeleteArchiveStyle <= 2 ? dir.DeleteArchiveStyle : -1;
    includeSubdirectories = dir.IncludeSubdirectories;
    notifyIfNonArchivedDeleted = dir.NotifyIfNonArchivedDeleted;
    monitorDirSpace = dir.MonitorDirSpace;
    monitorDriveSpace = dir.MonitorBasedOnDriveSpace;
    monitorFileNumber = dir.MonitorFileNumber;
    monitorFileAge = dir.MonitorFileAge;
    // Clears all slots first, so the unused ones hold no text from an earlier record.
    numbers = {};
    numbers[kDirSpace] = NumberWithSign(dir.MaxDirSpace / kMegabyte);
    numbers[kDriveLeft] = NumberWithSign(dir.DeleteDriveLeft / kMegabyte);
    numbers[kEmailPoint] = NumberWithSign(dir.SendEmailPoint / kMegabyte);
    numbers[kFileCount] = NumberWithSign(dir.MaxFilesToKeep);
    numbers[kFileAge] = NumberWithSign(dir.MaxFileAge);
    lastProcessed = dir.dtLastProcessed > DirProperties::NeverProcessed()
                        ? "Last processed " + dir.dtLastProcessed.Text()
                        : "Directory not yet cleaned";
    caption = dir.sPath;
}

void DirPropsForm::SaveToRecord(DirProperties& dir) const {
    dir.FileMask = fileMask.substr(0, kFileMaskMaxLength);
    dir.IncludeSubdirectories = includeSubdirectories;
    dir.MonitorDirSpace = monitorDirSpace;
    dir.NotifyIfNonArchivedDeleted = notifyIfNonArchivedDeleted;
    dir.MonitorBasedOnDriveSpace = monitorDriveSpace;
    dir.MonitorFileNumber = monitorFileNumber;
    dir.MonitorFileAge = monitorFileAge;
    if (archiveStyle >= 0 && archiveStyle <= 2) {
        dir.DeleteArchiveStyle = static_cast<int16_t>(archiveStyle);
    }
    dir.SendEmailPoint = LeadingNumber(numbers[kEmailPoint]) * kMegabyte;
    dir.MaxDirSpace = LeadingNumber(numbers[kDirSpace]) * kMegabyte;
    dir.DeleteDriveLeft = LeadingNumber(numbers[kDriveLeft]) * kMegabyte;
    dir.MaxFilesToKeep = ClampedWhole<int32_t>(numbers[kFileCount]);
    dir.MaxFileAge = ClampedWhole<int32_t>(numbers[kFileAge]);
}

// A valid text comes back unchanged, blanks included: " 2.5" stays " 2.5", while "abc" and an
// empty text become "10".
std::string DirPropsForm::AfterEdit(std::string_view text) {
    return IsNumber(text) ? std::string(text) : std::string("10");
}

}  // namespace korvane
