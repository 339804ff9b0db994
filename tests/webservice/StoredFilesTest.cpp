// The folder of the stored files on both fronts of the stack (nginx, Apache httpd): the web service
// puts the deny rules that Apache honours into it, so that no document is handed out by its
// address, and keeps answering where it cannot put them there.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>

#include "WebServiceClient.h"

namespace fs = std::filesystem;
using vk::stack::CurlResult;
using vk::stack::runCurl;
using vk::stack::StackEnv;
using vk::wstest::Answer;
using vk::wstest::jstr;

namespace {

std::string SourceDir()
{
    const char* dir = std::getenv("VK_SOURCE_DIR");
    return dir && *dir ? dir : VK_DEFAULT_SOURCE_DIR;
}

std::string ReadFile(const fs::path& path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// An installation of the package of its own, beside the stack's first one: the tests change its
// folder of stored files, which tests running meanwhile must not see.
const StackEnv& Installation()
{
    static const StackEnv env = [] {
        const std::string name = "sf" + std::to_string(::getpid());
        const std::string stack = std::getenv("VK_STACK_DIR");
        const std::string cmd = "bash '" + SourceDir() + "/tests/stack/stack.sh' install '" + stack + "' '" +
                                SourceDir() + "/webservice' " + name + " 2>&1";
        std::string out;
        if (vk::wstest::runCommand(cmd, &out) != 0)
            throw std::runtime_error(cmd + " failed: " + out);
        return StackEnv(stack + "/install-" + name + ".env");
    }();
    return env;
}

struct Front {
    const char* name;
    const char* urlKey;
};
const Front kFronts[] = {{"nginx", "VK_URL"}, {"Apache httpd", "VK_APACHE_URL"}};

class StoredFilesTest : public ::testing::Test {
protected:
    const StackEnv& env = Installation();
    vk::wstest::WebService ws{env};
    const fs::path files = fs::path(env.webroot()) / "files";
    const fs::path rules = files / ".htaccess";
    const std::string office = StackEnv::uniqueName("sfoffice");
    const long long clientId = env.addClient(env.addOffice(office, "opw"), StackEnv::uniqueName("sfclient"), "cpw");

    // Every test starts from a folder whose rules the service has just written.
    void SetUp() override
    {
        fs::remove_all(rules);
        ping(kFronts[0]);
        ASSERT_TRUE(fs::is_regular_file(rules));
    }
    void TearDown() override { fs::remove_all(rules); }

    long long addDocument(const std::string& tag) const { return env.addDocument(clientId, bytesOf(tag)); }
    static std::string bytesOf(const std::string& tag) { return "\x89PNG stored " + tag; }

    // A request that reads no stored file.
    Answer ping(const Front& front) const
    {
        return ws.call({{"funkcja", jstr("ksieg_ping")}, {"ksiegowa", jstr("nobody")}, {"color_nazwa", jstr("x")}},
                       env.get(front.urlKey));
    }
    Answer docCall(const Front& front, const char* method, long long id, bool pernament = false) const
    {
        std::vector<std::pair<std::string, std::string>> m = {{"funkcja", jstr(method)}, {"cos_nazwa", jstr(office)},
                                                              {"color_nazwa", jstr("opw")},
                                                              {"file_id", std::to_string(id)}};
        if (pernament)
            m.emplace_back("pernament", "true");
        return ws.call(m, env.get(front.urlKey));
    }
    void expectDownload(const Front& front, long long id, const std::string& bytes) const
    {
        const Answer a = docCall(front, "getdoc", id);
        EXPECT_EQ(a.error(), 0) << front.name << ": " << a.raw;
        std::string got;
        EXPECT_TRUE(vk::wstest::decodeBase64(a.text("plik"), got)) << a.raw;
        EXPECT_EQ(got, bytes) << front.name;
    }
    CurlResult get(const Front& front, const std::string& path) const
    {
        return runCurl(env.caFile(), {env.get(front.urlKey) + path});
    }
    // Neither the document nor the folder's listing comes back, by any front.
    void expectRefused(long long id, const std::string& bytes) const
    {
        const std::string file = std::to_string(id) + ".png";
        for (const Front& front : kFronts) {
            for (const std::string& path : {"files/" + file, std::string("files/")}) {
                SCOPED_TRACE(std::string(front.name) + " GET " + path);
                const CurlResult r = get(front, path);
                EXPECT_EQ(r.exitCode, 0);
                EXPECT_TRUE(r.status == 403 || r.status == 404) << r.status;
                EXPECT_EQ(r.body.find(bytes), std::string::npos);
                EXPECT_EQ(r.body.find(file), std::string::npos) << "listed";
            }
        }
    }
};

TEST_F(StoredFilesTest, DocumentsAreHandedOutOnlyByTheServiceOnBothFronts)
{
    const long long id = addDocument("both");
    for (const Front& front : kFronts)
        expectDownload(front, id, bytesOf("both"));
    expectRefused(id, bytesOf("both"));
}

// Missing rules (a package installed before they existed, or removed by hand) are written again
// by the next request of any kind, before it could read a stored file.
TEST_F(StoredFilesTest, MissingRulesComeBackWithTheNextRequest)
{
    const long long id = addDocument("again");
    fs::remove(rules);
    // Without them, Apache as shared hostings set it up hands the document out.
    const CurlResult open = get(kFronts[1], "files/" + std::to_string(id) + ".png");
    ASSERT_EQ(open.status, 200);
    ASSERT_EQ(open.body, bytesOf("again"));

    EXPECT_EQ(ping(kFronts[1]).error(), 0);
    ASSERT_TRUE(fs::is_regular_file(rules));
    expectRefused(id, bytesOf("again"));
    // Written in one piece: nothing else is left in the folder.
    for (const auto& entry : fs::directory_iterator(files))
        EXPECT_NE(entry.path().filename().string().rfind(".htaccess.", 0), 0u) << entry.path();
}

// The rules hold for httpd 2.4 (checked above) and for 2.2, whose branch Apache's compatibility
// module reads as well: given alone in a folder of its own, it refuses too.
TEST_F(StoredFilesTest, RulesOfTheOlderServerRefuseAsWell)
{
    const std::string text = ReadFile(rules);
    const std::string open = "<IfModule !mod_authz_core.c>\n";
    const size_t from = text.find(open);
    ASSERT_NE(from, std::string::npos) << text;
    const size_t to = text.find("</IfModule>", from);
    ASSERT_NE(to, std::string::npos) << text;
    const std::string older = text.substr(from + open.size(), to - from - open.size());
    EXPECT_NE(older.find("Deny from all"), std::string::npos) << older;
    EXPECT_EQ(older.find("Require"), std::string::npos) << older;

    const fs::path dir = fs::path(env.get("VK_STACK_DIR")) / "www" / StackEnv::uniqueName("older");
    fs::create_directories(dir);
    std::ofstream(dir / "a.png") << "OLDER";
    std::ofstream(dir / ".htaccess") << older;
    const std::string url = "https://localhost:" + env.get("VK_APACHE_HTTPS_PORT") + "/" + dir.filename().string() + "/";
    for (const char* path : {"a.png", ""}) {
        const CurlResult r = runCurl(env.caFile(), {url + path});
        EXPECT_EQ(r.status, 403) << path;
        EXPECT_EQ(r.body.find("OLDER"), std::string::npos);
    }
    fs::remove_all(dir);
    EXPECT_NE(text.find("Options -Indexes"), std::string::npos) << text;
}

// A rules file the hosting's owner put there is not touched.
TEST_F(StoredFilesTest, ExistingRulesAreKept)
{
    const std::string own = "# the office's own rules\nRequire all denied\n";
    std::ofstream(rules, std::ios::binary | std::ios::trunc) << own;
    const long long id = addDocument("own");
    expectDownload(kFronts[1], id, bytesOf("own"));
    EXPECT_EQ(ReadFile(rules), own);
    expectRefused(id, bytesOf("own"));
}

// Where the rules cannot be written (here a folder stands in their place), the service answers as
// before on both fronts and leaves nothing behind.
TEST_F(StoredFilesTest, ServiceWorksWhereTheRulesCannotBeWritten)
{
    fs::remove(rules);
    fs::create_directory(rules);
    for (const Front& front : kFronts) {
        SCOPED_TRACE(front.name);
        const long long id = addDocument(front.name);
        expectDownload(front, id, bytesOf(front.name));
        const Answer a = docCall(front, "deldoc", id, true);
        EXPECT_EQ(a.error(), 0) << a.raw;
        EXPECT_EQ(a.id(), std::to_string(id));
        EXPECT_FALSE(fs::exists(env.documentPath(id)));
    }
    EXPECT_TRUE(fs::is_directory(rules));
    for (const auto& entry : fs::directory_iterator(files))
        EXPECT_NE(entry.path().filename().string().rfind(".htaccess.", 0), 0u) << entry.path();
}

} // namespace
