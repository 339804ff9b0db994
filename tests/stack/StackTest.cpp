// The local hosting stack itself: what the other tests rely on.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "CurlRun.h"
#include "StackEnv.h"

using vk::stack::runCurl;
using vk::stack::StackEnv;

namespace {

// Checks the running local stack from outside: most tests send requests with curl and judge its
// exit code, HTTP status, headers and body, while the others read stack.env and the database. Each
// test has its own fixture object, which reads stack.env anew and throws before the test body when
// VK_STACK_DIR is unset. The server, database and web folder behind it are shared, so tests that
// add offices, clients or folders name them with uniqueName(). Database rows stay after a test.
class StackTest : public ::testing::Test {
protected:
    StackEnv env = StackEnv::load();
    std::string https(const std::string& portKey, const std::string& path) const
    {
        return "https://localhost:" + env.get(portKey) + path;
    }
};

TEST_F(StackTest, EnvHasEveryKey)
{
    // get() throws for an absent key, which ends the test at once; a key with an empty value fails
    // only its own check and the loop goes on.
    for (const char* key : {"VK_HTTPS_PORT", "VK_BASE", "VK_URL", "VK_CA_FILE", "VK_WEBROOT", "VK_DB_SOCKET",
                            "VK_DB_NAME", "VK_DB_USER", "VK_DB_PASS", "VK_MYSQL", "VK_PROXY_BASIC_PORT",
                            "VK_PROXY_DIGEST_PORT", "VK_PROXY_NTLM_PORT", "VK_PROXY_OPEN_PORT", "VK_PROXY_USER",
                            "VK_PROXY_PASS", "VK_PROXY_DIGEST_REALM", "VK_HTTPS_WRONGNAME_PORT",
                            "VK_HTTPS_UNTRUSTED_PORT", "VK_NGINX_ACCESS_LOG", "VK_APACHE_HTTPS_PORT", "VK_APACHE_BASE",
                            "VK_APACHE_URL", "VK_APACHE_ACCESS_LOG", "VK_APACHE_ERROR_LOG"})
        EXPECT_FALSE(env.get(key).empty()) << key;
    EXPECT_EQ(env.base(), "localhost:" + env.get("VK_HTTPS_PORT") + "/vk");
    // The base has neither scheme nor final slash, the URL has both. Tests append relative paths
    // such as "files/" straight to the URL, so the slash matters.
    EXPECT_EQ(env.url(), "https://" + env.base() + "/");
    EXPECT_EQ(env.get("VK_APACHE_BASE"), "localhost:" + env.get("VK_APACHE_HTTPS_PORT") + "/vk");
    EXPECT_EQ(env.get("VK_APACHE_URL"), "https://" + env.get("VK_APACHE_BASE") + "/");
    // addDocument() writes its file here and does not create the folder.
    EXPECT_TRUE(std::filesystem::is_directory(env.webroot() + "/files"));
}

TEST_F(StackTest, CertificatesVerifyOnlyWhereTheyShould)
{
    // Passing a body makes curl send a POST with a JSON content type; without one runCurl() sends
    // a GET.
    const std::string body = R"({"funkcja":"ksieg_ping","ksiegowa":"","color_nazwa":""})";
    for (const char* port : {"VK_HTTPS_PORT", "VK_APACHE_HTTPS_PORT"}) {
        SCOPED_TRACE(port);
        for (const char* host : {"localhost", "127.0.0.1"}) {
            const auto ok = runCurl(env.caFile(), {"https://" + std::string(host) + ":" + env.get(port) + "/vk/"}, &body);
            EXPECT_EQ(ok.exitCode, 0) << host << ": the certificate names both";
            EXPECT_EQ(ok.status, 200);
            // A status of 200 alone could come from any page; this text shows that the service
            // itself handled the request.
            EXPECT_NE(ok.body.find(R"("error":0)"), std::string::npos) << ok.body;
        }
    }

    const auto wrongName = runCurl(env.caFile(), {https("VK_HTTPS_WRONGNAME_PORT", "/vk/")}, &body);
    // 60 is curl's code for a server certificate it could not verify, be it for the name or for
    // the issuer.
    EXPECT_EQ(wrongName.exitCode, 60);
    const auto untrusted = runCurl(env.caFile(), {https("VK_HTTPS_UNTRUSTED_PORT", "/vk/")}, &body);
    EXPECT_EQ(untrusted.exitCode, 60);
    // Without host-name checking the first is fine: only its name is wrong.
    const auto wrongNameUnchecked =
        runCurl(env.caFile(), {"--connect-to", "wrong.example:" + env.get("VK_HTTPS_WRONGNAME_PORT") + ":127.0.0.1:" +
                                                   env.get("VK_HTTPS_WRONGNAME_PORT"),
                               "https://wrong.example:" + env.get("VK_HTTPS_WRONGNAME_PORT") + "/vk/"},
                &body);
    // --connect-to changes only where curl connects; the certificate is still checked against
    // wrong.example from the URL. Success therefore shows that the issuer is trusted and that the
    // 60 above came from the name "localhost" alone.
    EXPECT_EQ(wrongNameUnchecked.exitCode, 0);
}

TEST_F(StackTest, ProxiesTunnelWithTheirOwnScheme)
{
    // An https target makes curl ask the proxy for a CONNECT tunnel, so a refusal by the proxy
    // ends the run with exit code 56 and no answer from the target.
    const std::string target = https("VK_HTTPS_PORT", "/t/ping.php");
    const std::string user = env.get("VK_PROXY_USER") + ":" + env.get("VK_PROXY_PASS");
    struct Case {
        const char* portKey;
        std::vector<std::string> auth;
        int exitCode;
    } cases[] = {
        {"VK_PROXY_OPEN_PORT", {}, 0},
        {"VK_PROXY_BASIC_PORT", {"--proxy-basic", "--proxy-user", user}, 0},
        {"VK_PROXY_DIGEST_PORT", {"--proxy-digest", "--proxy-user", user}, 0},
        {"VK_PROXY_NTLM_PORT", {"--proxy-ntlm", "--proxy-user", "anyone:anything"}, 0},
        {"VK_PROXY_BASIC_PORT", {"--proxy-basic", "--proxy-user", env.get("VK_PROXY_USER") + ":wrong"}, 56},
        {"VK_PROXY_DIGEST_PORT", {"--proxy-digest", "--proxy-user", env.get("VK_PROXY_USER") + ":wrong"}, 56},
        {"VK_PROXY_BASIC_PORT", {}, 56},
    };
    for (const auto& c : cases) {
        // runCurl() passes an empty --noproxy list, so even a localhost target goes through this
        // proxy, whatever the environment says.
        std::vector<std::string> args = {"--proxy", "http://127.0.0.1:" + env.get(c.portKey)};
        args.insert(args.end(), c.auth.begin(), c.auth.end());
        args.push_back(target);
        const auto r = runCurl(env.caFile(), args);
        EXPECT_EQ(r.exitCode, c.exitCode) << c.portKey << " " << (c.auth.empty() ? "" : c.auth.back());
        // A 407 is looked for only in refused cases, since a successful challenge scheme such as
        // Digest may also have one in its earlier header blocks.
        if (c.exitCode == 0)
            EXPECT_EQ(r.body, "pong") << c.portKey;
        else
            EXPECT_NE(r.headers.find(" 407 "), std::string::npos) << r.headers;
    }
    // Each authenticating port offers its own scheme only.
    for (auto [key, scheme] : {std::pair{"VK_PROXY_BASIC_PORT", "Basic"}, {"VK_PROXY_DIGEST_PORT", "Digest"},
                               {"VK_PROXY_NTLM_PORT", "NTLM"}}) {
        // No credentials are given, so the answer is the proxy's challenge.
        const auto r = runCurl(env.caFile(), {"--proxy", "http://127.0.0.1:" + env.get(key), target});
        const auto offered = r.header("Proxy-Authenticate");
        // Cuts at the first space: "Basic realm=..." gives "Basic". A bare "NTLM" has no space, so
        // find() returns npos and the whole value is kept. An absent header gives "" and fails.
        EXPECT_EQ(offered.substr(0, offered.find(' ')), scheme) << r.headers;
    }
}

TEST_F(StackTest, ProxyTunnelsOnlyToTheStacksHttpsPorts)
{
    // The proxy's own port is open, but not a CONNECT target.
    const auto r = runCurl(env.caFile(), {"--proxy", "http://127.0.0.1:" + env.get("VK_PROXY_OPEN_PORT"),
                                          "https://localhost:" + env.get("VK_PROXY_BASIC_PORT") + "/"});
    EXPECT_EQ(r.exitCode, 56);
    // 403 tells a forbidden target from missing credentials, which would be a 407.
    EXPECT_NE(r.headers.find(" 403 "), std::string::npos) << r.headers;
    // Apache's port is one of them.
    const std::string body = R"({"funkcja":"ksieg_ping","ksiegowa":"","color_nazwa":""})";
    const auto apache = runCurl(env.caFile(), {"--proxy", "http://127.0.0.1:" + env.get("VK_PROXY_OPEN_PORT"),
                                               env.get("VK_APACHE_URL")}, &body);
    EXPECT_EQ(apache.exitCode, 0);
    EXPECT_NE(apache.body.find(R"("error":0)"), std::string::npos) << apache.body;
}

TEST_F(StackTest, ConnectionHeadersShowKeepAlive)
{
    const auto url = https("VK_HTTPS_PORT", "/t/ping.php");
    // Both URLs go to one curl process, as separate runs could not share a connection. The single
    // -o covers only the first URL, so the checks below use the headers, which are kept for both
    // answers.
    const auto r = runCurl(env.caFile(), {url, url});
    ASSERT_EQ(r.exitCode, 0);
    // header() forgets its value at each new status line, so this is the second answer's count; a
    // fresh connection would give 1.
    EXPECT_EQ(r.header("X-Conn-Requests"), "2") << "curl reuses the connection for the second URL";
    EXPECT_FALSE(r.header("X-Conn").empty());
}

// nginx by its own rule, Apache by the rules the web service put into files/ at its first request.
TEST_F(StackTest, StoredFilesAreNotServed)
{
    // The innermost call runs first: the client needs the office's number and the document needs
    // the client's. The bytes serve as a marker to search for in the answers.
    const auto id = env.addDocument(
        env.addClient(env.addOffice(StackEnv::uniqueName("of"), "p"), StackEnv::uniqueName("cl"), "p"), "PNGDATA");
    for (const char* url : {"VK_URL", "VK_APACHE_URL"}) {
        for (const std::string& path : {"files/" + std::to_string(id) + ".png", std::string("files/")}) {
            const auto r = runCurl(env.caFile(), {env.get(url) + path});
            EXPECT_EQ(r.status, 403) << url << " " << path;
            EXPECT_EQ(r.body.find("PNGDATA"), std::string::npos) << url;
            // This also fails if the error page repeats the requested file name.
            EXPECT_EQ(r.body.find(std::to_string(id) + ".png"), std::string::npos) << url << ": listed";
        }
    }
}

// Apache is set up as shared hostings set it: a folder without rules of its own is served and
// listed, and a folder's .htaccess is honoured. Without that, its refusals above would prove nothing.
TEST_F(StackTest, ApacheListsFoldersAndHonoursTheirRules)
{
    const std::string name = "open_" + StackEnv::uniqueName("d");
    const std::filesystem::path dir = std::filesystem::path(env.get("VK_STACK_DIR")) / "www" / name;
    std::filesystem::create_directories(dir);
    std::ofstream(dir / "a.txt") << "OPENDATA";
    // The final slash lets file names be appended and avoids Apache's redirect for a folder
    // without one, which runCurl() would not follow.
    const std::string url = https("VK_APACHE_HTTPS_PORT", "/" + name + "/");

    auto r = runCurl(env.caFile(), {url + "a.txt"});
    EXPECT_EQ(r.status, 200);
    EXPECT_EQ(r.body, "OPENDATA");
    r = runCurl(env.caFile(), {url});
    EXPECT_EQ(r.status, 200);
    EXPECT_NE(r.body.find("a.txt"), std::string::npos) << r.body;

    // Written only after the folder was served and listed, so the 403s below come from this rule.
    // Apache reads it per request, without a restart, and the temporary stream closes the file
    // before the next line runs.
    std::ofstream(dir / ".htaccess") << "Require all denied\n";
    for (const char* path : {"a.txt", ""})
        EXPECT_EQ(runCurl(env.caFile(), {url + path}).status, 403) << path;
    std::filesystem::remove_all(dir);
}

TEST_F(StackTest, LargeBodiesAreAccepted)
{
    // 25 MiB, 26,214,400 bytes; runCurl() passes it through a file, so the command line's length
    // limit does not apply.
    const std::string big(25 * 1024 * 1024, 'x');
    const auto r = runCurl(env.caFile(), {https("VK_HTTPS_PORT", "/t/ping.php")}, &big);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.status, 200);
}

// A MariaDB that starts removes every "#sql*" file in its temporary folder: a shared /tmp would lose
// the temporary tables of another stack's server (or of its installation) running meanwhile.
TEST_F(StackTest, DatabaseKeepsItsTemporaryFilesInTheStackFolder)
{
    const std::string tmpdir = env.scalar("SELECT @@tmpdir");
    const std::string stack = std::filesystem::canonical(env.get("VK_STACK_DIR")).string();
    // The slash keeps a sibling out: for "/tmp/s", the folder "/tmp/s2/x" must not match. rfind()
    // from position 0 tests the prefix only.
    EXPECT_EQ(tmpdir.rfind(stack + "/", 0), 0u) << tmpdir;
}

TEST_F(StackTest, FixturesPutRowsAndFilesInPlace)
{
    // The quote, backslash and comment mark try quote()'s hex literal; the tab and newline try
    // parseBatch(), where an unescaped one would split the cell or row.
    const std::string nasty = "o'Brien\\\"; DROP TABLE trbn_osoby; -- \t\nżółw";
    const auto office = env.addOffice(nasty + StackEnv::uniqueName("x"), "pass'\\", false);
    const auto client = env.addClient(office, StackEnv::uniqueName("cl"), "secret");
    // The explicit length keeps the zero byte and the one after it; a plain literal would end
    // after 4 bytes.
    const auto doc = env.addDocument(client, std::string("\x89PNG\0\x01", 6), "opis ż", "2001-02-03 04:05:06");

    const auto rows = env.query("SELECT nazwa, haslo = PASSWORD('pass''\\\\'), active, owner_id FROM trbn_osoby WHERE id = " +
                                std::to_string(office));
    ASSERT_EQ(rows.size(), 1u);
    // Only the start is compared, because the unique suffix follows it.
    EXPECT_EQ(rows[0][0]->rfind("O'BRIEN\\\"; DROP TABLE TRBN_OSOBY; -- \t\nŻÓŁW", 0), 0u)
        << "upper case, escapes read back: " << *rows[0][0];
    EXPECT_EQ(rows[0][1], "1");
    EXPECT_EQ(rows[0][2], "0");
    // An office has no owner, which insertPerson() stores as NULL; a client holds its office's
    // number there.
    EXPECT_FALSE(rows[0][3].has_value());
    EXPECT_EQ(env.scalar("SELECT owner_id FROM trbn_osoby WHERE id = " + std::to_string(client)), std::to_string(office));

    const auto docRow = env.query("SELECT osoba_id, load_time, first_get_time, description FROM trbn_documents WHERE id = " +
                                  std::to_string(doc));
    ASSERT_EQ(docRow.size(), 1u);
    EXPECT_EQ(docRow[0][0], std::to_string(client));
    EXPECT_EQ(docRow[0][1], "2001-02-03 04:05:06");
    EXPECT_FALSE(docRow[0][2].has_value());
    EXPECT_EQ(docRow[0][3], "opis ż");
    // Stops here when the file is missing, since file_size() would throw.
    ASSERT_TRUE(std::filesystem::exists(env.documentPath(doc)));
    EXPECT_EQ(std::filesystem::file_size(env.documentPath(doc)), 6u);
    env.removeStoredFile(doc);
    EXPECT_FALSE(std::filesystem::exists(env.documentPath(doc)));

    EXPECT_THROW(env.query("SELECT no_such_column FROM trbn_osoby"), std::runtime_error);
    // Process number and salt are the same in both calls; the counter alone makes the names
    // differ.
    EXPECT_NE(StackEnv::uniqueName("a"), StackEnv::uniqueName("a"));
}

} // namespace
