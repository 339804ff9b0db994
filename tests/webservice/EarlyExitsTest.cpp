// The web service's early error exits and their order, refused queries, injection attempts and
// what the package's other files answer, over HTTPS against the installed package.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "WebServiceClient.h"

using vk::stack::StackEnv;
using vk::wstest::Answer;
using vk::wstest::jstr;

namespace fs = std::filesystem;

namespace {

// Every method's argument list in order, with a valid value for each.
struct Method {
    const char* name;
    // The second of each pair is JSON as sent: text goes through jstr(), while numbers and true
    // stay bare.
    std::vector<std::pair<std::string, std::string>> args;
};
// Order matters at both levels. The arguments follow the order in which the service checks them,
// and FirstMissingArgumentInListOrderIsNamed picks listksiegdoc and deldoc by position, as entries
// 3 and 5, so a method inserted above them shifts those lookups.
const std::vector<Method> kMethods = {
    {"ksieg_ping", {{"ksiegowa", jstr("x")}, {"color_nazwa", jstr("y")}}},
    {"ksieg_insert", {{"ksiegowa", jstr("x")}, {"color_nazwa", jstr("y")}}},
    {"ksieg_update", {{"ksiegowa", jstr("x")}, {"color_nazwa", jstr("y")}, {"new_color_nazwa", jstr("z")}, {"new_active", "true"}}},
    {"listksiegdoc",
     {{"ksiegowa", jstr("x")}, {"color", jstr("y")}, {"from", "0"}, {"count", "1"}, {"only_new_doc", "0"},
      {"from_time", jstr("2000-01-01")}, {"to_time", jstr("2100-01-01")}, {"order_ascending", "1"}}},
    {"getdoc", {{"cos_nazwa", jstr("x")}, {"color_nazwa", jstr("y")}, {"file_id", "1"}}},
    {"deldoc", {{"cos_nazwa", jstr("x")}, {"color_nazwa", jstr("y")}, {"file_id", "1"}}},
};

// Each test gets its own client and may install altered copies of the package beside the real one.
// Those copies live until TearDown, so a test can send several requests to one of them.
class EarlyExitsTest : public ::testing::Test {
protected:
    // Must be declared before env, which is bound to a reference obtained from it.
    vk::wstest::WebService ws{StackEnv::load()};
    const StackEnv& env = ws.env();

    // Checks an answer that ends before any result exists. It has exactly the two members error
    // and errorstr, in that order, and a content type without a charset, whereas successful
    // answers carry "; charset=utf-8". The HTTP status stays 200, so a caller has to read error to
    // notice the failure.
    static void expectEarly(const Answer& a, int error, const std::string& errorstr)
    {
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.contentType, "application/json") << a.raw;
        EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr"})) << a.raw;
        EXPECT_EQ(a.error(), error) << a.raw;
        EXPECT_EQ(a.errorstr(), errorstr) << a.raw;
    }

    // A copy of the installed scripts in a folder of its own, with one settings constant replaced.
    std::string installBroken(const std::string& constant, const std::string& value) const
    {
        const std::string name = "broken_" + StackEnv::uniqueName("db");
        // The copy sits under the stack's www folder, so the running web server serves it under
        // the folder's name; the unique name keeps copies of different cases apart.
        const fs::path dir = fs::path(env.get("VK_STACK_DIR")) / "www" / name;
        fs::create_directories(dir / "files");
        fs::copy_file(fs::path(env.webroot()) / "index.php", dir / "index.php");
        fs::copy_file(fs::path(env.webroot()) / "functions.php", dir / "functions.php");
        std::ifstream in(fs::path(env.webroot()) / "settings.inc.php", std::ios::binary);
        std::string settings((std::istreambuf_iterator<char>(in)), {});
        // The key ends just behind the opening quote of the value, so the replaced range runs from
        // there to the next quote. With "_DB_NAME_", define('_DB_NAME_', 'abc') keeps its quotes
        // and changes only abc. A new value therefore must not contain a single quote itself.
        const std::string key = "define('" + constant + "', '";
        const auto at = settings.find(key);
        EXPECT_NE(at, std::string::npos);
        const auto end = settings.find('\'', at + key.size());
        settings.replace(at + key.size(), end - at - key.size(), value);
        // The temporary stream is destroyed at the end of this statement, which flushes and closes
        // the file before the returned URL can be requested.
        std::ofstream(dir / "settings.inc.php", std::ios::binary) << settings;
        // Remembered for TearDown, which deletes the whole folder.
        brokenDirs_.push_back(dir);
        return "https://localhost:" + env.get("VK_HTTPS_PORT") + "/" + name + "/";
    }
    void TearDown() override
    {
        for (const auto& d : brokenDirs_)
            fs::remove_all(d);
    }

private:
    // Mutable because installBroken() is const but still has to record what it created.
    mutable std::vector<fs::path> brokenDirs_;
};

TEST_F(EarlyExitsTest, FunkcjaMissingOrNotText)
{
    // shown is what the service repeats in its message. A value that is not text is turned into
    // text first: 5 gives "5", true gives "1", false and null give nothing, and an array appears
    // as its JSON. Where shown is empty, the message keeps both spaces around the gap.
    struct Case {
        std::string body;
        std::string shown;
    } cases[] = {
        {"", ""},
        {"not json", ""},
        {"[1,2]", ""},
        {"{}", ""},
        {R"({"funkcja":null})", ""},
        {R"({"funkcja":5})", "5"},
        {R"({"funkcja":true})", "1"},
        {R"({"funkcja":false})", ""},
        {R"({"funkcja":["ksieg_ping"]})", R"(["ksieg_ping"])"},
        {R"({"Funkcja":"ksieg_ping"})", ""},
    };
    for (const auto& c : cases)
        expectEarly(ws.post(c.body), 1, "Funkcja " + c.shown + " nie ustawiona");
    // A GET has no body at all.
    const auto get = vk::stack::runCurl(env.caFile(), {env.url()});
    // Compared as raw text, so the member order and the double space are checked as well.
    EXPECT_EQ(get.body, R"({"error":1,"errorstr":"Funkcja  nie ustawiona"})");
}

TEST_F(EarlyExitsTest, UnknownMethodWithDefaultEscaping)
{
    // Each name is text, so it passes the funkcja check and fails at the method lookup, even the
    // empty one. The lookup is exact: upper case, a trailing space and the trbn_ prefix of the SQL
    // routines all make a different name.
    for (const std::string name : {"", "KSIEG_PING", "ksieg_ping ", "trbn_ksieg_ping", "nope/ż"}) {
        const auto a = ws.call({{"funkcja", jstr(name)}});
        expectEarly(a, 1, "Metoda " + name + " nie istnieje");
    }
    EXPECT_EQ(ws.call({{"funkcja", jstr("nope/ż")}}).raw, R"({"error":1,"errorstr":"Metoda nope\/\u017c nie istnieje"})");
}

TEST_F(EarlyExitsTest, FirstMissingArgumentInListOrderIsNamed)
{
    for (const auto& m : kMethods) {
        // i is the argument that has to be named. Leaving out the last argument as well shows that
        // the first gap in list order wins.
        for (size_t i = 0; i < m.args.size(); ++i) {
            SCOPED_TRACE(std::string(m.name) + " without " + m.args[i].first);
            // Everything before it present; it missing (or null); a later one missing as well.
            std::vector<std::pair<std::string, std::string>> req = {{"funkcja", jstr(m.name)}};
            // Traced for getdoc: i = 0 sends only color_nazwa, so cos_nazwa and file_id are both
            // missing and cos_nazwa is named. i = 1 sends cos_nazwa and a null color_nazwa, and
            // drops file_id. i = 2 sends the first two and drops file_id. Odd positions thus test
            // null, even ones absence.
            for (size_t k = 0; k < m.args.size(); ++k) {
                if (k < i || (k > i && k + 1 < m.args.size()))
                    req.push_back(m.args[k]);
                else if (k == i && i % 2 == 1)
                    req.emplace_back(m.args[k].first, "null");
            }
            expectEarly(ws.call(req), 2, m.args[i].first + " argument nie ustawiony");
        }
    }
    // "pernament" is no argument: deldoc runs without it.
    auto req = kMethods[5].args;
    req.insert(req.begin(), {"funkcja", jstr("deldoc")});
    // The placeholder credentials match no document, so the call succeeds with id "0". Error 0 is
    // what shows that the argument check was passed.
    EXPECT_EQ(ws.call(req).raw, R"({"error":0,"errorstr":"wynik poprawny","id":"0"})");
    // listksiegdoc reads "color", not "color_nazwa".
    req = {{"funkcja", jstr("listksiegdoc")}, {"color_nazwa", jstr("y")}};
    // Every other argument is supplied, so the message can only be about color.
    for (size_t k = 0; k < kMethods[3].args.size(); ++k)
        if (kMethods[3].args[k].first != "color")
            req.push_back(kMethods[3].args[k]);
    expectEarly(ws.call(req), 2, "color argument nie ustawiony");
}

TEST_F(EarlyExitsTest, UnreachableDatabaseComesAfterTheMethodCheckAndBeforeTheArguments)
{
    // Each case spoils one constant and leaves the others working, so the error code belongs to
    // that constant alone. An empty text is found at position 0 of any string, which leaves the
    // 2002 case checked by its number only.
    struct Case {
        const char* constant;
        std::string value;
        int error;
        const char* text;
    } cases[] = {
        {"_DB_PASSWD_", "wrong-password", 1045, "Access denied for user"},
        {"_DB_NAME_", "vk_no_such_database", 1049, "Unknown database"},
        {"_DB_SERVER_", "127.0.0.1", 2002, ""},  // the server has no TCP port
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.constant);
        const auto url = installBroken(c.constant, c.value);
        // The request has no arguments at all. Getting the connection error instead of error 2
        // proves that the connection is opened before the arguments are checked.
        const auto a = ws.call({{"funkcja", jstr("ksieg_ping")}}, url);
        EXPECT_EQ(a.contentType, "application/json");
        EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr"})) << a.raw;
        EXPECT_EQ(a.error(), c.error) << a.raw;
        EXPECT_NE(a.errorstr().find(c.text), std::string::npos) << a.raw;
        // The configured password must not show up in the message passed on to the caller.
        EXPECT_EQ(a.raw.find("wrong-password"), std::string::npos);
        // The same broken copy still answers with error 1 here and below, so both checks of
        // funkcja come before the connection.
        expectEarly(ws.call({{"funkcja", jstr("nope")}}, url), 1, "Metoda nope nie istnieje");
        expectEarly(ws.call({{"funkcja", "7"}}, url), 1, "Funkcja 7 nie ustawiona");
    }
}

TEST_F(EarlyExitsTest, RefusedQueryGivesTheDatabasesOwnError)
{
    // These requests are complete, so they pass the argument check and fail inside the database: a
    // date that is no date, a number that is no number, and a name of 101 characters.
    struct Case {
        std::vector<std::pair<std::string, std::string>> req;
        int error;
        const char* text;
    } cases[] = {
        {{{"funkcja", jstr("listksiegdoc")}, {"ksiegowa", jstr("x")}, {"color", jstr("y")}, {"from", "0"}, {"count", "1"},
          {"only_new_doc", "0"}, {"from_time", jstr("yesterday")}, {"to_time", jstr("2100-01-01")}, {"order_ascending", "1"}},
         1292, "Incorrect date value: 'yesterday'"},
        {{{"funkcja", jstr("getdoc")}, {"cos_nazwa", jstr("x")}, {"color_nazwa", jstr("y")}, {"file_id", jstr("abc")}},
         1366, "Incorrect integer value: 'abc'"},
        {{{"funkcja", jstr("ksieg_insert")}, {"ksiegowa", jstr(std::string(101, 'n'))}, {"color_nazwa", jstr("y")}},
         1406, "Data too long"},
    };
    for (const auto& c : cases) {
        const auto a = ws.call(c.req);
        // A failed query is answered in the same form as an early exit, without the charset and
        // without an id, although the database was already reached.
        EXPECT_EQ(a.contentType, "application/json") << a.raw;
        EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr"})) << a.raw;
        EXPECT_EQ(a.error(), c.error) << a.raw;
        EXPECT_NE(a.errorstr().find(c.text), std::string::npos) << a.raw;
    }
}

// Sends hostile text through every argument and compares the rows before and after. The office,
// its client and the document are real, so a condition that was bypassed would have something to
// read or change.
TEST_F(EarlyExitsTest, InjectionAttemptsChangeNothing)
{
    const std::string office = StackEnv::uniqueName("inj");
    const auto officeId = env.addOffice(office, "opw");
    const std::string client = StackEnv::uniqueName("injclient");
    const auto clientId = env.addClient(officeId, client, "cpw");
    const auto doc = env.addDocument(clientId, "DOC");
    const std::string docId = std::to_string(doc);
    // Covers the columns that a successful change, fetch or deletion would touch. The LEFT JOIN
    // keeps the office's row although it has no document of its own. The counts stop at this
    // test's own ids, so offices added later with higher ids do not disturb the comparison.
    const auto snapshot = [&] {
        // No method deletes rows, and nobody else touches these.
        return env.query("SELECT o.id, o.nazwa, o.haslo, o.active, d.id, d.first_get_time, d.delete_time, "
                         "(SELECT COUNT(*) FROM trbn_osoby WHERE id <= " + std::to_string(clientId) + "), "
                         "(SELECT COUNT(*) FROM trbn_documents WHERE id <= " + docId + ") "
                         "FROM trbn_osoby o LEFT JOIN trbn_documents d ON d.osoba_id = o.id "
                         "WHERE o.id IN (" + std::to_string(officeId) + "," + std::to_string(clientId) + ") ORDER BY o.id");
    };
    const auto before = snapshot();

    const std::vector<std::string> attacks = {
        "' OR '1'='1",
        office + "' OR 1=1 -- ",
        office + "'; UPDATE trbn_osoby SET haslo = '' WHERE id = " + std::to_string(officeId) + "; -- ",
        "\\' OR 1=1 #",
        "x\"); DROP TABLE trbn_documents; --",
        "opw' OR 'a'='a",
        "0 OR 1=1",
        "../index",
        "1/../../settings.inc",
        docId + " OR 1=1",
        docId + "; DELETE FROM trbn_documents",
    };
    // Every argument of every method in turn, the others valid (ksieg_update with a wrong current
    // password, so that only an attack could change anything; offices that ksieg_insert makes with
    // an attack as the name get a password that no later run knows).
    const std::string freshPassword = StackEnv::uniqueName("pw");
    for (const auto& m : kMethods) {
        const bool update = std::string(m.name) == "ksieg_update";
        const bool insert = std::string(m.name) == "ksieg_insert";
        for (size_t i = 0; i < m.args.size(); ++i) {
            for (const auto& attack : attacks) {
                std::vector<std::pair<std::string, std::string>> req = {{"funkcja", jstr(m.name)}};
                for (size_t k = 0; k < m.args.size(); ++k) {
                    auto arg = m.args[k];
                    // cos_nazwa gets the office's name too. The document belongs to the client, so
                    // getdoc and deldoc must find nothing even with the real document id.
                    if (arg.first == "ksiegowa" || arg.first == "cos_nazwa")
                        arg.second = jstr(office);
                    // "opw" is the office's real password, so a listing can be refused or emptied
                    // only by the attacked argument. For ksieg_insert the office's name is already
                    // taken, so a new row can arise only when the name itself is attacked.
                    if (arg.first == "color" || arg.first == "color_nazwa")
                        arg.second = jstr(update ? "wrong" : insert ? freshPassword : "opw");
                    if (arg.first == "file_id")
                        arg.second = docId;
                    // Comes last to override the valid value. The text is sent as a JSON string
                    // even where the method expects a number.
                    if (k == i)
                        arg.second = jstr(attack);
                    req.push_back(arg);
                }
                const auto a = ws.call(req);
                // Set after the call because the trace includes the answer.
                SCOPED_TRACE(std::string(m.name) + " " + m.args[i].first + " = " + attack + ": " + a.raw);
                // Fatal, since the checks below look up members of the answer.
                ASSERT_TRUE(a.isObject());
                // Either nothing found, or the database refused the value.
                const int e = a.error();
                // Error 1 is not accepted, since the method name is valid in every request. Values
                // above 1000 are the database's codes, such as 1292 or 1366.
                EXPECT_TRUE(e == 0 || e == 2 || e > 1000);
                // A name left by an earlier run is already taken and answers "0", which the next
                // branch accepts.
                if (insert && e == 0 && a.id() != "0") {
                    // A new office: the attack is stored as its name, nothing more.
                    EXPECT_EQ(env.scalar("SELECT nazwa = UPPER(" + StackEnv::quote(attack) + ") FROM trbn_osoby WHERE id = " +
                                         a.id()),
                              "1");
                } else if (e == 0 && a.member("id") != nullptr) {
                    EXPECT_EQ(a.id(), "0");
                }
                if (e == 0 && a.member("lista") != nullptr) {
                    // The office does have a document to list, so an empty list is a real result
                    // here.
                    EXPECT_EQ(a.member("lista")->Size(), 0u);
                }
                // No answer may carry text under plik, whichever method and argument were
                // attacked.
                EXPECT_EQ(a.raw.find("plik\":\""), std::string::npos);
            }
        }
    }
    EXPECT_EQ(snapshot(), before);
    // The rows alone would not show a deleted file.
    EXPECT_TRUE(fs::exists(env.documentPath(doc)));

    // As a new password, an attack is stored as that password's hash, nothing more.
    const std::string attack = "x', haslo = '', active = '0";
    const auto update = [&](const std::string& from, const std::string& to) {
        return ws.call({{"funkcja", jstr("ksieg_update")}, {"ksiegowa", jstr(office)}, {"color_nazwa", jstr(from)},
                        {"new_color_nazwa", jstr(to)}, {"new_active", "true"}});
    };
    EXPECT_EQ(update("opw", attack).id(), "1");
    // Two truth values joined as text: "11" means that the stored hash matches the whole text and
    // that the office is still active.
    EXPECT_EQ(env.scalar("SELECT CONCAT(haslo = PASSWORD(" + StackEnv::quote(attack) + "), active) FROM trbn_osoby WHERE id = " +
                         std::to_string(officeId)),
              "11");
    // Logging in with the text restores the old password. PASSWORD() has no salt, so the hash is
    // the same as at the start and the snapshots can be compared again.
    EXPECT_EQ(update(attack, "opw").id(), "1");
    EXPECT_EQ(snapshot(), before);
}

TEST_F(EarlyExitsTest, IncludedScriptsRequestedDirectlyOutputNothing)
{
    // Anything these two files print would stand in front of the JSON when index.php includes
    // them.
    for (const char* file : {"functions.php", "settings.inc.php"}) {
        const auto r = vk::stack::runCurl(env.caFile(), {env.url() + file});
        EXPECT_EQ(r.exitCode, 0);
        EXPECT_EQ(r.status, 200) << file;
        EXPECT_EQ(r.body, "") << file;
    }
}

// Hostings that still hand the body over in $HTTP_RAW_POST_DATA: index.php reads it there.
TEST_F(EarlyExitsTest, RawBodyFromHttpRawPostData)
{
    const std::string office = StackEnv::uniqueName("raw");
    const auto id = env.addOffice(office, "pw");
    const fs::path prepend = fs::temp_directory_path() / (StackEnv::uniqueName("vk-prepend") + ".php");
    // Writes a one-line PHP script that assigns the JSON request as a single-quoted string. The
    // office name is inserted unescaped, so it has to stay free of quotes and backslashes.
    std::ofstream(prepend) << "<?php $HTTP_RAW_POST_DATA = "
                           << R"('{"funkcja":"ksieg_ping","ksiegowa":")" << office << R"(","color_nazwa":"pw"}';)"
                           << "\n";
    // On the command line there is no HTTP request, so the variable set by the prepended script is
    // the only source of the body. The socket option leads mysqli to the stack's database.
    const std::string cmd = "php -d mysqli.default_socket=" + env.get("VK_DB_SOCKET") +
                            " -d auto_prepend_file=" + prepend.string() + " " + env.webroot() + "/index.php";
    FILE* p = ::popen(cmd.c_str(), "r");
    ASSERT_NE(p, nullptr);
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    // Removed after pclose() has waited for PHP, which still needs the file at its start.
    fs::remove(prepend);
    // The entire output must match, so a PHP notice in front of the JSON would fail the test too.
    EXPECT_EQ(out, R"({"error":0,"errorstr":"wynik poprawny","id":")" + std::to_string(id) + R"("})");
}

} // namespace
