#include <gtest/gtest.h>

#include "logs/redact.hpp"

namespace sp {
namespace {

TEST(Redact, AddressesLoseTheirUserAndPassword) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"UV_INDEX_URL=https://alice:S3cretPassw0rd@pypi.corp.example/simple",
         "UV_INDEX_URL=https://***@pypi.corp.example/simple"},
        {"http://token@proxy.test:3128", "http://***@proxy.test:3128"},
        // An "@" in the path or query is no user.
        {"https://example.com/a@b?c=d@e", "https://example.com/a@b?c=d@e"},
        {"see https://u:p@a.test/x and http://v:q@b.test.", "see https://***@a.test/x and http://***@b.test."},
        {"'https://u:p@a.test'", "'https://***@a.test'"},
        {"a password with an @ in it: https://u:p@ss@a.test/", "a password with an @ in it: https://***@a.test/"},
        {"no address: user@example.com", "no address: user@example.com"},
        {"://@", "://@"},
        {"x://", "x://"},
        {"", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_addresses(c.text), c.masked) << c.text;
}

TEST(Redact, TheReportMasksTheUsualSecretShapesAndKeepsTheirNames) {
    struct Case {
        const char* text;
        const char* masked;
    };
    const Case cases[] = {
        {"connecting with password=hunter2 now", "connecting with password=*** now"},
        {"DB_PASSWORD=x OPENAI_API_KEY=sk-123 token=abc&next=1", "DB_PASSWORD=*** OPENAI_API_KEY=*** token=***&next=1"},
        {"client_secret=s3; other=kept", "client_secret=***; other=kept"},
        {"Authorization: Basic YWxpY2U6cHc=", "Authorization: ***"},
        {"header authorization: Bearer abc.def", "header authorization: ***"},
        {"sent Bearer eyJhbGciOi.x.y to the hub", "sent Bearer *** to the hub"},
        {"GET /runs?api_key=k1&page=2 https://u:p@h.test/", "GET /runs?api_key=***&page=2 https://***@h.test/"},
        {"password= (empty)", "password= (empty)"},
        {"nothing secret here=1", "nothing secret here=1"},
    };
    for (const Case& c : cases) EXPECT_EQ(mask_secrets(c.text), c.masked) << c.text;
}

}  // namespace
}  // namespace sp
