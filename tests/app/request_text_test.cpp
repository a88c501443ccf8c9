/*
 * Gives raw message bytes to requestFields and compares the list it returns, one table row per
 * case. The rows fix its rules: text ends at the first zero byte or at the end of the array, each
 * single space separates two fields, and the bytes are decoded as UTF-8.
 */
#include "app/request_text.h"

#include <gtest/gtest.h>

namespace {

struct SplitCase {
    const char* name;
    QByteArray message;
    QStringList fields;
};

void PrintTo(const SplitCase& c, std::ostream* os)
{
    *os << c.name;
}

class RequestText : public ::testing::TestWithParam<SplitCase> {};

} // namespace

TEST_P(RequestText, SplitsAtEverySingleSpace)
{
    EXPECT_EQ(requestFields(GetParam().message), GetParam().fields);
}

// Arrays containing a zero byte need an explicit length, since QByteArray would otherwise stop at
// that zero: "17 0 room.qlw" is 13 characters, plus the zero makes 14. GoogleTest builds test
// names from the case names, so these must be unique and free of spaces.
INSTANTIATE_TEST_SUITE_P(
    Cases, RequestText,
    ::testing::Values(
        SplitCase{"ThreeFields", QByteArray("17 0 room.qlw\0", 14), {"17", "0", "room.qlw"}},
        SplitCase{
            "TwoSpacesGiveAnEmptyField", QByteArray("17  0 room.qlw\0", 15), {"17", "", "0", "room.qlw"}},
        SplitCase{"DesignItemStaysOneField",
                  QByteArray("17 0 room.qlw silk.tex;0;2;0,1"),
                  {"17", "0", "room.qlw", "silk.tex;0;2;0,1"}},
        SplitCase{"BytesAfterFirstZeroIgnored", QByteArray("1 0 a.qlw\0 junk more", 20), {"1", "0", "a.qlw"}},
        SplitCase{"NoZeroByteTakenWhole", QByteArray("1 0 a.qlw"), {"1", "0", "a.qlw"}},
        SplitCase{"EmptyMessageIsOneEmptyField", QByteArray(), {""}},
        SplitCase{"LeadingZeroByteIsOneEmptyField", QByteArray("\0 1 2", 5), {""}},
        SplitCase{"TrailingSpaceKeepsEmptyLastField", QByteArray("1 0 "), {"1", "0", ""}},
        SplitCase{"Utf8Decoded",
                  QByteArray("1 0 m\xc3\xb6"
                             "bel.qlw"),
                  {"1", "0", QString::fromUtf8("möbel.qlw")}},
        SplitCase{"TabIsNoSeparator", QByteArray("1\t0 a"), {"1\t0", "a"}}),
    [](const ::testing::TestParamInfo<SplitCase>& info) { return std::string(info.param.name); });
