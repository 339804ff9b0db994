// The package on a MariaDB with binary logging, as many hostings run it: installed with
// log_bin_trust_function_creators=1 it works; without that setting its script stops with the errors
// the README names. Starts a stack of its own (VK_STACK_LOG_BIN=1).
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>

#include "WebServiceClient.h"

namespace fs = std::filesystem;
using vk::stack::StackEnv;
using vk::wstest::jstr;

namespace {

std::string SourceDir()
{
    const char* dir = std::getenv("VK_SOURCE_DIR");
    return dir != nullptr && *dir != '\0' ? dir : VK_DEFAULT_SOURCE_DIR;
}

int Shell(const std::string& line, std::string* out)
{
    return vk::wstest::runCommand(line + " 2>&1", out);
}

class BinaryLogTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        char tmpl[] = "/tmp/vk-binlog-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        std::string out;
        ASSERT_EQ(Shell("VK_STACK_LOG_BIN=1 bash '" + script() + "' start '" + dir_ + "'", &out), 0) << out;
    }
    static void TearDownTestSuite()
    {
        std::string out;
        Shell("bash '" + script() + "' stop '" + dir_ + "'", &out);
        fs::remove_all(dir_);
    }
    static std::string script() { return SourceDir() + "/tests/stack/stack.sh"; }

    // SQL as the database's root (through its socket; the tests run as root, as CI does).
    std::string Root(const std::string& sql, const std::string& db = "") const
    {
        std::string out;
        Shell("mariadb --no-defaults --batch --skip-column-names --socket='" + env.get("VK_DB_SOCKET") + "' -uroot " +
                  db + " -e \"" + sql + "\"",
              &out);
        return out;
    }
    // Installs the package once more beside the first; the installer's exit code and output.
    int Install(const std::string& name, std::string* out) const
    {
        return Shell("bash '" + script() + "' install '" + dir_ + "' '" + SourceDir() + "/webservice' " + name, out);
    }

    static inline std::string dir_;
    StackEnv env{dir_ + "/stack.env"};
};

TEST_F(BinaryLogTest, InstalledWithTheSettingTheMethodsWork)
{
    EXPECT_EQ(env.scalar("SELECT @@log_bin = 1 AND @@log_bin_trust_function_creators = 1"), "1");
    const vk::wstest::WebService ws(env);
    const std::string name = StackEnv::uniqueName("binlog");
    const auto inserted = ws.call({{"funkcja", jstr("ksieg_insert")}, {"ksiegowa", jstr(name)}, {"color_nazwa", jstr("pw")}});
    ASSERT_EQ(inserted.error(), 0) << inserted.raw;
    ASSERT_NE(inserted.id(), "0") << inserted.raw;
    const auto ping = ws.call({{"funkcja", jstr("ksieg_ping")}, {"ksiegowa", jstr(name)}, {"color_nazwa", jstr("pw")}});
    EXPECT_EQ(ping.id(), inserted.id()) << ping.raw;
    EXPECT_NE(Root("SHOW BINLOG EVENTS").find("trbn_osoby"), std::string::npos) << "the insert went into the binary log";
}

TEST_F(BinaryLogTest, WithoutTheSettingTheScriptStopsWithTheErrorsTheReadmeNames)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs the database's root through its socket";
    Root("SET GLOBAL log_bin_trust_function_creators = 0");
    struct Restore {
        std::function<void()> undo;
        ~Restore() { undo(); }
    } restore{[this] { Root("SET GLOBAL log_bin_trust_function_creators = 1"); }};

    // An ordinary user (all rights on its database): the first trigger.
    std::string out;
    EXPECT_NE(Install("nobinlog", &out), 0);
    EXPECT_NE(out.find("ERROR 1419 (HY000) at line "), std::string::npos) << out;
    EXPECT_NE(out.find(": You do not have the SUPER privilege and binary logging is enabled (you *might* want to use "
                       "the less safe log_bin_trust_function_creators variable)"),
              std::string::npos)
        << out;

    // Root, or any user with SUPER: the first stored function that changes data.
    Root("CREATE DATABASE vk_binlog_root");
    Shell("mariadb --no-defaults --socket='" + env.get("VK_DB_SOCKET") + "' -uroot vk_binlog_root < '" + SourceDir() +
              "/webservice/varnik_tabrilon.sql'",
          &out);
    Root("DROP DATABASE vk_binlog_root");
    EXPECT_NE(out.find("ERROR 1418 (HY000) at line "), std::string::npos) << out;
    EXPECT_NE(out.find(": This function has none of DETERMINISTIC, NO SQL, or READS SQL DATA in its declaration and "
                       "binary logging is enabled (you *might* want to use the less safe "
                       "log_bin_trust_function_creators variable)"),
              std::string::npos)
        << out;

    // Set again: the same package installs.
    Root("SET GLOBAL log_bin_trust_function_creators = 1");
    EXPECT_EQ(Install("withbinlog", &out), 0) << out;
}

} // namespace
