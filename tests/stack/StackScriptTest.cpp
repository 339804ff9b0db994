// stack.sh itself, in the situations that parallel runs and failures bring: each test starts a
// stack of its own in a private folder, with one program replaced by a small stand-in script.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "StackEnv.h"

namespace fs = std::filesystem;
using vk::stack::StackEnv;

namespace {

std::string SourceDir()
{
    const char* dir = std::getenv("VK_SOURCE_DIR");
    return dir && *dir ? dir : VK_DEFAULT_SOURCE_DIR;
}

std::string ReadFile(const std::string& path)
{
    // A /proc entry of a process that ends while it is read fails the read (ESRCH), which the
    // stream raises: that process is gone, so it names nothing.
    try {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    } catch (const std::ios_base::failure&) {
        return "";
    }
}

void WriteScript(const std::string& path, const std::string& text)
{
    std::ofstream(path) << text;
    ::chmod(path.c_str(), 0755);
}

// The program's path in PATH or in /usr/sbin ("" when none).
std::string FindProgram(const std::string& name)
{
    const char* path = std::getenv("PATH");
    std::string dirs = std::string(path ? path : "") + ":/usr/sbin:/usr/bin";
    for (size_t from = 0; from <= dirs.size();) {
        const size_t end = std::min(dirs.find(':', from), dirs.size());
        const std::string candidate = dirs.substr(from, end - from) + "/" + name;
        if (end > from && ::access(candidate.c_str(), X_OK) == 0)
            return candidate;
        from = end + 1;
    }
    return "";
}

// Processes whose command line names the text.
std::vector<pid_t> ProcessesNaming(const std::string& text)
{
    std::vector<pid_t> out;
    DIR* proc = ::opendir("/proc");
    if (!proc)
        return out;
    while (const dirent* e = ::readdir(proc)) {
        const pid_t pid = static_cast<pid_t>(std::atoi(e->d_name));
        if (pid <= 0 || pid == ::getpid())
            continue;
        if (ReadFile("/proc/" + std::to_string(pid) + "/cmdline").find(text) != std::string::npos)
            out.push_back(pid);
    }
    ::closedir(proc);
    return out;
}

// Listening TCP sockets on a port that the process holds. The kernel's tables come a page per read
// and, while other sockets come and go, a line may come twice or be left out: each socket counts once,
// and the count is the most that one of a few readings saw (what the server holds does not change).
int ListeningSocketsOf(pid_t pid, int port)
{
    std::vector<std::string> inodes;
    const std::string fdDir = "/proc/" + std::to_string(pid) + "/fd";
    std::error_code ec;
    for (const auto& fd : fs::directory_iterator(fdDir, ec)) {
        const std::string link = fs::read_symlink(fd.path(), ec).string();
        if (link.rfind("socket:[", 0) == 0)
            inodes.push_back(link.substr(8, link.size() - 9));
    }
    std::size_t most = 0;
    for (int reading = 0; reading < 3; ++reading) {
        std::set<std::string> held;
        for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
            std::ifstream in(table);
            std::string line;
            std::getline(in, line);
            while (std::getline(in, line)) {
                std::istringstream f(line);
                std::string sl, local, remote, state, queues, timer, retr, uid, timeout, inode;
                f >> sl >> local >> remote >> state >> queues >> timer >> retr >> uid >> timeout >> inode;
                if (state != "0A" || std::stoi(local.substr(local.rfind(':') + 1), nullptr, 16) != port)
                    continue;
                if (std::find(inodes.begin(), inodes.end(), inode) != inodes.end())
                    held.insert(inode);
            }
        }
        most = std::max(most, held.size());
    }
    return static_cast<int>(most);
}

class StackScriptTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vk-stackscript-XXXXXX";
        ASSERT_NE(::mkdtemp(tmpl), nullptr);
        root = tmpl;
        stack = root + "/stack";
        stubs = root + "/bin";
        fs::create_directories(stubs);
    }
    void TearDown() override
    {
        std::system(("bash '" + script + "' stop '" + stack + "' >/dev/null 2>&1").c_str());
        // Whatever a broken script left running is ended here, so that it cannot disturb others.
        for (int round = 0; round < 50; ++round) {
            const auto left = ProcessesNaming(root);
            if (left.empty())
                break;
            for (pid_t pid : left)
                ::kill(pid, SIGKILL);
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        fs::remove_all(root);
    }
    // Runs stack.sh with the stand-ins first in PATH; returns its exit code. Its waits are
    // generous (a loaded machine), a stand-in that dies ends them at once.
    int Run(const std::string& command) const
    {
        const std::string line = "PATH='" + stubs + "':\"$PATH\" VK_STACK_WAIT_SECS=60 bash '" + script + "' " + command +
                                 " '" + stack + "' >'" + root + "/run.log' 2>&1";
        const int rc = std::system(line.c_str());
        return WIFEXITED(rc) ? WEXITSTATUS(rc) : -1;
    }
    std::string Log() const { return ReadFile(root + "/run.log"); }

    const std::string script = SourceDir() + "/tests/stack/stack.sh";
    std::string root, stack, stubs;
};

// A front server of the stack: its program, its PID file in DIR/state, its ports' keys and URL.
struct Front {
    const char* program;
    const char* state;
    std::vector<const char*> portKeys;
    const char* urlKey;
};
const Front kFronts[] = {
    {"nginx", "nginx", {"VK_HTTPS_PORT", "VK_HTTPS_WRONGNAME_PORT", "VK_HTTPS_UNTRUSTED_PORT"}, "VK_URL"},
    {"apache2", "apache", {"VK_APACHE_HTTPS_PORT"}, "VK_APACHE_URL"},
};

// Another program takes one of the ports a front is about to listen on (as a second stack starting
// at the same moment may): the start notices that the server does not hold it and goes on with
// other ports.
TEST_F(StackScriptTest, PortTakenBeforeAFrontBindsItIsNotUsed)
{
    for (const Front& front : kFronts) {
        SCOPED_TRACE(front.program);
        const std::string real = FindProgram(front.program);
        ASSERT_FALSE(real.empty()) << "no " << front.program;
        const std::string taken = root + "/taken-" + front.program;
        // On its first run only, before the server starts, a PHP process listens on 127.0.0.1 at the
        // first port of the configuration: the server then holds that port on ::1 at most.
        WriteScript(stubs + "/" + front.program,
                    "#!/bin/bash\n"
                    "conf=\n"
                    "for a in \"$@\"; do case \"$prev\" in -c|-f) conf=$a ;; esac; prev=$a; done\n"
                    "if [ -n \"$conf\" ] && [ ! -e '" + taken + "' ]; then\n"
                    "  port=$(grep -m1 -io 'listen 127.0.0.1:[0-9]*' \"$conf\" | cut -d: -f2)\n"
                    "  echo \"$port\" > '" + taken + "'\n"
                    "  setsid php -r '$s = stream_socket_server(\"tcp://127.0.0.1:'$port'\"); sleep(600);' "
                    "'" + root + "' </dev/null >/dev/null 2>&1 &\n"
                    "  for i in $(seq 1800); do (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && break; sleep 0.05; done\n"
                    "fi\n"
                    "exec " + real + " \"$@\"\n");
    }
    ASSERT_EQ(Run("start"), 0) << Log();

    const StackEnv env(stack + "/stack.env");
    for (const Front& front : kFronts) {
        SCOPED_TRACE(front.program);
        const std::string taken = ReadFile(root + "/taken-" + front.program);
        ASSERT_FALSE(taken.empty()) << "the stand-in ran";
        const int takenPort = std::stoi(taken);
        const pid_t pid = std::stoi(ReadFile(stack + "/state/" + front.state + ".pid"));
        for (const char* key : front.portKeys) {
            SCOPED_TRACE(key);
            const int port = std::stoi(env.get(key));
            EXPECT_NE(port, takenPort);
            EXPECT_GE(ListeningSocketsOf(pid, port), 1);
        }
        const std::string answer = root + "/answer-" + front.program;
        const std::string curl = "curl -sS --max-time 20 --noproxy '*' --cacert '" + env.caFile() +
                                 "' --data-binary '{\"funkcja\":\"ksieg_ping\",\"ksiegowa\":\"a\",\"color_nazwa\":\"b\"}' '" +
                                 env.get(front.urlKey) + "' >'" + answer + "' 2>&1";
        EXPECT_EQ(std::system(curl.c_str()), 0);
        EXPECT_NE(ReadFile(answer).find("\"error\":0"), std::string::npos) << ReadFile(answer);
    }
}

// A start that fails while others are starting or running beside it (here PHP-FPM dies at once,
// MariaDB still starting; or Apache dies, nginx running) leaves nothing running behind it once
// stack.sh has returned.
TEST_F(StackScriptTest, FailedStartLeavesNoProcessBehind)
{
    for (const auto& [program, died] : {std::pair{"php-fpm8.2", "PHP-FPM died"}, {"apache2", "Apache httpd died"}}) {
        SCOPED_TRACE(program);
        fs::remove_all(stubs);
        fs::create_directories(stubs);
        WriteScript(stubs + "/" + program, "#!/bin/sh\nexit 1\n");
        EXPECT_NE(Run("start"), 0);
        EXPECT_NE(Log().find(died), std::string::npos) << Log();
        std::string left;
        for (pid_t pid : ProcessesNaming(stack))
            left += ReadFile("/proc/" + std::to_string(pid) + "/cmdline") + "\n";
        EXPECT_EQ(left, "");
        EXPECT_FALSE(fs::exists(stack + "/state"));
    }
}

} // namespace
