#include <gtest/gtest.h>

#include <string>

#include "vocaro_helpers.h"

namespace {

struct Lookup {
    const char* name;
    int number;
};

}  // namespace

TEST(SectionNumber, AcceptsPluralSingularAndEntryNames) {
    // Only the part before the first period is looked up, in any case and by plural or singular
    // name: "Destinations.oncall.extra" gives 15 like "Destination.oncall". ".Users" has nothing
    // before its period and gives -1.
    const Lookup cases[] = {
        {"Users", 9},
        {"user", 9},
        {"POWER", 13},
        {"Destination.oncall", 15},
        {"Destinations.oncall.extra", 15},
        {"All", 26},
        {"access", 20},
        {"Nothing", -1},
        {"", -1},
        {".Users", -1},
    };
    for (const Lookup& c : cases) {
        EXPECT_EQ(SectionNumber(c.name), c.number) << c.name;
    }
    EXPECT_EQ(SectionNumber(nullptr), -1);
}

TEST(SectionNumber, FindsEverySectionByEitherName) {
    for (int section = 0; section <= VO_SECTION_ALL; ++section) {
        std::string plural = SectInfo[section].Plural;
        std::string singular = SectInfo[section].Singular;
        EXPECT_EQ(SectionNumber(plural.c_str()), section) << plural;
        EXPECT_EQ(SectionNumber(singular.c_str()), section) << singular;
        std::string upper = plural;
        // strtoupper changes its argument in place and returns it, so it works on a copy and
        // plural stays as it was.
        EXPECT_EQ(SectionNumber(strtoupper(upper.data())), section) << upper;
    }
}

TEST(SectionNumber, NamesOf98CharactersOrMoreAreNotFound) {
    // The limit counts the whole string, not just the section part: "Users." is 6 characters and
    // 91 more make 97, which still finds 9.
    std::string name = "Users." + std::string(91, 'x');  // 97 characters
    EXPECT_EQ(SectionNumber(name.c_str()), 9);
    name += 'x';
    EXPECT_EQ(SectionNumber(name.c_str()), -1);
}

TEST(SortedLists, AreInNameOrder) {
    auto check = [](const char* table, int count, const int16_t* sorted, auto name_of) {
        for (int i = 1; i < count; ++i) {
            // A strict comparison of neighbours also fails on duplicate names, not only on wrong
            // order.
            EXPECT_LT(strcmpci(name_of(sorted[i - 1]), name_of(sorted[i])), 0)
                << table << " position " << i;
        }
    };
    check("sections", 27, SortedNametables, [](int row) { return SectInfo[row].Plural; });
    check("types", 13, SortedTypeNames, [](int row) { return TypeInfo[row].Name; });
    check("models", VO_MODEL_ROWS, SortedModelNames, [](int row) { return ModelInfo[row].Name; });
    check("pwmc", VO_PWMC_COUNT, SortedPWMCNames, [](int row) { return PWMCInfo[row].Name; });
    // The send states hold "Undefined" four times, so equal neighbours pass.
    for (int i = 1; i < 16; ++i) {
        EXPECT_LE(strcmpci(SendStatusNames[SortedSendStatusNames[i - 1]],
                           SendStatusNames[SortedSendStatusNames[i]]),
                  0);
    }
}

TEST(SortedLookups, ReturnRowNumbers) {
    struct Case {
        // These lookups share one signature, so a single table can drive them all.
        int (*lookup)(const char*);
        const char* name;
        int number;
    };
    const Case cases[] = {
        {TypeNumber, "interactivetextpager", 12},
        {TypeNumber, "Speaker", 0},
        {TypeNumber, "Default", -1},  // not searchable
        {TypeNumber, "Unknown", -1},
        {PWMCNumber, "connectwait", 9},
        {PWMCNumber, "Priority", 0},
        {PWMCNumber, "NoResourceWait", 14},
        {PWMCNumber, "Wait", -1},
        {SendStatusNumber, "Undefined", 14},
        {SendStatusNumber, "active(remote)", 12},
        {SendStatusNumber, "Polling", 15},
        {SendStatusNumber, "Unknown", -1},  // not searchable
        {TestNumber, "ge", 3},
        {TestNumber, "FALSE", 0},
        {TestNumber, "true", 7},
        {TestNumber, "GTE", -1},
        {ParityNumber, "odd", 2},
        {ParityNumber, "Mark", -1},
        {SwitchNumber, "log", 2},
        {SwitchNumber, "TRAIL", 0},
        {SwitchNumber, "", -1},
        {SwitchNumber, "DEBUG", -1},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.lookup(c.name), c.number) << c.name;
        // A null name must give -1 from the same lookup, whatever the case's own name was.
        EXPECT_EQ(c.lookup(nullptr), -1);
    }
}

TEST(ModelNumber, FindsEveryModelAsItsRow) {
    for (int row = 0; row < VO_MODEL_ROWS; ++row) {
        std::string name = ModelInfo[row].Name;
        EXPECT_EQ(ModelNumber(strtolower(name.data())), row) << name;
    }
    EXPECT_EQ(ModelNumber("Turbo"), -1);
}

TEST(ProtocolNumber, SearchesBothNamesWithinTheRange) {
    struct Case {
        const char* name;
        int first, last, row;
    };
    // The range includes both ends, and 0 means not found. "SNPP" gives row 4 from 0 but row 17
    // from 5, and "CIMD" at row 20 is missed by 0..19. "TAP" is row 1, so its 0 for the ranges
    // -1..20 and 0..24 shows that a bad range is refused rather than trimmed.
    const Case cases[] = {
        {"TAP", 0, 20, 1},      {"tapaim", 0, 20, 5}, {"SNPP", 0, 20, 4},   {"SNPP", 5, 20, 17},
        {"xsocket", 0, 20, 18}, {"CIMD", 0, 19, 0},   {"CIMD", 20, 20, 20}, {"SMTP", 11, 20, 0},
        {"", 0, 20, 0},         {"TAP", -1, 20, 0},   {"TAP", 0, 24, 0},    {"TAP", 3, 1, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ProtocolNumber(c.name, c.first, c.last), c.row)
            << c.name << " " << c.first << ".." << c.last;
    }
}
