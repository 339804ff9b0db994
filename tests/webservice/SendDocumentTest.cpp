// getdoc's answer written in pieces (vk_send_document), driven by PHP's command line outside any
// server: the bytes against json_encode's, a file whose reading fails, and the memory it takes.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "WebServiceClient.h"

namespace {

std::string runPhp(const std::string& args)
{
    const std::string cmd = "php -n -d memory_limit=128M " + std::string(VK_TESTS_DIR) + "/send_document_check.php " +
                            std::string(VK_WEBSERVICE_DIR) + "/functions.php " + args + " 2>&1";
    std::string out;
    const int rc = vk::wstest::runCommand(cmd, &out);
    return rc == 0 ? out : out + "<exit " + std::to_string(rc) + ">";
}

std::vector<std::string> lines(const std::string& text)
{
    std::vector<std::string> out;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        out.push_back(line);
    return out;
}

TEST(SendDocumentTest, PiecesJoinToJsonEncodesBytesForEverySize)
{
    const auto out = lines(runPhp("pieces"));
    // Piece sizes 3, 6, 9, 300 and the package's own, against file sizes around each of them.
    ASSERT_GT(out.size(), 90u) << runPhp("pieces");
    for (const auto& line : out)
        EXPECT_NE(line.find(" same"), std::string::npos) << line;
}

TEST(SendDocumentTest, ReadingThatFailsIsReportedWithWhatWasWritten)
{
    // Nothing readable: nothing written, so getdoc can still answer its error; fails later: false
    // with the answer cut short (a prefix of the whole, no JSON).
    EXPECT_EQ(lines(runPhp("fail")), (std::vector<std::string>{
                                         "good 0 ok 0 started 0 written 0 prefix 1",
                                         "good 5 ok 0 started 1 written 60 prefix 1",
                                         "good 40 ok 0 started 1 written 108 prefix 1",
                                     }));
}

TEST(SendDocumentTest, MemoryStaysNearThePieceSizeForALargeFile)
{
    char path[] = "/tmp/vk-senddoc-XXXXXX";
    const int fd = ::mkstemp(path);
    ASSERT_GE(fd, 0);
    ::close(fd);
    {
        std::ofstream f(path, std::ios::binary);
        std::mt19937_64 rng(7);
        std::string block(1 << 20, '\0');
        for (int mb = 0; mb < 64; ++mb) {
            for (auto& c : block)
                c = static_cast<char>(rng());
            f.write(block.data(), static_cast<std::streamsize>(block.size()));
        }
    }
    // 64 MB under PHP's default limit of 128M: whole in memory it would take about 3.7 times that.
    const std::string out = runPhp(std::string("memory ") + path);
    std::remove(path);
    long long peak = 0, piece = 0;
    int ok = 0;
    ASSERT_EQ(std::sscanf(out.c_str(), "ok %d peak %lld piece %lld", &ok, &peak, &piece), 3) << out;
    EXPECT_EQ(ok, 1);
    EXPECT_LT(peak, 8 * piece + (2 << 20)) << "peak " << peak << " bytes for pieces of " << piece;
}

} // namespace
