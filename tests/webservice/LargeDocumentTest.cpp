// A document far beyond PHP's memory limit (the stack's 128M, the hostings' default) fetched by the
// plug-in, loaded by a host in the test, from the web service on the local stack.
#include <cstring>
#include <fstream>
#include <random>

#include "documents_common.h"

namespace vk::docs {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TProcessEnv);

using TLargeDocument = TDocumentsTest;

constexpr std::size_t kSize = 200u << 20;

// Writes Size pseudo-random bytes to Path a block at a time.
void WriteRandomFile(const std::string& Path, std::size_t Size) {
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  std::mt19937_64 rng(20240501);
  std::string block(1 << 20, '\0');
  for (std::size_t done = 0; done < Size; done += block.size()) {
    for (std::size_t i = 0; i + 8 <= block.size(); i += 8) {
      const uint64_t v = rng();
      std::memcpy(&block[i], &v, 8);
    }
    out.write(block.data(), static_cast<std::streamsize>(std::min(block.size(), Size - done)));
  }
  ASSERT_TRUE(out.flush()) << Path;
}

// True when both files hold the same bytes, compared a block at a time.
::testing::AssertionResult SameFiles(const std::string& A, const std::string& B) {
  std::ifstream a(A, std::ios::binary), b(B, std::ios::binary);
  if (!a || !b) return ::testing::AssertionFailure() << "cannot open " << (a ? B : A);
  std::string x(1 << 20, '\0'), y(1 << 20, '\0');
  for (std::size_t at = 0;; at += x.size()) {
    a.read(x.data(), static_cast<std::streamsize>(x.size()));
    b.read(y.data(), static_cast<std::streamsize>(y.size()));
    if (a.gcount() != b.gcount() || std::memcmp(x.data(), y.data(), static_cast<std::size_t>(a.gcount())) != 0)
      return ::testing::AssertionFailure() << "files differ in the block at " << at;
    if (a.gcount() == 0) return ::testing::AssertionSuccess();
  }
}

TEST_F(TLargeDocument, TwoHundredMegabytesAreServedAndStoredByteForByte) {
  const long long id = AddDocument("");
  const std::string stored = Stack().documentPath(id);
  WriteRandomFile(stored, kSize);
  TTestHost host;
  Start(host, Settings());

  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host, 1, 240000));
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnListingFinished"}))
      << host.Calls[0].Json.substr(0, 300);
  EXPECT_EQ(Json(host.Calls[0].Json)->I("error"), 0) << host.Calls[0].Json.substr(0, 300);
  EXPECT_EQ(fs::file_size(CacheFile(id)), kSize);
  EXPECT_TRUE(SameFiles(CacheFile(id), stored));
  EXPECT_TRUE(Fetched(id));
  fs::remove(stored);
}

}  // namespace
}  // namespace vk::docs
