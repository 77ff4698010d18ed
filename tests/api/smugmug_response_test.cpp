// Decoding of API bodies, the service-code messages and the error texts shown to the user.
#include "api/smugmug_response.h"

#include <gtest/gtest.h>

#include "api/trovel_errors.h"

namespace trovel {
namespace {

// Each row is one body put through fromBody and read back through the five accessors. A body that
// cannot be used is not an error to the caller: it gives stat 0, code 0, no message and an empty
// method, exactly like an empty body.
TEST(SmugmugResponse, DecodesEveryBodyShape) {
    struct Row {
        const char* name;
        std::string body;
        // In stat, 1 stands for "ok" and 2 for "fail". An absent stat, an unknown word and a body
        // that is no JSON object all give 0.
        int32_t stat, errorCode;
        bool ok;
        // An absent message and an absent method differ: message comes back as an empty optional,
        // method as an empty string.
        std::optional<std::string> message;
        std::string method;
    };
    const Row rows[] = {
        {"ok",
         R"({"stat":"ok","method":"smugmug.albums.get","Albums":[]})",
         1,
         0,
         true,
         {},
         "smugmug.albums.get"},
        {"ok without payload", R"({"stat":"ok"})", 1, 0, true, {}, ""},
        {"fail with code", R"({"stat":"fail","code":35,"message":"invalid signature"})", 2, 35,
         false, "invalid signature", ""},
        {"errorCode wins over code", R"({"stat":"fail","errorCode":4,"code":35,"message":"m"})", 2,
         4, false, "m", ""},
        {"code as text", R"({"stat":"fail","code":"18"})", 2, 18, false, {}, ""},
        {"fail without any code", R"({"stat":"fail"})", 2, 0, false, {}, ""},
        {"no stat", R"({"method":"x"})", 0, 0, false, {}, "x"},
        {"unknown stat", R"({"stat":"maybe","code":5})", 0, 0, false, {}, ""},
        {"not JSON", "<html><body>404</body></html>", 0, 0, false, {}, ""},
        {"JSON but not an object", "[1,2]", 0, 0, false, {}, ""},
        {"truncated JSON", R"({"stat":"ok","Alb)", 0, 0, false, {}, ""},
        {"empty body", "", 0, 0, false, {}, ""},
    };
    // The code counts only in a failed answer: the "unknown stat" row carries code 5 and still
    // expects 0. In a failed answer errorCode is preferred to code, so 4 and 35 together give 4,
    // and the text "18" is read as the number 18.
    for (const Row& row : rows) {
        // The expectations below share their lines between the rows, so the trace is what tells
        // which body failed.
        SCOPED_TRACE(row.name);
        auto r = ZTSmugmugResponse::fromBody(row.body);
        EXPECT_EQ(r.stat(), row.stat);
        EXPECT_EQ(r.errorCode(), row.errorCode);
        EXPECT_EQ(r.isOk(), row.ok);
        EXPECT_EQ(r.message(), row.message);
        EXPECT_EQ(r.method(), row.method);
    }
}

TEST(SmugmugResponse, FieldAccess) {
    // One body holds a number written as text, a number beyond 32 bits and an object, so that
    // every conversion below can be tried on it.
    auto r =
        ZTSmugmugResponse::fromBody(R"({"stat":"ok","Count":"12","Big":1e12,"Image":{"id":5}})");
    // A missing key gives a JSON null and does not throw, so callers may ask for a field before
    // knowing that it is there.
    EXPECT_TRUE(r.objectForKey("Albums").is_null());
    EXPECT_EQ(r.objectForKey("Image")["id"], 5);
    EXPECT_EQ(r.integerForKey("Count"), 12);
    // A value that is no number gives 0, and so does a missing key. A caller that must tell a real
    // 0 from an absent field has to look at objectForKey.
    EXPECT_EQ(r.integerForKey("Image"), 0);
    EXPECT_EQ(r.integerForKey("Missing"), 0);
    // 1e12 is far above 2147483647, so the result is held at the largest int32_t and does not wrap
    // around.
    EXPECT_EQ(r.integerForKey("Big"), INT32_MAX);
    EXPECT_EQ(ZTSmugmugResponse(nullptr).objectForKey("x"), nullptr);
}

// errorMessageForCode picks the text by its argument, not by the response's own code: r carries 35
// and is asked about nineteen codes. The response only lends its message, here "sig", for the
// brackets.
TEST(SmugmugResponse, ServiceCodeMessages) {
    auto r = ZTSmugmugResponse::fromBody(R"({"stat":"fail","code":35,"message":"sig"})");
    auto noMessage = ZTSmugmugResponse::fromBody(R"({"stat":"fail","code":35})");
    struct Row {
        int32_t code;
        std::string want;
    };
    // Codes 1, 3, 18, 98 and 99 have fixed texts that leave the message out. Codes 0, 2, 17 and
    // 100 have no text of their own and share the general sentence.
    const Row rows[] = {
        {1, "Invalid login details"},
        {3, "The current session has expired"},
        {4, "Invalid user (sig)"},
        {16, "Invalid value (sig)"},
        {18, "Invalid API key, please report."},
        {22, "A required parameter was missing (sig), please report."},
        {30, "The request timestamp expired (sig), please report."},
        {32, "The customer key is invalid (sig)."},
        {33, "The authentication nonce is invalid (sig)."},
        {35, "The signature is invalid (sig)."},
        {36, "The access token in invalid (revoked?) (sig)."},
        {37, "The signature method is unsupported (sig)."},
        {38, "The oauth version is unsupported (sig)."},
        {98, "SmugMug is currently unavailable."},
        {99, "SmugMug is currently read-only, please try later."},
        {0, "Unexpected error returned by SmugMug."},
        {2, "Unexpected error returned by SmugMug."},
        {17, "Unexpected error returned by SmugMug."},
        {100, "Unexpected error returned by SmugMug."},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(r.errorMessageForCode(row.code), row.want);
    }
    // Without a message the brackets stay and hold "(null)". The session test expects the same
    // sentence as the detail of a failed access check.
    EXPECT_EQ(noMessage.errorMessageForCode(35), "The signature is invalid ((null)).");
}

// An error is shown in two ways: an alert with a message and a smaller informative text, and a
// single line in the error list. Each row fixes all three texts for one error, so a change to
// either function shows here.
TEST(TrovelErrors, AlertAndErrorListTexts) {
    struct Row {
        Error error;
        std::string alertMessage, alertInformative, listText;
    };
    Error network = Error::make(kTransportErrorDomain, 7, std::string("Could not connect"));
    // Codes 3, 50 and 61 replace the error's description with a fixed sentence, while 80, 81, 90,
    // 91 and 92 show the description itself. The informative text is the service's message where
    // there is one. For 61 without one, the description "Upload refused" takes that place, but for
    // 50 it is dropped.
    const Row rows[] = {
        {makeTrovelError(3, std::string("Error checking access rights."), std::string("bad token")),
         "SmugMug request to check access token failed.", "bad token",
         "SmugMug request to check access token failed. (bad token)"},
        {makeTrovelError(50, std::string("Failed to get galleries from SmugMug.")),
         "SmugMug request to get galleries failed.", "",
         "SmugMug request to get galleries failed."},
        {makeTrovelError(61, std::string("Upload refused")),
         "SmugMug request to upload an image failed.", "Upload refused",
         "SmugMug request to upload an image failed. (Upload refused)"},
        {Error::make(TrovelErrorDomain, 61), "SmugMug request to upload an image failed.", "",
         "SmugMug request to upload an image failed."},
        {makeTrovelError(80, std::string("The destination album details were not found.")),
         "The destination album details were not found.", "",
         "The destination album details were not found."},
        {Error::make(TrovelErrorDomain, 99, std::nullopt, std::string("<html>oops</html>")),
         "SmugMug request failed.", "<html>oops</html>",
         "The operation couldn't be completed. (org.trovel.TrovelErrorDomain error 99.) "
         "(<html>oops</html>)"},
        {makeTrovelError(99, std::string("Image upload failed for IMG_1")),
         "SmugMug request failed.", "", "Image upload failed for IMG_1"},
        {makeTrovelError(81, std::string("Image is too large for export (11.44 Mb)")),
         "Image is too large for export (11.44 Mb)", "",
         "Image is too large for export (11.44 Mb)"},
        {makeTrovelError(92, std::string("Failed to add album to sharegroup."),
                         std::string("no such")),
         "Failed to add album to sharegroup.", "no such",
         "Failed to add album to sharegroup. (no such)"},
        {makeTrovelError(90, std::string("Failed to get sharegroups from SmugMug."),
                         std::string("system error")),
         "Failed to get sharegroups from SmugMug.", "system error",
         "Failed to get sharegroups from SmugMug. (system error)"},
        {makeTrovelError(91, std::string("Failed to create sharegroup.")),
         "Failed to create sharegroup.", "", "Failed to create sharegroup."},
        {network, "Could not connect", "", "Could not connect"},
    };
    for (const Row& row : rows) {
        // The rows have no name, so the error's own description marks the failing one.
        SCOPED_TRACE(row.error.description());
        ErrorAlert alert = errorAlertFor(row.error);
        EXPECT_EQ(alert.message, row.alertMessage);
        EXPECT_EQ(alert.informativeText, row.alertInformative);
        // The list line is the alert message, with the informative text in brackets when there is
        // one. Code 99 is the exception: its alert is general, so the list shows the error's
        // description, or a sentence made of domain and code when it has none.
        EXPECT_EQ(errorListTextFor(row.error), row.listText);
    }
}

// setServiceFailure fills an error slot from a response. Its last argument decides whether an
// error already in the slot survives.
TEST(TrovelErrors, ServiceFailureKeepsOrReplaces) {
    auto refused =
        ZTSmugmugResponse::fromBody(R"({"stat":"fail","code":9,"message":"invalid album"})");
    Error http99 = Error::make(TrovelErrorDomain, 99, std::nullopt, std::string("<html/>"));

    // Both calls start from a copy of the same earlier error, so the flag alone makes the
    // difference.
    Error kept = http99;
    setServiceFailure(&kept, 50, "Failed to get galleries from SmugMug.", &refused,
                      /*keepExisting=*/true);
    EXPECT_TRUE(kept.is(TrovelErrorDomain, 99));

    Error replaced = http99;
    // With the flag off the code 99 error is overwritten whole: code and description come from the
    // arguments, and "invalid album" comes from the response.
    setServiceFailure(&replaced, 50, "Failed to get galleries from SmugMug.", &refused, false);
    EXPECT_TRUE(replaced.is(TrovelErrorDomain, 50));
    EXPECT_EQ(replaced.localizedDescription(), "Failed to get galleries from SmugMug.");
    EXPECT_EQ(replaced.smugMugMessage(), "invalid album");

    // The slot holds no error yet, so the new one is stored even though existing errors are to be
    // kept. The body is no JSON and has no message, which leaves the detail absent.
    Error empty;
    auto silent = ZTSmugmugResponse::fromBody("not json");
    setServiceFailure(&empty, 40, "Failed to get categories from SmugMug.", &silent, true);
    EXPECT_TRUE(empty.is(TrovelErrorDomain, 40));
    EXPECT_FALSE(empty.smugMugMessage());
    setServiceFailure(nullptr, 40, "x", &silent, false);  // no slot: nothing to do, no crash

    // An HTTP error answer says so, with the service's word when there is one.
    struct Row {
        long status;
        std::string body, detail;
    };
    // The status leads the detail only for an HTTP error. 503 with the message "down" gives
    // "SmugMug answered 503: down", 500 without a message ends after the number, and 200 leaves
    // the message alone.
    const Row rows[] = {
        {500, R"({"stat":"ok"})", "SmugMug answered 500"},
        {503, R"({"stat":"fail","code":98,"message":"down"})", "SmugMug answered 503: down"},
        {200, R"({"stat":"fail","code":9,"message":"invalid album"})", "invalid album"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.status);
        auto response = ZTSmugmugResponse::fromBody(row.body);
        // fromBody sees only the body, so the status has to be set before setServiceFailure builds
        // its detail.
        response.setHttpStatus(row.status);
        Error error;
        setServiceFailure(&error, 50, "Failed to get galleries from SmugMug.", &response, false);
        EXPECT_EQ(error.smugMugMessage(), row.detail);
    }
}

}  // namespace
}  // namespace trovel
