// ksieg_ping, ksieg_insert and ksieg_update over HTTPS against the installed package.
#include <gtest/gtest.h>

#include "WebServiceClient.h"

using vk::stack::StackEnv;
using vk::wstest::Answer;
using vk::wstest::jstr;

namespace {

// Calls the office methods over HTTPS and checks both the answers and the rows they leave in
// trbn_osoby. Offices are mostly made through ksieg_insert itself, while clients and documents are
// put straight into the database. In a successful answer id means different things: the office for
// a ping or insert, the number of changed rows for an update, and "0" when nothing matched or was
// done. This list is the member order shared by those answers.
const std::vector<std::string> kIdAnswer = {"error", "errorstr", "id"};

// The helpers return the whole answer, so a test can either pass it to expectOk() or look at
// single members.
class OfficeMethodsTest : public ::testing::Test {
protected:
    vk::wstest::WebService ws{StackEnv::load()};
    const StackEnv& env = ws.env();

    Answer ping(const std::string& name, const std::string& password) const
    {
        return ws.call({{"funkcja", jstr("ksieg_ping")}, {"ksiegowa", jstr(name)}, {"color_nazwa", jstr(password)}});
    }
    Answer insert(const std::string& name, const std::string& password) const
    {
        return ws.call({{"funkcja", jstr("ksieg_insert")}, {"ksiegowa", jstr(name)}, {"color_nazwa", jstr(password)}});
    }
    // newActive is inserted as bare JSON, so "true" is sent as a boolean and "0" as a number.
    Answer update(const std::string& name, const std::string& password, const std::string& newPassword,
                  const std::string& newActive = "true") const
    {
        return ws.call({{"funkcja", jstr("ksieg_update")},
                        {"ksiegowa", jstr(name)},
                        {"color_nazwa", jstr(password)},
                        {"new_color_nazwa", jstr(newPassword)},
                        {"new_active", newActive}});
    }
    // Success covers "0" as well: a wrong password or a taken name is no error, and the caller has
    // to look at id.
    static void expectOk(const Answer& a, const std::string& id)
    {
        EXPECT_EQ(a.status, 200);
        EXPECT_EQ(a.contentType, "application/json; charset=utf-8");
        EXPECT_EQ(a.names(), kIdAnswer) << a.raw;
        EXPECT_EQ(a.error(), 0) << a.raw;
        EXPECT_EQ(a.errorstr(), "wynik poprawny");
        EXPECT_EQ(a.id(), id) << a.raw;
    }
    // Names are stored in upper case and the table's collation is binary, so the name must be
    // raised before it is compared.
    std::string idOf(const std::string& name) const
    {
        return env.scalar("SELECT id FROM trbn_osoby WHERE nazwa = UPPER(" + StackEnv::quote(name) + ")");
    }
};

TEST_F(OfficeMethodsTest, InsertStoresUpperCaseNameAndHashOnly)
{
    // The slash and the Polish letters test that the name survives JSON and reaches the database
    // as UTF-8.
    const std::string name = StackEnv::uniqueName("Biuro/Łódź");
    const auto a = insert(name, "tajne hasło");
    ASSERT_EQ(a.error(), 0) << a.raw;
    const std::string id = a.id();
    ASSERT_FALSE(id.empty());
    EXPECT_EQ(id.find_first_not_of("0123456789"), std::string::npos) << "a string of digits: " << a.raw;
    EXPECT_NE(id, "0");
    // The quotes in the raw text show that id is sent as a string.
    EXPECT_NE(a.raw.find("\"id\":\"" + id + "\""), std::string::npos) << a.raw;
    // The id comes from the answer itself, so this call is about the remaining members.
    expectOk(a, id);

    const auto rows = env.query("SELECT nazwa, haslo, haslo = PASSWORD('tajne hasło'), owner_id, active, "
                                "create_time > NOW() - INTERVAL 1 HOUR FROM trbn_osoby WHERE id = " + id);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0][0], env.scalar("SELECT UPPER(" + StackEnv::quote(name) + ")"));
    // Checks against fixed letters that Ł, Ó and Ź were raised too; the line above uses the
    // database's own UPPER() on both sides.
    EXPECT_NE(rows[0][0]->find("ŁÓDŹ"), std::string::npos);
    // A PASSWORD() hash is an asterisk and 40 hexadecimal digits.
    EXPECT_EQ(rows[0][1]->size(), 41u);
    EXPECT_EQ(rows[0][2], "1") << "the PASSWORD() hash, never the password";
    EXPECT_FALSE(rows[0][3].has_value()) << "an office has no owner";
    EXPECT_EQ(rows[0][4], "1");
    EXPECT_EQ(rows[0][5], "1");
}

TEST_F(OfficeMethodsTest, NamesAreUniqueOverOfficesAndClientsInAnyCase)
{
    const std::string office = StackEnv::uniqueName("office");
    const std::string client = StackEnv::uniqueName("client");
    const auto officeId = insert(office, "a").id();
    ASSERT_NE(officeId, "0");
    env.addClient(std::stoll(officeId), client, "c");

    // The changed spellings are cut at fixed positions: "office..." becomes "offICE..." and
    // "client..." becomes "CLIENT...". This relies on uniqueName() putting the given prefix first.
    struct Case {
        std::string name;
        const char* why;
    } cases[] = {
        {office, "the same office name"},
        {office.substr(0, 3) + "ICE" + office.substr(6), "the office name in other case"},
        {client, "a client's name"},
        {"CLIENT" + client.substr(6), "a client's name in upper case"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.why);
        expectOk(insert(c.name, "other"), "0");
    }
    // Two rows in total, the office and the client, so no refused insert left a row behind.
    EXPECT_EQ(env.scalar("SELECT COUNT(*) FROM trbn_osoby WHERE nazwa IN (UPPER(" + StackEnv::quote(office) +
                         "), UPPER(" + StackEnv::quote(client) + "))"),
              "2");
    // The office's own password is unchanged by the refused attempts.
    expectOk(ping(office, "a"), officeId);
}

TEST_F(OfficeMethodsTest, PingFindsOnlyTheActiveOfficeWithThatPassword)
{
    const std::string name = StackEnv::uniqueName("Ping");
    const auto id = insert(name, "pw").id();
    ASSERT_NE(id, "0");
    const std::string lower = env.scalar("SELECT LOWER(" + StackEnv::quote(name) + ")");
    expectOk(ping(name, "pw"), id);
    expectOk(ping(lower, "pw"), id);
    // The name matches in any case, but the password does not, because the hash of "PW" differs
    // from that of "pw".
    expectOk(ping(name, "PW"), "0");
    expectOk(ping(name, ""), "0");
    expectOk(ping(name + "x", "pw"), "0");

    // A client is no office, even with its own password.
    const std::string client = StackEnv::uniqueName("pingclient");
    env.addClient(std::stoll(id), client, "cpw");
    expectOk(ping(client, "cpw"), "0");

    // An inactive office does not ping, but it still lists its clients' documents.
    env.query("UPDATE trbn_osoby SET active = 0 WHERE id = " + id);
    expectOk(ping(name, "pw"), "0");
    const auto doc = env.addDocument(std::stoll(idOf(client)), "x");
    // The wide dates and only_new_doc 0 filter nothing out, so the list depends on the office
    // alone.
    const auto list = ws.call({{"funkcja", jstr("listksiegdoc")}, {"ksiegowa", jstr(name)}, {"color", jstr("pw")},
                               {"from", "0"}, {"count", "20"}, {"only_new_doc", "0"}, {"from_time", jstr("2000-01-01")},
                               {"to_time", jstr("2100-01-01")}, {"order_ascending", "1"}});
    ASSERT_EQ(list.error(), 0) << list.raw;
    const auto* lista = list.member("lista");
    ASSERT_TRUE(lista != nullptr && lista->IsArray()) << list.raw;
    ASSERT_EQ(lista->Size(), 1u) << list.raw;
    EXPECT_EQ(std::string((*lista)[0]["id"].GetString()), std::to_string(doc));
}

TEST_F(OfficeMethodsTest, UpdateChangesPasswordAndFlagCountingChangedRows)
{
    const std::string name = StackEnv::uniqueName("upd");
    const auto id = insert(name, "old").id();
    ASSERT_NE(id, "0");

    // The id of an update counts changed rows, so "0" here means that no row matched the password.
    expectOk(update(name, "wrong", "new"), "0");
    expectOk(ping(name, "old"), id);
    expectOk(update(name, "old", "old"), "0"); // nothing differs: no changed row

    expectOk(update(name, "old", "new"), "1");
    expectOk(ping(name, "old"), "0");
    expectOk(ping(name, "new"), id);
    EXPECT_EQ(env.scalar("SELECT haslo = PASSWORD('new') FROM trbn_osoby WHERE id = " + id), "1");

    // The flag as a number: 0 makes the office inactive; an inactive office can still be updated.
    expectOk(update(name, "new", "new", "0"), "1");
    expectOk(ping(name, "new"), "0");
    // Repeating the same values matches the row but changes nothing, hence "0".
    expectOk(update(name, "new", "new", "0"), "0");
    // Password and flag both change, yet the answer is "1" because rows are counted, not columns.
    expectOk(update(env.scalar("SELECT LOWER(" + StackEnv::quote(name) + ")"), "new", "again", "true"), "1");
    expectOk(ping(name, "again"), id);

    // A client cannot be changed through the office method.
    const std::string client = StackEnv::uniqueName("updclient");
    env.addClient(std::stoll(id), client, "c");
    // The password is the client's real one, so the refusal can only come from its not being an
    // office.
    expectOk(update(client, "c", "hacked"), "0");
    EXPECT_EQ(env.scalar("SELECT haslo = PASSWORD('c') FROM trbn_osoby WHERE id = " + idOf(client)), "1");
}

} // namespace
