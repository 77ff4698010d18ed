// The printf texts of the program, %@ included, fill as written.
#include "platform/format.h"

#include <gtest/gtest.h>

#include "platform/error.h"

namespace trovel {
namespace {

// Compares format's output with the expected text row by row, then checks how an Error is worded.
// Described offers only description(), which shows that %@ prints such a value through that
// method. Some rows fix the result for input that does not match: a missing argument gives (null),
// a string passed to %d is printed as it is, and a lone % at the end stays.
struct Described {
    std::string description() const { return "<described>"; }
};

TEST(Format, FillsEachConversionAsPrintfWould) {
    struct Row {
        std::string got, want;
    };
    // 12000000 / 1048576 is about 11.444, hence 11.44 with two decimals.
    const Row rows[] = {
        {format("%d photos", 3), "3 photos"},
        {format("%ld", 1341423551L), "1341423551"},
        {format("%lu", 18446744073709551615UL), "18446744073709551615"},
        {format("%f", 41.3), "41.300000"},
        {format("%f", -0.0000001), "-0.000000"},
        {format("%0.2f Mb", 12000000 / 1048576.0), "11.44 Mb"},
        {format("%02x", 10), "0a"},
        {format("%02x%02x", 255, 0), "ff00"},
        {format("100%% done"), "100% done"},
        {format("%@ and %@", "a", std::string("b")), "a and b"},
        {format("%@", 42), "42"},
        {format("%@", Described{}), "<described>"},
        {format("%@", nlohmann::json{{"k", 1}}), "{\"k\":1}"},
        {format("%@", std::optional<std::string>{}), "(null)"},
        {format("Sent %d of %d bytes", 10, 20), "Sent 10 of 20 bytes"},
        {format("%@ missing"), "(null) missing"},
        {format("%d", "text"), "text"},
        {format("%s|%5s", "x", "y"), "x|    y"},
        {format("trailing %"), "trailing %"},
    };
    for (size_t i = 0; i < std::size(rows); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(rows[i].got, rows[i].want);
    }
}

TEST(Format, ErrorDescriptionNamesDomainAndCode) {
    Error e = Error::make("org.example", 7, std::string("Broken"));
    EXPECT_EQ(format("%@", e), "Error Domain=org.example Code=7 \"Broken\"");
    // The empty JSON object supplies no description, so the text falls back to domain and code.
    Error bare{"d", 2, nlohmann::json::object()};
    EXPECT_EQ(bare.localizedDescription(), "The operation couldn't be completed. (d error 2.)");
}

}  // namespace
}  // namespace trovel
