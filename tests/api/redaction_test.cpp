// Secrets stay out of log lines: gallery passwords, token secrets and the access check's
// answer are shown redacted, everything else as it is.
#include <gtest/gtest.h>

#include "api/request_method_helper.h"
#include "platform/http.h"

namespace trovel {
namespace {

// Feeds three redacting functions text that mixes secrets with ordinary values, and checks that
// the secrets vanish while the rest survives. Call arguments and JSON answers are searched for
// fragments, while other bodies and URLs are compared in full.
TEST(Redaction, LogTextsHideSecretsOnly) {
    nlohmann::json arguments = {{"Title", "Holiday"},
                                {"Password", "hunter2"},
                                {"SitePassword", "x"},
                                {"Public", "false"},
                                {"AccessPassworded", true}};
    std::string logged = redactedForLog(arguments);
    EXPECT_EQ(logged.find("hunter2"), std::string::npos) << logged;
    EXPECT_NE(logged.find("Holiday"), std::string::npos);
    // Looking for "Password" anywhere in a name would be too broad, since this name contains it.
    EXPECT_NE(logged.find("\"AccessPassworded\":true"), std::string::npos)
        << "a flag is not a secret";

    std::string check =
        R"({"stat":"ok","Auth":{"Token":{"id":"key123","Secret":"s3cr3t"},"User":{"Name":"fred"}}})";
    std::string body = redactedBodyForLog(check);
    EXPECT_EQ(body.find("s3cr3t"), std::string::npos) << body;
    EXPECT_NE(body.find("key123"), std::string::npos);
    EXPECT_NE(body.find("fred"), std::string::npos);
    // Form data with a token secret is replaced whole, so oauth_token=abc goes too.
    EXPECT_EQ(redactedBodyForLog("oauth_token=abc&oauth_token_secret=def"), "<redacted>");
    EXPECT_EQ(redactedBodyForLog("<html>Not found</html>"), "<html>Not found</html>");

    struct Row {
        std::string url, logged;
    };
    // Only the secret's value is replaced; its name and the parameters after it stay, as &x=1
    // shows. URLs without a secret come back unchanged.
    const Row rows[] = {
        {"http://h/p?method=smugmug.albums.create&Title=T&Password=p%20w",
         "http://h/p?method=smugmug.albums.create&Title=T&Password=<redacted>"},
        {"http://h/p?consumer_secret=abc&x=1", "http://h/p?consumer_secret=<redacted>&x=1"},
        {"http://h/p?method=m", "http://h/p?method=m"},
        {"http://h/photo.jpg", "http://h/photo.jpg"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.url);
        EXPECT_EQ(http::redactUrl(row.url), row.logged);
    }
}

}  // namespace
}  // namespace trovel
