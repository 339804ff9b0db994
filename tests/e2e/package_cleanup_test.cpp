// Cleanup and ExtractServerPackage on services that never ran Init: the data folder's removal
// (links, entries that cannot go, the folder named after the executable) and the package files.
// Every test gets its own PROGRAMDATA. Nothing in this process calls Init, so the module name is
// still the executable's when the first test runs.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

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
  struct stat st {};
  return lstat(Path.c_str(), &st) == 0;
}

std::string ExecutableBaseName() {
  const std::string exe = fs::read_symlink("/proc/self/exe").filename().string();
  const auto dot = exe.rfind('.');
  return dot == std::string::npos || dot == 0 ? exe : exe.substr(0, dot);
}

std::string SourceDir() {
  const char* dir = std::getenv("VK_SOURCE_DIR");
  return dir && *dir ? dir : VK_DEFAULT_SOURCE_DIR;
}

// Sets or clears the immutable flag (root needs it: permissions do not stop root).
bool SetImmutable(const std::string& Path, bool On) {
  const int fd = open(Path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return false;
  int flags = 0;
  bool ok = ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
  if (ok) {
    flags = On ? (flags | FS_IMMUTABLE_FL) : (flags & ~FS_IMMUTABLE_FL);
    ok = ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
  }
  close(fd);
  return ok;
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Root = vk::test::MakeTempFolder("package");
    ProgramData = Root + "/programdata";
    fs::create_directories(ProgramData);
    setenv("PROGRAMDATA", ProgramData.c_str(), 1);
    Module = ProgramData + "/Varnik/Varnikon";
  }
  void TearDown() override {
    for (const std::string& f : Locked) {
      SetImmutable(f, false);
      chmod(f.c_str(), 0755);
    }
    unsetenv("PROGRAMDATA");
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
  const std::string exeFolder = ProgramData + "/Varnik/" + ExecutableBaseName();
  WriteFile(exeFolder + "/keep.txt", "mine");
  WriteFile(ProgramData + "/Varnik/beside.txt", "beside");
  WriteFile(Module + "/libcrypto-1_1.dll", "x");
  WriteFile(Module + "/libssl-1_1.dll", "x");
  WriteFile(Module + "/CacheDir/17.png", "png");
  WriteFile(Module + "/.hidden", "h");
  WriteFile(Module + "/a/b/c/d.txt", "deep");
  fs::create_directories(Module + "/empty/inner");
  chmod((Module + "/libssl-1_1.dll").c_str(), 0444);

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
  EXPECT_TRUE(fs::is_empty(ProgramData));
}

TEST_F(PackageTest, LinksInsideTheModuleFolderGoAsLinks) {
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
  // The folder holding the file refuses changes: for root, whom permissions do not stop, through
  // the immutable flag; for anyone else, through a folder without write permission.
  Locked.push_back(locked);
  const bool root = geteuid() == 0;
  if (root) {
    if (!SetImmutable(locked, true)) GTEST_SKIP() << "root without a way to make an undeletable file here";
    // Root can also pin a single file in a folder that stays writable: its neighbours still go.
    for (int i = 0; i < 20; ++i) WriteFile(Module + "/pinned/" + std::to_string(i) + ".png", "x");
    WriteFile(Module + "/pinned/pinned.png", "pinned");
    Locked.push_back(Module + "/pinned/pinned.png");
    ASSERT_TRUE(SetImmutable(Module + "/pinned/pinned.png", true));
  } else {
    ASSERT_EQ(chmod(locked.c_str(), 0555), 0);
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
  if (root) {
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
