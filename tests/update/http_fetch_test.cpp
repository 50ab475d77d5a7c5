#include "update/http_fetch.h"

#include "local_http_server.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace mistvale {

namespace fs = std::filesystem;

TEST(HttpFetch, OnlyHttpsOrPlainHttpToThisMachine) {
    EXPECT_TRUE(IsAllowedUpdateAddress("https://updates.example.com/common/update.php?p=mistvale"));
    EXPECT_TRUE(IsAllowedUpdateAddress("http://127.0.0.1:8080/common/update.php"));
    EXPECT_TRUE(IsAllowedUpdateAddress("http://127.1.2.3/x"));
    EXPECT_TRUE(IsAllowedUpdateAddress("http://localhost/x"));
    EXPECT_TRUE(IsAllowedUpdateAddress("http://[::1]:81/x"));
    EXPECT_FALSE(IsAllowedUpdateAddress("http://updates.example.com/common/update.php"));
    EXPECT_FALSE(IsAllowedUpdateAddress("http://127.0.0.1.example.com/x"));
    EXPECT_FALSE(IsAllowedUpdateAddress("http://10.0.0.1/x"));
    EXPECT_FALSE(IsAllowedUpdateAddress("ftp://127.0.0.1/x"));
    EXPECT_FALSE(IsAllowedUpdateAddress("file:///etc/passwd"));
    EXPECT_FALSE(IsAllowedUpdateAddress(""));
    std::string body = "left over";
    EXPECT_EQ(FetchToString("http://example.com/", body), FetchResult::NotAllowed);
    EXPECT_TRUE(body.empty());
}

namespace {
int credentialAsks = 0;
int GiveCredentials(const std::string&, std::string& user, std::string& password, void* context) {
    ++credentialAsks;
    user = "operator";
    password = "secret";
    return *static_cast<int*>(context);
}
} // namespace

TEST(HttpFetch, StatusesAndProxyCredentialsAskedOnce) {
    const fs::path root = fs::temp_directory_path() / ("mistvale-fetch-" + std::to_string(getpid()));
    fs::create_directories(root);
    std::ofstream(root / "file.bin", std::ios::binary) << std::string(1000, 'x');
    LocalHttpServer server(root.string());
    ASSERT_TRUE(server.Start());
    std::string body;
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/file.bin?p=1", body), FetchResult::Ok);
    EXPECT_EQ(body.size(), 1000u);
    FetchOptions limited;
    limited.maxBytes = 999;
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/file.bin", body, limited), FetchResult::TooLarge);
    EXPECT_TRUE(body.empty());
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/missing", body), FetchResult::BadStatus);
    const fs::path target = root / "download";
    EXPECT_EQ(FetchToFile(server.BaseUrl() + "/missing", target.string()), FetchResult::BadStatus);
    EXPECT_FALSE(fs::exists(target)); // a failed download leaves no file
    EXPECT_EQ(FetchToFile(server.BaseUrl() + "/file.bin", target.string()), FetchResult::Ok);
    EXPECT_EQ(fs::file_size(target), 1000u);
    server.SetStatus(206);
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/file.bin", body), FetchResult::Ok);
    server.SetStatus(500);
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/file.bin", body), FetchResult::BadStatus);

    // 407: the credentials are asked for once and the request sent once more; a refusal ends it.
    server.SetStatus(407);
    int accept = 1;
    FetchOptions withProxy;
    withProxy.credentials = &GiveCredentials;
    withProxy.context = &accept;
    const size_t before = server.Requests().size();
    credentialAsks = 0;
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/file.bin", body, withProxy), FetchResult::BadStatus);
    EXPECT_EQ(credentialAsks, 1);
    EXPECT_EQ(server.Requests().size() - before, 2u);
    accept = 0;
    credentialAsks = 0;
    EXPECT_EQ(FetchToString(server.BaseUrl() + "/file.bin", body, withProxy), FetchResult::BadStatus);
    EXPECT_EQ(credentialAsks, 1);
    EXPECT_EQ(server.Requests().size() - before, 3u);
    std::error_code error;
    fs::remove_all(root, error);
}

// An https:// address through a proxy that wants a password: the 407 comes on the CONNECT of the
// tunnel. The question names the proxy, is asked once for all fetches of a check, and the retried
// CONNECT carries the credentials.
TEST(HttpFetch, AProxyThatAsksOnTheTunnelGetsCredentialsOncePerCheck) {
    LocalHttpServer proxy(fs::temp_directory_path().string());
    ASSERT_TRUE(proxy.Start());
    proxy.SetStatus(407);
    const char* saved = std::getenv("https_proxy");
    const std::string savedValue = saved ? saved : "";
    setenv("https_proxy", proxy.BaseUrl().c_str(), 1);
    unsetenv("no_proxy");
    unsetenv("NO_PROXY");
    static std::string askedFor;
    int accept = 1;
    FetchOptions options;
    options.credentials = [](const std::string& name, std::string& user, std::string& password,
                             void* context) {
        askedFor = name;
        ++credentialAsks;
        user = "operator";
        password = "secret";
        return *static_cast<int*>(context);
    };
    options.context = &accept;
    ProxyLogin login;
    options.login = &login;
    credentialAsks = 0;
    std::string body;
    EXPECT_EQ(FetchToString("https://updates.example.invalid/common/update.php", body, options),
              FetchResult::BadStatus);
    EXPECT_EQ(FetchToString("https://updates.example.invalid/files/mistvale", body, options),
              FetchResult::BadStatus);
    EXPECT_EQ(credentialAsks, 1);
    EXPECT_EQ(askedFor, proxy.BaseUrl());
    const std::vector<std::string> requests = proxy.Requests();
    // Every request is a CONNECT; after the question the credentials go with them (libcurl may first
    // ask the proxy which methods it takes).
    ASSERT_GE(requests.size(), 3u);
    size_t authorized = 0;
    for (const std::string& request : requests) {
        EXPECT_EQ(request.rfind("CONNECT updates.example.invalid:443", 0), 0u) << request;
        authorized += request.find("Proxy-Authorization: Basic b3BlcmF0b3I6c2VjcmV0") != std::string::npos;
    }
    EXPECT_EQ(requests[0].find("Proxy-Authorization"), std::string::npos);
    EXPECT_GE(authorized, 2u); // the retried fetch and the next one
    if (saved)
        setenv("https_proxy", savedValue.c_str(), 1);
    else
        unsetenv("https_proxy");
}

} // namespace mistvale
