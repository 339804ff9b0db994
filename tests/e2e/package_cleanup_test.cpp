// Cleanup and ExtractServerPackage on services that never ran Init: the data folder's removal
// (links, entries that cannot go, the folder named after the executable) and the package files.
// Every test gets its own PROGRAMDATA (on Windows: the machine's folder, emptied of "Varnik").
// Nothing in this process calls Init, so the module name is still the executable's when the first
// test runs.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ProcessInfo.h"
#include "TestHost.h"

namespace fs = std::filesystem;
using vk::test::TTestHost;

namespace {

void WriteFile(const std::string& Path, const std::string& Bytes) {
  fs::create_directories(fs::path(Path).parent_path());
  std::ofstream out(Path, std::ios::binary | std::ios::trunc);
  out << Bytes;
  ASSERT_TRUE(out.flush()) << Path;
}

std::string ReadFile(const std::string& Path) {
  std::ifstream in(Path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// The entry itself, a link not followed.
bool Exists(const std::string& Path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(Path, ec));
}

std::string SourceDir() {
  const std::string dir = vk::testsys::GetEnv("VK_SOURCE_DIR");
  return !dir.empty() ? dir : VK_DEFAULT_SOURCE_DIR;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("package");
    fs::create_directories(Root + "/programdata");
    ProgramData = vk::test::UseDataRoot(Root + "/programdata");
    Module = ProgramData + "/Varnik/Varnikon";
  }
  void TearDown() override {
    for (const std::string& f : Locked) vk::testsys::SetUndeletable(f, false);
    vk::testsys::UnsetEnv("PROGRAMDATA");
    vk::test::ReleaseDataRoot(ProgramData, Root + "/programdata");
    vk::test::RemoveFolder(Root);
  }

  void Extract(const std::string& Args) {
    TTestHost host;
    host.Call(&IVarnikonService::ExtractServerPackage, Args);
    EXPECT_TRUE(host.Calls.empty());
  }

  std::string Root, ProgramData, Module;
  std::vector<std::string> Locked;
};

const char* const PackageNames[] = {"functions.php", "index.php", "settings.inc.php", "varnik_tabrilon.sql"};

// Must stay the first test of this process: no name has been set yet.
TEST_F(PackageTest, CleanupBeforeInitRemovesOnlyTheVarnikonFolder) {
  const std::string exeFolder = ProgramData + "/Varnik/" + GetExecutableBaseName();
  WriteFile(exeFolder + "/keep.txt", "mine");
  WriteFile(ProgramData + "/Varnik/beside.txt", "beside");
  WriteFile(Module + "/libcrypto-1_1.dll", "x");
  WriteFile(Module + "/libssl-1_1.dll", "x");
  WriteFile(Module + "/CacheDir/17.png", "png");
  WriteFile(Module + "/.hidden", "h");
  WriteFile(Module + "/a/b/c/d.txt", "deep");
  fs::create_directories(Module + "/empty/inner");
  // Root ignores a file's permission bits (Windows has none: its read-only attribute is tested below).
  vk::testsys::SetPermissionBits(Module + "/libssl-1_1.dll", 0444);

  TTestHost host;
  host.Service->Cleanup();
  EXPECT_FALSE(Exists(Module));
  EXPECT_EQ(ReadFile(exeFolder + "/keep.txt"), "mine");
  EXPECT_EQ(ReadFile(ProgramData + "/Varnik/beside.txt"), "beside");

  // A second Cleanup finds nothing and leaves everything else alone.
  host.Service->Cleanup();
  EXPECT_EQ(ReadFile(exeFolder + "/keep.txt"), "mine");
  EXPECT_TRUE(Exists(ProgramData + "/Varnik"));
  EXPECT_TRUE(host.Calls.empty());
}

TEST_F(PackageTest, CleanupWithoutAnyFolderDoesNothing) {
  TTestHost host;
  host.Service->Cleanup();
  host.Service->Cleanup();
  EXPECT_FALSE(Exists(ProgramData + "/Varnik"));
  if (vk::testsys::DataFolderFollowsEnvironment()) {
    EXPECT_TRUE(fs::is_empty(ProgramData));
  }
}

TEST_F(PackageTest, LinksInsideTheModuleFolderGoAsLinks) {
  // Wine shows a Unix link to a file as the file itself (deleting it deletes the target) and
  // cannot remove a link to a folder; Windows's own links are reparse points.
  if (vk::testsys::RunningUnderWine()) GTEST_SKIP() << "Wine has no Windows links";
  const std::string elsewhere = Root + "/elsewhere";
  WriteFile(elsewhere + "/file.txt", "keep me");
  WriteFile(elsewhere + "/sub/deep.txt", "keep me too");
  WriteFile(Root + "/single.txt", "single");
  fs::create_directories(Module + "/CacheDir");
  fs::create_directory_symlink(elsewhere, Module + "/junction");
  fs::create_directory_symlink(elsewhere + "/sub", Module + "/CacheDir/nested-junction");
  fs::create_symlink(Root + "/single.txt", Module + "/file-link");
  fs::create_symlink(Root + "/nowhere", Module + "/dangling");

  TTestHost host;
  host.Service->Cleanup();
  EXPECT_FALSE(Exists(Module));
  EXPECT_EQ(ReadFile(elsewhere + "/file.txt"), "keep me");
  EXPECT_EQ(ReadFile(elsewhere + "/sub/deep.txt"), "keep me too");
  EXPECT_EQ(ReadFile(Root + "/single.txt"), "single");
}

TEST_F(PackageTest, AnEntryThatCannotBeDeletedSurvivesWithTheFoldersAboveIt) {
  const std::string locked = Module + "/CacheDir/sub/locked";
  WriteFile(locked + "/kept.png", "survivor");
  WriteFile(Module + "/CacheDir/sub/gone.png", "x");
  WriteFile(Module + "/CacheDir/gone.png", "x");
  WriteFile(Module + "/other/gone.txt", "x");
  WriteFile(Module + "/libcrypto-1_1.dll", "x");
  // The file cannot be deleted (Linux: the immutable flag, as permissions do not stop root, or a
  // folder without write permission; Windows: the read-only attribute).
  const bool pins = vk::testsys::CanPinFiles();
  if (pins) {
    WriteFile(locked + "/kept.png", "survivor");
    Locked.push_back(locked + "/kept.png");
    if (!vk::testsys::SetUndeletable(locked + "/kept.png", true)) GTEST_SKIP() << "no way to make an undeletable file here";
    // A single file pinned in a folder that stays writable: its neighbours still go.
    for (int i = 0; i < 20; ++i) WriteFile(Module + "/pinned/" + std::to_string(i) + ".png", "x");
    WriteFile(Module + "/pinned/pinned.png", "pinned");
    Locked.push_back(Module + "/pinned/pinned.png");
    ASSERT_TRUE(vk::testsys::SetUndeletable(Module + "/pinned/pinned.png", true));
  } else {
    Locked.push_back(locked);
    ASSERT_TRUE(vk::testsys::SetUndeletable(locked, true));
  }

  TTestHost host;
  host.Service->Cleanup();
  EXPECT_EQ(ReadFile(locked + "/kept.png"), "survivor");
  EXPECT_TRUE(Exists(Module + "/CacheDir/sub"));
  EXPECT_TRUE(Exists(Module + "/CacheDir"));
  // Everything else went.
  EXPECT_FALSE(Exists(Module + "/CacheDir/sub/gone.png"));
  EXPECT_FALSE(Exists(Module + "/CacheDir/gone.png"));
  EXPECT_FALSE(Exists(Module + "/other"));
  EXPECT_FALSE(Exists(Module + "/libcrypto-1_1.dll"));
  if (pins) {
    EXPECT_EQ(ReadFile(Module + "/pinned/pinned.png"), "pinned");
    for (int i = 0; i < 20; ++i) EXPECT_FALSE(Exists(Module + "/pinned/" + std::to_string(i) + ".png")) << i;
  }
  EXPECT_TRUE(host.Calls.empty());
}

TEST_F(PackageTest, PackageFilesEqualTheWebServiceFolder) {
  const std::string target = Root + "/not/yet/there";
  Extract(R"({"ExtractCloudPath":")" + target + R"("})");
  for (const char* name : PackageNames) {
    const std::string expected = ReadFile(SourceDir() + "/webservice/" + name);
    ASSERT_FALSE(expected.empty()) << name;
    EXPECT_EQ(ReadFile(target + "/" + name), expected) << name;
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(target), fs::directory_iterator()), 4);
  // No data folder: the package needs none.
  EXPECT_FALSE(Exists(ProgramData + "/Varnik"));
}

TEST_F(PackageTest, PackageReplacesOlderFilesAndLeavesOthers) {
  const std::string target = Root + "/pkg";
  for (const char* name : PackageNames) WriteFile(target + "/" + name, std::string(100000, 'o'));
  WriteFile(target + "/files/1.png", "stored");
  // A trailing separator gives a doubled one, which the file functions accept.
  Extract(R"({"ExtractCloudPath":")" + target + R"(/"})");
  for (const char* name : PackageNames)
    EXPECT_EQ(ReadFile(target + "/" + name), ReadFile(SourceDir() + "/webservice/" + name)) << name;
  EXPECT_EQ(ReadFile(target + "/files/1.png"), "stored");
}

TEST_F(PackageTest, RelativeTargetCountsFromTheCurrentFolder) {
  const fs::path before = fs::current_path();
  fs::current_path(Root);
  Extract(R"({"ExtractCloudPath":"rel/pkg"})");
  fs::current_path(before);
  for (const char* name : PackageNames) EXPECT_TRUE(fs::is_regular_file(Root + "/rel/pkg/" + name)) << name;
}

TEST_F(PackageTest, ArgumentsWithoutATargetWriteNothing) {
  // Run in an empty folder: an empty target must not turn into files at the root or here.
  const fs::path before = fs::current_path();
  const std::string work = Root + "/work";
  fs::create_directories(work);
  fs::current_path(work);
  const std::string named = Root + "/named";
  const std::vector<std::string> cases = {
      "",
      "not json",
      R"({"ExtractCloudPath":")" + named + R"(")",  // cut short: not JSON
      "[\"" + named + "\"]",
      "\"" + named + "\"",
      "null",
      "{}",
      R"({"ExtractCloudPath":""})",
      R"({"ExtractCloudPath":null})",
      R"({"extractcloudpath":")" + named + R"("})",
  };
  // An empty target joined with a file name would land at the root.
  std::vector<std::string> atRoot;
  for (const char* name : PackageNames)
    if (!Exists(std::string("/") + name)) atRoot.push_back(std::string("/") + name);
  for (const std::string& args : cases) {
    SCOPED_TRACE(args);
    Extract(args);
    EXPECT_TRUE(fs::is_empty(work));
    EXPECT_FALSE(Exists(named));
    for (const std::string& path : atRoot) {
      EXPECT_FALSE(Exists(path));
      if (Exists(path)) std::remove(path.c_str());
    }
  }
  fs::current_path(before);
}

TEST_F(PackageTest, TargetThatCannotBeCreatedWritesNothing) {
  WriteFile(Root + "/blocker", "a file");
  for (const std::string& target : {Root + "/blocker", Root + "/blocker/pkg", Root + "/blocker/a/b"}) {
    SCOPED_TRACE(target);
    Extract(R"({"ExtractCloudPath":")" + target + R"("})");
    EXPECT_EQ(ReadFile(Root + "/blocker"), "a file");
    EXPECT_FALSE(Exists(Root + "/blocker/functions.php"));
  }
  EXPECT_EQ(std::distance(fs::directory_iterator(Root), fs::directory_iterator()), 2);  // programdata, blocker
}

}  // namespace
