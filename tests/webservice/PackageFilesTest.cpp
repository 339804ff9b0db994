// The four package files as they are compiled into the plug-in and written out: encoding, line
// ends, the settings to fill in, and the routines the scripts call.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <set>

namespace {

// Checks the package files as bytes on disk and runs the PHP ones through the command-line
// interpreter, with no web server or database involved. The tests read a file whole in binary
// mode, so line ends arrive unchanged, and then search the text for exact fragments. A missing
// file is reported here and yields an empty string.
std::string readPackageFile(const std::string& name)
{
    std::ifstream in(std::string(VK_WEBSERVICE_DIR) + "/" + name, std::ios::binary);
    EXPECT_TRUE(in.good()) << name;
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Walks from one character to the next and checks that each lead byte is followed by its
// continuation bytes. For ż, the bytes C5 BC, C5 >> 5 is 6, so one byte must follow, and BC >> 6
// is 2 as required.
bool validUtf8(const std::string& s)
{
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        const int n = c < 0x80 ? 0 : (c >> 5) == 6 ? 1 : (c >> 4) == 14 ? 2 : (c >> 3) == 30 ? 3 : -1;
        // A character cut off by the end of the text fails here, before the loop below could read
        // past it.
        if (n < 0 || i + n >= s.size())
            return false;
        for (int k = 1; k <= n; ++k)
            if ((static_cast<unsigned char>(s[i + k]) >> 6) != 2)
                return false;
        i += n + 1;
    }
    return true;
}

// Returns the standard output, with a marker added when the command fails. Comparing with ""
// therefore checks the silence and the exit status at once. The number in the marker is the raw
// status from pclose(), so exit code 1 appears as 256.
std::string run(const std::string& cmd)
{
    FILE* p = ::popen(cmd.c_str(), "r");
    if (p == nullptr)
        return "<popen failed>";
    std::string out;
    char buf[512];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    const int st = ::pclose(p);
    return st == 0 ? out : out + "<exit " + std::to_string(st) + ">";
}

const char* const kFiles[] = {"index.php", "functions.php", "settings.inc.php", "varnik_tabrilon.sql"};
const char* const kPhpFiles[] = {"index.php", "functions.php", "settings.inc.php"};

TEST(PackageFilesTest, Utf8WithoutByteOrderMark)
{
    for (const char* f : kFiles) {
        const auto text = readPackageFile(f);
        ASSERT_FALSE(text.empty()) << f;
        // In a PHP file these three bytes would be sent in front of the answer.
        EXPECT_NE(text.substr(0, 3), "\xEF\xBB\xBF") << f;
        EXPECT_TRUE(validUtf8(text)) << f;
    }
}

TEST(PackageFilesTest, PhpFilesEndEveryLineWithCrLf)
{
    for (const char* f : kPhpFiles) {
        const auto text = readPackageFile(f);
        EXPECT_EQ(text.rfind("<?php\r\n", 0), 0u) << f;
        EXPECT_EQ(text.substr(text.size() - 2), "\r\n") << f;
        for (size_t i = 0; i < text.size(); ++i) {
            if (text[i] == '\n') {
                ASSERT_TRUE(i > 0 && text[i - 1] == '\r') << f << ": bare LF at " << i;
            }
            if (text[i] == '\r') {
                ASSERT_TRUE(i + 1 < text.size() && text[i + 1] == '\n') << f << ": bare CR at " << i;
            }
        }
        // No closing tag: nothing can follow the code into the answer.
        EXPECT_EQ(text.find("?>"), std::string::npos) << f;
        // The order of the redirections matters: errors go to the pipe first, then the normal
        // output is thrown away. The usual success message of php -l is dropped and only
        // complaints remain.
        EXPECT_EQ(run("php -l " + std::string(VK_WEBSERVICE_DIR) + "/" + f + " 2>&1 >/dev/null"), "") << f;
    }
}

TEST(PackageFilesTest, SqlUsesCrLfOnlyInsideRoutineBodies)
{
    const auto text = readPackageFile("varnik_tabrilon.sql");
    // Lets the loop rely on finding a line feed for every line.
    ASSERT_EQ(text.back(), '\n');
    bool inBody = false;
    int bodies = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        const size_t end = text.find('\n', pos);
        ASSERT_NE(end, std::string::npos);
        std::string line = text.substr(pos, end - pos);
        const bool crlf = !line.empty() && line.back() == '\r';
        if (crlf)
            line.pop_back();
        // The flag is raised before the comparison below, so the BEGIN line must itself end in CR
        // LF. END$$ lowers it before the comparison, so that line must end in a plain LF.
        if (line == "BEGIN") {
            inBody = true;
            ++bodies;
        }
        if (line.rfind("END$$", 0) == 0)
            inBody = false;
        EXPECT_EQ(crlf, inBody) << "line: " << line;
        // The CR of the line end is already removed, so one found here stands inside the line.
        EXPECT_EQ(line.find('\r'), std::string::npos) << "line: " << line;
        pos = end + 1;
    }
    // One body for each of the six routines; it also proves that the loop really met some.
    EXPECT_EQ(bodies, 6);
}

size_t countOf(const std::string& text, const std::string& what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        ++n;
    return n;
}

TEST(PackageFilesTest, SqlCreatesTablesTriggersAndOneRoutinePerMethod)
{
    const auto text = readPackageFile("varnik_tabrilon.sql");
    std::set<std::string> routines;
    for (const std::string kind : {"FUNCTION", "PROCEDURE"}) {
        const std::string key = "CREATE " + kind + " ";
        for (size_t at = text.find(key); at != std::string::npos; at = text.find(key, at + 1)) {
            // The name runs from the key to the opening bracket: "CREATE FUNCTION trbn_getdoc(" is
            // recorded as "FUNCTION trbn_getdoc". Comparing whole sets reports extra routines as
            // well as missing ones.
            const size_t name = at + key.size();
            routines.insert(kind + " " + text.substr(name, text.find('(', name) - name));
        }
    }
    EXPECT_EQ(routines, (std::set<std::string>{"FUNCTION trbn_ksieg_ping", "FUNCTION trbn_ksieg_insert",
                                               "FUNCTION trbn_ksieg_update", "PROCEDURE trbn_listksiegdoc",
                                               "FUNCTION trbn_getdoc", "FUNCTION trbn_deldoc"}));
    for (const std::string table : {"trbn_osoby", "trbn_documents"}) {
        const size_t at = text.find("CREATE TABLE " + table + " (");
        ASSERT_NE(at, std::string::npos) << table;
        const std::string tail = ") ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_bin;";
        // The first semicolon after CREATE TABLE must be the last character of the tail. This ties
        // the engine and collation to this table and not to a later one.
        EXPECT_EQ(text.find(';', at), text.find(tail, at) + tail.size() - 1) << table;
    }
    EXPECT_EQ(countOf(text, "BEFORE INSERT ON trbn_osoby\n  FOR EACH ROW SET NEW.nazwa = UPPER(NEW.nazwa);"), 1u);
    EXPECT_EQ(countOf(text, "BEFORE UPDATE ON trbn_osoby\n  FOR EACH ROW SET NEW.nazwa = UPPER(NEW.nazwa);"), 1u);
    // With the two counts above, this rules out any further trigger.
    EXPECT_EQ(countOf(text, "CREATE TRIGGER "), 2u);
}

TEST(PackageFilesTest, SettingsAreEmptyUntilInstalled)
{
    const auto text = readPackageFile("settings.inc.php");
    // The empty quotes and the CR LF are part of the search, so a value left in the file fails the
    // test.
    for (const char* c : {"_DB_SERVER_", "_DB_USER_", "_DB_PASSWD_", "_DB_NAME_"})
        EXPECT_NE(text.find(std::string("define('") + c + "', '');\r\n"), std::string::npos) << c;
    EXPECT_NE(text.find("define('UPLOAD_DIR', 'files/');\r\n"), std::string::npos);
}

TEST(PackageFilesTest, IncludedScriptsOutputNothingByThemselves)
{
    for (const char* f : {"functions.php", "settings.inc.php"})
        EXPECT_EQ(run("php " + std::string(VK_WEBSERVICE_DIR) + "/" + f + " 2>&1"), "") << f;
}

} // namespace
