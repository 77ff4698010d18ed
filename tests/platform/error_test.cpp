// Errors as values: which values hold an error.
#include "platform/error.h"

#include <gtest/gtest.h>

namespace trovel {
namespace {

// Pins down when an Error counts as an error: the domain alone decides, so code 0 with a domain
// holds one and code 61 with an empty domain does not.
TEST(Error, HoldsAnErrorExactlyWhenItHasADomain) {
    struct Row {
        const char* name;
        Error error;
        bool holds;
    };
    const Row rows[] = {
        {"a default value: no error", Error{}, false},
        {"code 0 is still an error", Error::make("org.trovel.check", 0), true},
        {"no description is still an error", Error::make(kTransportErrorDomain, 7), true},
        {"with description and message",
         Error::make("org.trovel.TrovelErrorDomain", 61, std::string("refused"),
                     std::string("invalid album")),
         true},
        {"a code without a domain is no error", Error{"", 61, nlohmann::json::object()}, false},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(static_cast<bool>(row.error), row.holds);
        // Negation is checked as well as the cast, so both ways of asking must agree.
        EXPECT_EQ(!row.error, !row.holds);
    }
}

}  // namespace
}  // namespace trovel
