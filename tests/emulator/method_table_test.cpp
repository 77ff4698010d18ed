// Every row of the method table as the service enforces it: the permission it names, whether
// it reads public accounts without a token, and whether it is served on the secure port only.
#include <gtest/gtest.h>

#include "emulator/api_methods.h"
#include "emulator_harness.h"

namespace trovel::emulator::testing {
namespace {

class MethodTable : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(h.started()) << h.error(); }

    // The row's method with no arguments but those given, over the row's own port.
    Reply call(const ApiMethod& row, const std::string& token,
               std::map<std::string, std::string> args = {}, bool secure = true) {
        Call c;
        c.method = row.name;
        c.args = std::move(args);
        c.secure = secure && row.secureOnly;
        c.token = token;
        c.tokenSecret = token.empty() ? "" : token + "-secret";
        return h.api(c);
    }

    // The fixture's token that has exactly this permission.
    static std::string tokenWith(Permission p) {
        switch (p) {
            case Permission::Read:
                return "alice-read";
            case Permission::Add:
                return "alice-public";  // Public access, Add permission
            case Permission::Modify:
                return "alice-modify";
        }
        return {};
    }

    Harness h;
};

TEST_F(MethodTable, EachRowIsTheOnePlaceAMethodIsDescribed) {
    ASSERT_FALSE(apiMethods().empty());
    for (const auto& row : apiMethods()) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(findApiMethod(row.name), &row);

        // The least permission is enough to get past the check; one less is code 34.
        EXPECT_NE(call(row, tokenWith(row.permission)).code(), 34);
        if (row.permission != Permission::Read && !row.publicReader) {
            auto below = static_cast<Permission>(static_cast<int>(row.permission) - 1);
            EXPECT_EQ(call(row, tokenWith(below)).code(), 34);
        }

        // Without a token a public reader gets past the token check for a named account (then
        // its own arguments count); nothing else does.
        Reply anonymous = call(row, "", {{"NickName", "alice"}});
        if (row.publicReader)
            EXPECT_NE(anonymous.code(), 36) << anonymous.body;
        else
            EXPECT_EQ(anonymous.code(), 36) << anonymous.body;
        EXPECT_EQ(call(row, "").code(), 36);

        // A secure-only method is refused on the plain port as an unknown one is.
        Reply plain = call(row, "alice-modify", {}, false);
        if (row.secureOnly)
            EXPECT_EQ(plain.code(), 17) << plain.body;
        else
            EXPECT_NE(plain.code(), 17) << plain.body;
    }
    EXPECT_EQ(findApiMethod("smugmug.albums.delete"), nullptr);
}

}  // namespace
}  // namespace trovel::emulator::testing
