// listksiegdoc, getdoc and deldoc over HTTPS against the installed package.
#include <gtest/gtest.h>

#include <filesystem>
#include <cstdio>
#include <cstring>
#include <random>

#include <unistd.h>

#include "WebServiceClient.h"

using vk::stack::StackEnv;
using vk::wstest::Answer;
using vk::wstest::jstr;

namespace {

// Runs the document methods against a live installation and checks both the HTTP answer and what
// the call left in the database and the stored files. The fixture is built anew for each test,
// with an office and clients under unique names, so a listing of that office holds just what the
// test added. Set-up and later checks go through env; the calls under test go through list, getdoc
// and deldoc, which pass parameters as pieces of JSON. Answers are read member by member, or as
// raw bytes where the exact encoding counts.
class DocumentMethodsTest : public ::testing::Test {
protected:
    vk::wstest::WebService ws{StackEnv::load()};
    // Members are initialised in the order written: env refers into ws, and the ids below need env
    // and the names above them. Moving one up would use a member that is not set yet.
    const StackEnv& env = ws.env();

    // One office with an active and an inactive client, and a stranger: another office's client.
    std::string office = StackEnv::uniqueName("docoffice");
    long long officeId = env.addOffice(office, "opw");
    std::string client = StackEnv::uniqueName("docclient");
    long long clientId = env.addClient(officeId, client, "cpw");
    std::string sleeper = StackEnv::uniqueName("sleeper");
    long long sleeperId = env.addClient(officeId, sleeper, "spw", false);
    std::string stranger = StackEnv::uniqueName("stranger");
    long long strangerId = env.addClient(env.addOffice(StackEnv::uniqueName("otheroffice"), "xpw"), stranger, "tpw");

    // The defaults let through everything a small test adds, oldest first, up to 20 rows. The
    // numeric fields are sent as written, so a value with its own quotes arrives as JSON text;
    // dates and password get their quotes from jstr.
    struct ListArgs {
        std::string from = "0", count = "20", onlyNew = "0";
        std::string fromTime = "2000-01-01", toTime = "2100-01-01";
        std::string ascending = "1";
        std::string password = "opw";
    };
    Answer list(const ListArgs& a) const
    {
        // The office's password travels in color here. color_nazwa, which carries it for getdoc
        // and deldoc, holds a wrong value on purpose: the listing must work regardless.
        return ws.call({{"funkcja", jstr("listksiegdoc")}, {"ksiegowa", jstr(office)}, {"color", jstr(a.password)},
                        {"color_nazwa", jstr("not read")}, {"from", a.from}, {"count", a.count},
                        {"only_new_doc", a.onlyNew}, {"from_time", jstr(a.fromTime)}, {"to_time", jstr(a.toTime)},
                        {"order_ascending", a.ascending}});
    }
    // The document numbers of a listing, in order.
    static std::vector<long long> ids(const Answer& a)
    {
        std::vector<long long> out;
        const auto* lista = a.member("lista");
        // An ASSERT cannot be used in a function that returns a value, so the failure is recorded
        // here and the condition tested again before the array is touched.
        EXPECT_TRUE(lista != nullptr && lista->IsArray()) << a.raw;
        if (lista != nullptr && lista->IsArray())
            for (const auto& row : lista->GetArray())
                out.push_back(std::stoll(row["id"].GetString()));
        return out;
    }
    Answer getdoc(const std::string& name, const std::string& password, const std::string& fileId) const
    {
        return ws.call({{"funkcja", jstr("getdoc")}, {"cos_nazwa", jstr(name)}, {"color_nazwa", jstr(password)},
                        {"file_id", fileId}});
    }
    // With pernament null the parameter is left out of the call altogether, which is a different
    // request from sending false.
    Answer deldoc(const std::string& name, const std::string& password, const std::string& fileId,
                  const char* pernament = nullptr) const
    {
        std::vector<std::pair<std::string, std::string>> m = {{"funkcja", jstr("deldoc")}, {"cos_nazwa", jstr(name)},
                                                              {"color_nazwa", jstr(password)}, {"file_id", fileId}};
        if (pernament != nullptr)
            m.emplace_back("pernament", pernament);
        return ws.call(m);
    }
    std::optional<std::string> column(const char* name, long long doc) const
    {
        // A missing row and an SQL NULL both come back as nullopt, so a test expecting nullopt
        // must know that the row exists.
        const auto rows = env.query(std::string("SELECT ") + name + " FROM trbn_documents WHERE id = " + std::to_string(doc));
        return rows.empty() ? std::nullopt : rows[0][0];
    }
    // What PHP's command line prints for a piece of code (no php.ini of the machine).
    static std::string runPhp(const std::string& code)
    {
        char path[] = "/tmp/vk-php-XXXXXX";
        const int fd = ::mkstemp(path);
        if (fd < 0)
            return "<mkstemp failed>";
        const std::string script = "<?php " + code;
        const bool written = ::write(fd, script.data(), script.size()) == static_cast<ssize_t>(script.size());
        ::close(fd);
        std::string out;
        // After a short write PHP is not started and the result stays empty, which the caller has
        // to notice; the file is removed either way.
        if (written)
            vk::wstest::runCommand("php -n " + std::string(path), &out);
        std::remove(path);
        return out;
    }
    // The charset tells a normal answer from the one for a stored file that is missing or
    // unreadable, which comes as plain application/json.
    static void expectCompleted(const Answer& a)
    {
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.contentType, "application/json; charset=utf-8") << a.raw;
    }
};

TEST_F(DocumentMethodsTest, ListingRowsHaveTheirMembersAsTextInOrder)
{
    // The text holds a slash, Polish letters and a character above U+FFFF, one for each kind of
    // escape checked below.
    const auto doc = env.addDocument(clientId, "a", "Faktura 1/2024 zażółć 😀", "2021-05-06 07:08:09");
    const auto plain = env.addDocument(clientId, "b", std::nullopt, "2021-05-07 00:00:00");
    // Set by SQL, because the listing must show both times as stored, and fixed values can be
    // compared exactly.
    env.query("UPDATE trbn_documents SET first_get_time = '2021-06-01 01:02:03', delete_time = '2021-06-02 04:05:06' "
              "WHERE id = " + std::to_string(plain));

    const auto a = list({});
    expectCompleted(a);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr", "lista"}));
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(a.errorstr(), "wynik poprawny");
    ASSERT_EQ(ids(a), (std::vector<long long>{doc, plain}));

    const auto& rows = (*a.member("lista"));
    const std::vector<std::string> order = {"id", "load_time", "first_get_time", "delete_time", "description", "nazwa"};
    for (const auto& row : rows.GetArray()) {
        std::vector<std::string> names;
        // RapidJSON keeps members in the order they were parsed, so this sees the order on the
        // wire.
        for (auto it = row.MemberBegin(); it != row.MemberEnd(); ++it) {
            names.emplace_back(it->name.GetString());
            EXPECT_TRUE(it->value.IsString() || it->value.IsNull()) << it->name.GetString();
        }
        EXPECT_EQ(names, order);
    }
    EXPECT_STREQ(rows[0]["load_time"].GetString(), "2021-05-06 07:08:09");
    EXPECT_TRUE(rows[0]["first_get_time"].IsNull());
    EXPECT_TRUE(rows[0]["delete_time"].IsNull());
    EXPECT_STREQ(rows[0]["description"].GetString(), "Faktura 1/2024 zażółć 😀");
    // The database's own UPPER gives the expected name, so the test does not depend on
    // upper-casing rules in C++.
    EXPECT_EQ(rows[0]["nazwa"].GetString(), env.scalar("SELECT UPPER(" + StackEnv::quote(client) + ")"));
    EXPECT_STREQ(rows[1]["first_get_time"].GetString(), "2021-06-01 01:02:03");
    EXPECT_STREQ(rows[1]["delete_time"].GetString(), "2021-06-02 04:05:06") << "deleted documents are listed";
    EXPECT_TRUE(rows[1]["description"].IsNull());

    // PHP's default escaping: "\/" and \u escapes (surrogate pairs above U+FFFF), lower-case hex.
    EXPECT_NE(a.raw.find(R"("description":"Faktura 1\/2024 za\u017c\u00f3\u0142\u0107 \ud83d\ude00")"), std::string::npos)
        << a.raw;
    EXPECT_NE(a.raw.find(R"("id":")" + std::to_string(doc) + "\""), std::string::npos) << "numbers as text";
    // The type has to be unsigned: as signed char a byte such as 0xC5 would be negative and pass
    // the comparison.
    for (unsigned char c : a.raw)
        ASSERT_LT(c, 0x80) << "only ASCII on the wire: " << a.raw;

    EXPECT_EQ(column("first_get_time", doc), std::nullopt) << "listing is no fetch";
}

TEST_F(DocumentMethodsTest, ListingTakesOnlyTheOfficesActiveClients)
{
    const auto mine = env.addDocument(clientId, "m", "mine");
    env.addDocument(sleeperId, "s", "inactive client");
    env.addDocument(strangerId, "t", "other office");
    EXPECT_EQ(ids(list({})), (std::vector<long long>{mine}));

    ListArgs wrong;
    wrong.password = "wrong";
    // Wrong credentials are no error for a listing: the answer is complete, with error 0 and an
    // empty array.
    const auto a = list(wrong);
    expectCompleted(a);
    EXPECT_EQ(a.error(), 0);
    EXPECT_NE(a.raw.find("\"lista\":[]"), std::string::npos) << a.raw;

    // A client's own name and password list nothing: only offices list.
    const auto c = ws.call({{"funkcja", jstr("listksiegdoc")}, {"ksiegowa", jstr(client)}, {"color", jstr("cpw")},
                            {"from", "0"}, {"count", "20"}, {"only_new_doc", "0"}, {"from_time", jstr("2000-01-01")},
                            {"to_time", jstr("2100-01-01")}, {"order_ascending", "1"}});
    EXPECT_TRUE(ids(c).empty()) << c.raw;
}

TEST_F(DocumentMethodsTest, ListingFiltersOrdersAndPages)
{
    const auto d1 = env.addDocument(clientId, "1", "d1", "2022-03-01 00:00:00");  // start of from_time: in
    const auto d2 = env.addDocument(clientId, "2", "d2", "2022-03-01 12:00:00");
    const auto d3 = env.addDocument(clientId, "3", "d3", "2022-03-02 23:59:59");
    const auto d4 = env.addDocument(clientId, "4", "d4", "2022-03-03 00:00:00");  // start of to_time: in
    const auto early = env.addDocument(clientId, "e", "early", "2022-02-28 23:59:59");
    const auto late = env.addDocument(clientId, "l", "late", "2022-03-03 00:00:01");
    // d2 and d4 become the fetched ones, d1 and d3 stay new, so both values of the filter have two
    // matches.
    env.query("UPDATE trbn_documents SET first_get_time = NOW() WHERE id IN (" + std::to_string(d2) + "," +
              std::to_string(d4) + ")");

    ListArgs a;
    a.fromTime = "2022-03-01";
    // Bare dates count as midnight: d4 at 00:00:00 on the 3rd is in, late one second after it is
    // out, and so is early, one second before the 1st.
    a.toTime = "2022-03-03";
    using V = std::vector<long long>;
    EXPECT_EQ(ids(list(a)), (V{d1, d2, d3, d4}));
    a.ascending = "0";
    EXPECT_EQ(ids(list(a)), (V{d4, d3, d2, d1}));
    // 1 keeps the documents not fetched yet, -1 those fetched, 0 both. The descending order set
    // above stays in force.
    a.onlyNew = "1";
    EXPECT_EQ(ids(list(a)), (V{d3, d1}));
    a.onlyNew = "-1";
    EXPECT_EQ(ids(list(a)), (V{d4, d2}));
    a.onlyNew = "0";
    // from counts rows to skip, not pages: of d4, d3, d2, d1 one is skipped and two are taken,
    // which gives d3 and d2. Skipping three leaves d1, skipping four nothing.
    a.from = "1";
    a.count = "2";
    EXPECT_EQ(ids(list(a)), (V{d3, d2}));
    a.from = "3";
    EXPECT_EQ(ids(list(a)), (V{d1}));
    a.from = "4";
    EXPECT_EQ(ids(list(a)), V{});
    a.from = "0";
    a.count = "0";
    EXPECT_EQ(ids(list(a)), V{});

    // Numbers may come as text too; they are bound as text and the database converts them.
    a.count = R"("3")";
    a.ascending = R"("1")";
    EXPECT_EQ(ids(list(a)), (V{d1, d2, d3}));

    // Fresh arguments drop the date limits, so early and late appear as well.
    ListArgs all;
    EXPECT_EQ(ids(list(all)), (V{early, d1, d2, d3, d4, late}));
}

// The listing reads a window of the archive only; its rows must be those of the plain query over
// all of the office's documents, for every order, filter and page (ties in load time included).
TEST_F(DocumentMethodsTest, ListingPagesMatchThePlainQueryOverEveryDocument)
{
    std::vector<long long> clients = {clientId};
    for (int i = 0; i < 3; ++i)
        clients.push_back(env.addClient(officeId, StackEnv::uniqueName("pagecl"), "p"));
    // The fixed seed gives the same dates, clients and fetched marks on each run, so a failure can
    // be repeated. Adding or moving a draw changes the data that follow.
    std::mt19937 rng(99);
    // The leading 0 lets the loop append with a comma and keeps the IN list valid even if nothing
    // is added.
    std::string fetched = "0";
    for (int i = 0; i < 60; ++i) {
        char when[32];
        // Sixty documents fall on days 1 to 20 at the same hour, so some must share a load time
        // and the order among equals is really tested.
        std::snprintf(when, sizeof when, "2023-01-%02d 10:00:00", 1 + static_cast<int>(rng() % 20));
        // The first ten go to one client and the rest are spread over four, so the clients' shares
        // are uneven.
        const auto doc = env.addDocument(clients[rng() % (i < 10 ? 1 : clients.size())], "p", std::nullopt,
                                         std::string_view(when));
        if (rng() % 3 != 0)
            fetched += "," + std::to_string(doc);
    }
    env.query("UPDATE trbn_documents SET first_get_time = NOW() WHERE id IN (" + fetched + ")");
    for (const char* onlyNew : {"0", "1", "-1"})
        for (const char* ascending : {"1", "0"})
            for (const auto& [from, count] : std::vector<std::pair<int, int>>{{0, 1}, {0, 5}, {0, 20}, {3, 4}, {15, 20}, {40, 20}}) {
                SCOPED_TRACE(std::string("only_new_doc ") + onlyNew + " ascending " + ascending + " from " +
                             std::to_string(from) + " count " + std::to_string(count));
                ListArgs a;
                a.onlyNew = onlyNew;
                a.ascending = ascending;
                a.from = std::to_string(from);
                a.count = std::to_string(count);
                // Documents load at 10:00 and to_time means midnight, so those of the 18th are out
                // and days 3 to 17 remain. With a filter on, the later pages can reach past the
                // end, where a short or empty list is expected.
                a.fromTime = "2023-01-03";
                a.toTime = "2023-01-18";
                // The id breaks ties in the same direction as the date. Without a full order, rows
                // with equal times could change places between pages and the comparison would mean
                // nothing.
                const std::string dir = std::string(ascending) == "1" ? " ASC" : " DESC";
                const std::string filter = std::string(onlyNew) == "0"   ? ""
                                           : std::string(onlyNew) == "1" ? " AND d.first_get_time IS NULL"
                                                                         : " AND d.first_get_time IS NOT NULL";
                std::vector<long long> expected;
                for (const auto& row : env.query(
                         "SELECT d.id FROM trbn_documents d JOIN trbn_osoby k ON k.id = d.osoba_id AND k.active = 1 "
                         "WHERE k.owner_id = " + std::to_string(officeId) + filter +
                         " AND d.load_time >= '2023-01-03' AND d.load_time <= '2023-01-18' ORDER BY d.load_time" + dir +
                         ", d.id" + dir + " LIMIT " + std::to_string(from) + ", " + std::to_string(count)))
                    expected.push_back(std::stoll(*row[0]));
                EXPECT_EQ(ids(list(a)), expected);
            }
}

TEST_F(DocumentMethodsTest, GetdocFindsForTheOfficeOrTheActiveClient)
{
    // The explicit length is needed because the bytes contain a zero: without it the string would
    // end after eight of the twelve.
    const std::string bytes("\x89PNG\r\n\x1a\n\0\xff/+", 12);
    const auto doc = env.addDocument(clientId, bytes);
    const auto sleepy = env.addDocument(sleeperId, "zz");
    const std::string id = std::to_string(doc);

    const auto a = getdoc(office, "opw", id);
    expectCompleted(a);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr", "id", "plik", "plik_nazwa"}));
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(a.errorstr(), "wynik poprawny");
    EXPECT_EQ(a.id(), id);
    EXPECT_EQ(a.text("plik_nazwa"), id + ".png");
    std::string decoded;
    ASSERT_TRUE(vk::wstest::decodeBase64(a.text("plik"), decoded)) << a.raw;
    EXPECT_EQ(decoded, bytes);
    // The last three bytes, ff 2f 2b, encode to /y8r, and json_encode writes that slash as \/.
    // Twelve bytes make four full groups, so there is no padding.
    EXPECT_NE(a.raw.find(R"("plik":"iVBORw0KGgoA\/y8r")"), std::string::npos) << a.raw;

    const auto firstGet = column("first_get_time", doc);
    ASSERT_TRUE(firstGet.has_value());
    // An old time makes an overwrite visible: the second fetch may fall in the same second as the
    // first, and equal times would prove nothing.
    env.query("UPDATE trbn_documents SET first_get_time = '2001-01-01 00:00:00' WHERE id = " + id);
    EXPECT_EQ(getdoc(office, "opw", id).error(), 0);
    EXPECT_EQ(column("first_get_time", doc), "2001-01-01 00:00:00") << "set only while empty";

    // The office reaches documents of its inactive client too, while a client must be active
    // itself. found decides the expected error: 0 when true, 2 when false.
    struct Case {
        std::string name, password, fileId;
        bool found;
        const char* why;
    } cases[] = {
        {client, "cpw", id, true, "the uploading active client itself"},
        {client, "cpw", "\"" + id + "\"", true, "file_id as text"},
        {office, "opw", std::to_string(sleepy), true, "the office, though its client is inactive"},
        {sleeper, "spw", std::to_string(sleepy), false, "an inactive client itself"},
        {office, "wrong", id, false, "a wrong office password"},
        {stranger, "tpw", id, false, "another office's client"},
        {client, "cpw", std::to_string(doc + 1000000), false, "no such document"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        const auto r = getdoc(c.name, c.password, c.fileId);
        EXPECT_EQ(r.error(), c.found ? 0 : 2) << r.raw;
    }
}

TEST_F(DocumentMethodsTest, GetdocNotFoundEchoesFileIdAsSent)
{
    const auto doc = env.addDocument(strangerId, "x");
    const std::string id = std::to_string(doc);
    // The same id is sent first as a number and then as text; the file name in the message is the
    // same for both.
    for (const auto& sent : {id, "\"" + id + "\""}) {
        const auto a = getdoc(office, "opw", sent);
        expectCompleted(a);
        EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr", "id", "plik", "plik_nazwa"}));
        EXPECT_EQ(a.error(), 2);
        EXPECT_EQ(a.errorstr(), "Brak pliku lub brak uprawnień do pliku " + id + ".png");
        EXPECT_NE(a.raw.find(R"("errorstr":"Brak pliku lub brak uprawnie\u0144 do pliku )" + id + R"(.png")"),
                  std::string::npos)
            << a.raw;
        // The id keeps the JSON type it came with: 17 returns as 17 and "17" as "17".
        EXPECT_NE(a.raw.find("\"id\":" + sent + ","), std::string::npos) << "a number stays a number: " << a.raw;
        EXPECT_NE(a.raw.find("\"plik\":null,\"plik_nazwa\":null}"), std::string::npos) << a.raw;
    }
    // A refused call must not count as the first fetch.
    EXPECT_EQ(column("first_get_time", doc), std::nullopt);
}

TEST_F(DocumentMethodsTest, GetdocWithStoredFileMissingStillSetsFirstFetch)
{
    const auto doc = env.addDocument(clientId, "gone");
    // The row stays and just the file goes, so the document is found but has nothing to send.
    env.removeStoredFile(doc);
    const auto a = getdoc(office, "opw", std::to_string(doc));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "application/json");
    EXPECT_EQ(a.raw, R"({"error":1,"errorstr":"Brak pliku )" + std::to_string(doc) + R"(.png"})");
    // A missing file still counts as fetched. A file that exists but fails while being read gives
    // the same answer, yet leaves the time empty, as a later test checks.
    EXPECT_TRUE(column("first_get_time", doc).has_value());
}

// The answer is written in pieces; its bytes must stay json_encode's of the whole answer.
TEST_F(DocumentMethodsTest, GetdocAnswerIsJsonEncodesOfTheWholeDocument)
{
    // The size must be a multiple of 3: base64 turns three bytes into four characters, so such
    // pieces encode without padding and join into the encoding of the whole. One piece of 786432
    // bytes gives 1048576 characters.
    constexpr size_t piece = 3 * 262144;  // the package's piece size
    // Sizes 0 to 4 cover the padding cases, the next ones sit on either side of a piece's end, and
    // the last leaves two bytes for a third piece.
    for (const size_t size : {size_t{0}, size_t{1}, size_t{2}, size_t{3}, size_t{4}, size_t{1000}, piece - 1, piece,
                              piece + 1, 2 * piece + 2}) {
        SCOPED_TRACE(size);
        std::string bytes(size, '\0');
        // 0xFF starts each group of three; its top six bits are 63, which base64 writes as a
        // slash. So a character that needs escaping also stands first in each piece.
        for (size_t i = 0; i < size; ++i)
            bytes[i] = static_cast<char>(i % 3 == 0 ? 0xFF : (i * 131 + 7) % 256);  // many "/" and "+"
        const auto doc = env.addDocument(clientId, bytes);
        const auto a = getdoc(office, "opw", std::to_string(doc));
        expectCompleted(a);
        // PHP itself encodes the stored file, so the comparison covers escaping, member order and
        // padding together. The id is quoted in the code because the answer has it as text.
        const std::string reference = runPhp(
            "$id = '" + std::to_string(doc) + "'; echo json_encode(array('error' => 0, 'errorstr' => 'wynik poprawny', "
            "'id' => $id, 'plik' => base64_encode(file_get_contents('" + env.documentPath(doc) + "')), "
            "'plik_nazwa' => $id . '.png'));");
        // Even an empty document with a one-digit id gives 79 characters, so a shorter text means
        // PHP did not produce the answer.
        ASSERT_GT(reference.size(), 70u) << reference;
        // Compared as a bool, since EXPECT_EQ would print both texts, here up to some two million
        // characters each.
        EXPECT_TRUE(a.raw == reference) << a.raw.substr(0, 200) << "\n" << reference.substr(0, 200);
        env.removeStoredFile(doc);
    }
}

TEST_F(DocumentMethodsTest, GetdocOfAFileThatCannotBeReadLeavesTheDocumentNew)
{
    // Reading the server process's own memory from its start fails with an I/O error.
    const auto doc = env.addDocument(clientId, "x");
    env.removeStoredFile(doc);
    // The link makes the file exist while its content cannot be read, which a missing file would
    // not test.
    std::filesystem::create_symlink("/proc/self/mem", env.documentPath(doc));
    const auto a = getdoc(office, "opw", std::to_string(doc));
    // This removes the link, not what it points to.
    std::filesystem::remove(env.documentPath(doc));
    EXPECT_EQ(a.status, 200);
    EXPECT_EQ(a.contentType, "application/json");
    EXPECT_EQ(a.raw, R"({"error":1,"errorstr":"Brak pliku )" + std::to_string(doc) + R"(.png"})");
    EXPECT_EQ(column("first_get_time", doc), std::nullopt) << "the document must stay among the new ones";
    ListArgs onlyNew;
    onlyNew.onlyNew = "1";
    EXPECT_EQ(ids(list(onlyNew)), (std::vector<long long>{doc}));
}

TEST_F(DocumentMethodsTest, DeldocMarksDeletedAndRemovesTheFileOnlyWhenPernament)
{
    const auto keep = env.addDocument(clientId, "keep");
    const auto drop = env.addDocument(clientId, "drop");
    const auto path = [&](long long d) { return env.documentPath(d); };

    // Without pernament the row gets its delete time and the file stays; sending false below must
    // do the same.
    auto a = deldoc(office, "opw", std::to_string(keep));
    expectCompleted(a);
    EXPECT_EQ(a.names(), (std::vector<std::string>{"error", "errorstr", "id"}));
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(a.id(), std::to_string(keep));
    EXPECT_TRUE(std::filesystem::exists(path(keep)));
    ASSERT_TRUE(column("delete_time", keep).has_value());
    a = deldoc(office, "opw", std::to_string(keep), "false");
    EXPECT_EQ(a.id(), std::to_string(keep));
    EXPECT_TRUE(std::filesystem::exists(path(keep)));

    // An old time set beforehand shows that a later deletion removes the file but does not write
    // the time anew.
    env.query("UPDATE trbn_documents SET delete_time = '2002-02-02 02:02:02' WHERE id = " + std::to_string(drop));
    a = deldoc(client, "cpw", "\"" + std::to_string(drop) + "\"", "true");
    EXPECT_EQ(a.error(), 0) << a.raw;
    EXPECT_EQ(a.id(), std::to_string(drop));
    EXPECT_FALSE(std::filesystem::exists(path(drop)));
    EXPECT_EQ(column("delete_time", drop), "2002-02-02 02:02:02") << "set only while empty";
    // Already gone: not reported.
    a = deldoc(office, "opw", std::to_string(drop), "true");
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(a.id(), std::to_string(drop));

    // The rows stay: still listed, still found (its file now missing).
    ListArgs all;
    EXPECT_EQ(ids(list(all)), (std::vector<long long>{keep, drop}));
    EXPECT_EQ(getdoc(office, "opw", std::to_string(keep)).error(), 0);
    EXPECT_EQ(getdoc(office, "opw", std::to_string(drop)).errorstr(), "Brak pliku " + std::to_string(drop) + ".png");

    // Not found: "0", no error, nothing changes.
    const auto other = env.addDocument(strangerId, "o");
    // Unlike getdoc, which answers error 2, deldoc tells of a document it does not find just by
    // the id "0" with error 0.
    a = deldoc(office, "opw", std::to_string(other), "true");
    expectCompleted(a);
    EXPECT_EQ(a.error(), 0);
    EXPECT_EQ(a.id(), "0");
    EXPECT_TRUE(std::filesystem::exists(path(other)));
    EXPECT_FALSE(column("delete_time", other).has_value());
    a = deldoc(sleeper, "spw", std::to_string(env.addDocument(sleeperId, "s")), "true");
    EXPECT_EQ(a.id(), "0") << "an inactive client cannot delete";
}

TEST_F(DocumentMethodsTest, TwentyMegabyteDocumentThroughGetdoc)
{
    // The size is a multiple of 8, so the loop fills the string to its last byte. Encoded it is
    // 27962028 characters of base64, from 27 pieces of the size used above.
    std::string bytes(20 * 1024 * 1024, '\0');
    std::mt19937_64 rng(12345);
    for (size_t i = 0; i + 8 <= bytes.size(); i += 8) {
        const auto v = rng();
        std::memcpy(&bytes[i], &v, 8);
    }
    const auto doc = env.addDocument(clientId, bytes);
    const auto a = getdoc(office, "opw", std::to_string(doc));
    ASSERT_EQ(a.error(), 0) << a.raw.substr(0, 300);
    std::string decoded;
    ASSERT_TRUE(vk::wstest::decodeBase64(a.text("plik"), decoded));
    // A plain bool again, so a mismatch does not print twenty megabytes.
    EXPECT_TRUE(decoded == bytes);
    env.removeStoredFile(doc);
}

} // namespace
