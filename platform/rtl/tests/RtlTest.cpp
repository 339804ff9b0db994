#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "Base64.h"
#include "Files.h"
#include "Paths.h"
#include "InterfaceText.h"
#include "MemoryStream.h"
#include "ProcessInfo.h"
#include "ShellFolders.h"
#include "TestLinks.h"
#include "TestProcesses.h"
#include "TestSystem.h"
#include "UnicodeText.h"

namespace {

using vk::testsys::MakeHardLink;
using vk::testsys::MakeSymbolicLink;

// "/tmp/vk-rtl-XXXXXX", the same folder for the Linux side (which makes the links under Wine).
struct TTempDir {
  std::string Path = vk::testsys::MakeTempFolder("rtl");
  bool Links = false;  // holds links of MakeSymbolicLink
  ~TTempDir() {
    if (Links)
      vk::testsys::RemoveTempFolderWithLinks(Path);
    else
      vk::testsys::RemoveTempFolder(Path);
  }
};

struct TUtf8Case {
  std::string Utf8;
  std::u16string Utf16;
};

TEST(UnicodeText, Utf8ToUtf16ReplacesEachMaximalInvalidPart) {
  const std::vector<TUtf8Case> cases = {
      {"", u""},
      {"abc", u"abc"},
      {"Zażółć", u"Zażółć"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"a\xFFz", u"a\uFFFDz"},
      {"\xC0\xAF", u"\uFFFD\uFFFD"},             // overlong: each byte on its own
      {"\xE2\x82", u"\uFFFD"},                   // truncated sequence at the end: one
      {"\xE2\x82z", u"\uFFFDz"},                 // truncated before an ASCII byte
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // encoded surrogate
      {"\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},  // above U+10FFFF
      {"\x80", u"\uFFFD"},
  };
  for (const auto& c : cases) EXPECT_EQ(Utf8ToUtf16(c.Utf8), c.Utf16) << c.Utf8;
}

TEST(UnicodeText, Utf16ToUtf8ReplacesLoneSurrogates) {
  EXPECT_EQ(Utf16ToUtf8(u"Zażółć"), "Zażółć");
  EXPECT_EQ(Utf16ToUtf8(u"\U0001F600"), "\xF0\x9F\x98\x80");
  const char16_t lone_high[] = {u'a', 0xD83D, u'b', 0};
  EXPECT_EQ(Utf16ToUtf8(lone_high), "a\xEF\xBF\xBD" "b");
  const char16_t lone_low[] = {0xDE00, 0};
  EXPECT_EQ(Utf16ToUtf8(lone_low), "\xEF\xBF\xBD");
  const char16_t high_at_end[] = {u'x', 0xD800, 0};
  EXPECT_EQ(Utf16ToUtf8(high_at_end), "x\xEF\xBF\xBD");
}

TEST(InterfaceText, LayoutMatchesTheHostRuntime) {
  TInterfaceText t = TInterfaceText::FromUtf8("{\"a\":\"ł\"}");
  const char16_t* p = t.Get();
  ASSERT_NE(p, nullptr);
  const char* raw = reinterpret_cast<const char*>(p);
  uint16_t cp, elem;
  int32_t ref, len;
  std::memcpy(&cp, raw - 12, 2);
  std::memcpy(&elem, raw - 10, 2);
  std::memcpy(&ref, raw - 8, 4);
  std::memcpy(&len, raw - 4, 4);
  EXPECT_EQ(cp, 1200);
  EXPECT_EQ(elem, 2);
  EXPECT_EQ(ref, 1);
  EXPECT_EQ(len, 9);
  EXPECT_EQ(p[len], u'\0');
  EXPECT_EQ(InterfaceTextLength(p), 9);
  EXPECT_EQ(InterfaceTextToUtf8(p), "{\"a\":\"ł\"}");
  EXPECT_EQ(TInterfaceText::FromUtf16(u"x", InterfaceTextConstant).Get()[-4], 0xFFFF);  // low half of -1
}

TEST(InterfaceText, EmptyTextIsNull) {
  EXPECT_EQ(TInterfaceText::FromUtf8("").Get(), nullptr);
  EXPECT_EQ(InterfaceTextLength(nullptr), 0);
  EXPECT_EQ(InterfaceTextToUtf8(nullptr), "");
  TInterfaceText a = TInterfaceText::FromUtf8("abc");
  TInterfaceText b = std::move(a);
  EXPECT_EQ(a.Get(), nullptr);
  EXPECT_EQ(InterfaceTextToUtf8(b.Get()), "abc");
}

TEST(InterfaceText, InvalidUtf16BecomesReplacement) {
  const char16_t units[] = {u'[', 0xDC00, u']'};
  TInterfaceText t = TInterfaceText::FromUtf16(std::u16string_view(units, 3));
  EXPECT_EQ(InterfaceTextToUtf8(t.Get()), "[\xEF\xBF\xBD]");
}

TEST(Files, ForceDirectoriesCreatesParentsAndReportsTheOutcome) {
  TTempDir d;
  const std::string deep = d.Path + "/a/b/c/";
  EXPECT_FALSE(DirectoryExists(deep));
  EXPECT_TRUE(ForceDirectories(deep));
  EXPECT_TRUE(DirectoryExists(d.Path + "/a/b/c"));
  EXPECT_TRUE(ForceDirectories(deep));  // already there
  WriteFileBytes(d.Path + "/file", "x");
  EXPECT_FALSE(ForceDirectories(d.Path + "/file/sub"));  // a file in the way
  EXPECT_FALSE(ForceDirectories(""));
}

TEST(Files, WriteReadCopyAndExistence) {
  TTempDir d;
  const std::string f = d.Path + "/f.bin";
  EXPECT_FALSE(FileExists(f));
  const std::string bytes("a\0b\xFF", 4);
  WriteFileBytes(f, bytes);
  EXPECT_TRUE(FileExists(f));
  EXPECT_FALSE(DirectoryExists(f));
  EXPECT_EQ(ReadFileBytes(f), bytes);
  WriteFileBytes(f, "replaced");
  EXPECT_EQ(ReadFileBytes(f), "replaced");
  CopyFileBytes(f, d.Path + "/g.bin");
  EXPECT_EQ(ReadFileBytes(d.Path + "/g.bin"), "replaced");
  EXPECT_FALSE(FileExists(d.Path));  // a folder is no file
  WriteFileBytes(d.Path + "/h.bin", "to be replaced");
  EXPECT_TRUE(RenameFile(f, d.Path + "/h.bin"));  // over an existing file, as on Windows too
  EXPECT_EQ(ReadFileBytes(d.Path + "/h.bin"), "replaced");
  EXPECT_FALSE(FileExists(f));
  EXPECT_TRUE(RemoveFile(d.Path + "/h.bin"));
  EXPECT_FALSE(RemoveFile(d.Path));
}

TEST(Files, FailuresThrowWithThePath) {
  TTempDir d;
  try {
    WriteFileBytes(d.Path + "/missing/f", "x");
    FAIL() << "no exception";
  } catch (const EFileError& e) {
    EXPECT_NE(std::string(e.what()).find("Cannot create file \"" + d.Path + "/missing/f\""), std::string::npos);
  }
  EXPECT_THROW(ReadFileBytes(d.Path + "/nothing"), EFileError);
  EXPECT_THROW(CopyFileBytes(d.Path + "/nothing", d.Path + "/x"), EFileError);
  EXPECT_FALSE(FileExists(d.Path + "/x"));
}

TEST(Files, ListDirectoryTellsFoldersFilesAndLinks) {
  TTempDir d{.Links = true};
  ASSERT_TRUE(CreateDir(d.Path + "/sub"));
  WriteFileBytes(d.Path + "/.hidden", "");
  ASSERT_TRUE(MakeSymbolicLink(d.Path + "/sub", d.Path + "/link"));
  std::vector<TDirEntry> entries;
  ASSERT_TRUE(ListDirectory(d.Path, entries));
  ASSERT_EQ(entries.size(), 3u);
  for (const auto& e : entries) {
    if (e.Name == "sub") EXPECT_TRUE(e.IsDir && !e.IsLink);
    else if (e.Name == "link") EXPECT_TRUE(e.IsLink && !e.IsDir);
    else EXPECT_EQ(e.Name, ".hidden");
  }
  EXPECT_TRUE(IsSymbolicLink(d.Path + "/link"));
  EXPECT_FALSE(ListDirectory(d.Path + "/none", entries));
  EXPECT_TRUE(entries.empty());
  EXPECT_EQ(IncludeTrailingPathDelimiter("a"), std::string("a") + PathDelim);
  EXPECT_EQ(IncludeTrailingPathDelimiter("a/"), "a/");
}

std::vector<std::string> Names(const std::string& Folder) {
  std::vector<TDirEntry> entries;
  ListDirectory(Folder, entries);
  std::vector<std::string> names;
  for (const auto& e : entries) names.push_back(e.Name);
  std::sort(names.begin(), names.end());
  return names;
}

// A durable write cut short (here by a file-size limit, as a full disk would) throws, leaves the old
// file as it was and no temporary file behind.
TEST(Files, DurableWriteCutShortKeepsTheOldFileAndLeavesNoTemporary) {
  TTempDir d;
  const std::string target = d.Path + "/12.png";
  const std::string source = d.Path + "/source";
  WriteFileBytes(target, "old");
  WriteFileBytes(source, std::string(300000, 's'));
  {
    const auto limit = vk::testsys::LimitFileSizes(65536);
    if (!limit) GTEST_SKIP() << "this system offers no limit of file sizes to cut a write short";
    EXPECT_THROW(WriteFileDurably(target, std::string(200000, 'n')), EFileError);
    EXPECT_THROW(CopyFileDurably(source, target), EFileError);
  }
  EXPECT_EQ(ReadFileBytes(target), "old");
  EXPECT_EQ(Names(d.Path), (std::vector<std::string>{"12.png", "source"}));
}

// A complete durable write replaces the file and leaves no temporary file behind.
TEST(Files, DurableWriteReplacesTheFile) {
  TTempDir d;
  const std::string target = d.Path + "/12.png";
  const std::string source = d.Path + "/source";
  WriteFileBytes(target, "old");
  WriteFileBytes(source, std::string(300000, 's'));
  WriteFileDurably(target, "new");
  EXPECT_EQ(ReadFileBytes(target), "new");
  CopyFileDurably(source, d.Path + "/copy");
  EXPECT_EQ(ReadFileBytes(d.Path + "/copy"), std::string(300000, 's'));
  EXPECT_THROW(CopyFileDurably(d.Path + "/none", d.Path + "/copy"), EFileError);
  EXPECT_EQ(Names(d.Path), (std::vector<std::string>{"12.png", "copy", "source"}));
  EXPECT_TRUE(SyncToDisk(target));
  EXPECT_FALSE(SyncToDisk(d.Path + "/none"));
}

// Only temporary files of durable writes whose process has ended go.
TEST(Files, StaleTemporaryFilesOfEndedWritersGo) {
  TTempDir d;
  const std::string suffix(DurableTempSuffix);
  const std::string ended = ".7.png.2147483646-3" + suffix;  // above any process id the kernel gives
  const std::string mine = ".7.png." + std::to_string(CurrentProcessId()) + "-0" + suffix;
  const uint32_t other = vk::testsys::OtherRunningProcessId();
  ASSERT_NE(other, 0u);
  const std::string running = ".7.png." + std::to_string(other) + "-1" + suffix;
  const std::vector<std::string> kept = {"7.png", ".7.png" + suffix, "x.png.99999999-0" + suffix, ".a.b-" + suffix,
                                         mine, running};
  for (const auto& n : kept) WriteFileBytes(d.Path + "/" + n, "k");
  WriteFileBytes(d.Path + "/" + ended, "partial");
  ASSERT_TRUE(CreateDir(d.Path + "/.8.png.2147483646-0" + suffix));  // a folder is never ours
  RemoveStaleTempFiles(d.Path);
  std::vector<std::string> expected = kept;
  expected.push_back(".8.png.2147483646-0" + suffix);
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(Names(d.Path), expected);
  RemoveStaleTempFiles(d.Path + "/none");  // nothing to list: nothing happens
}

// Identity follows the file, not the text that names it.
TEST(Files, IdentityIsTheFileNotItsName) {
  TTempDir d{.Links = true};
  const std::string f = d.Path + "/f";
  WriteFileBytes(f, "x");
  ASSERT_TRUE(CreateDir(d.Path + "/sub"));
  ASSERT_TRUE(MakeSymbolicLink(f, d.Path + "/sub/link"));
  ASSERT_TRUE(MakeHardLink(f, d.Path + "/hard"));
  ASSERT_TRUE(MakeSymbolicLink(d.Path + "/sub", d.Path + "/sublink"));
  CopyFileBytes(f, d.Path + "/copy");
  EXPECT_TRUE(IsSameFile(f, d.Path + "/./f"));
  EXPECT_TRUE(IsSameFile(f, d.Path + "/sub/../f"));
  EXPECT_TRUE(IsSameFile(f, d.Path + "/sub/link"));
  EXPECT_TRUE(IsSameFile(f, d.Path + "/hard"));
  EXPECT_TRUE(IsSameFile(d.Path + "/sub", d.Path + "/sublink/"));
  EXPECT_FALSE(IsSameFile(f, d.Path + "/copy"));
  EXPECT_FALSE(IsSameFile(f, d.Path + "/none"));
  EXPECT_FALSE(IsSameFile(d.Path + "/none", d.Path + "/none"));
}

// DeleteTree empties and removes the tree depth first; a link is removed, never entered.
TEST(Files, DeleteTreeRemovesLinksWithoutEnteringThem) {
  // Wine makes no Windows links, and deleting the Unix link it shows instead (DeleteFileW,
  // RemoveDirectoryW) deletes what the link leads to.
  if (vk::testsys::RunningUnderWine()) GTEST_SKIP() << "Wine deletes the target of a Unix link, not the link";
  TTempDir d{.Links = true};
  const std::string outside = d.Path + "/outside";
  ASSERT_TRUE(ForceDirectories(outside + "/keep"));
  WriteFileBytes(outside + "/keep/f", "kept");
  const std::string tree = d.Path + "/tree";
  ASSERT_TRUE(ForceDirectories(tree + "/a/b"));
  WriteFileBytes(tree + "/a/b/f", "x");
  WriteFileBytes(tree + "/.hidden", "x");
  ASSERT_TRUE(MakeSymbolicLink(outside, tree + "/a/to-folder"));
  ASSERT_TRUE(MakeSymbolicLink(outside + "/keep/f", tree + "/to-file"));
  DeleteTree(tree + "/");
  EXPECT_FALSE(DirectoryExists(tree));
  EXPECT_FALSE(IsSymbolicLink(tree + "/a/to-folder"));
  EXPECT_EQ(ReadFileBytes(outside + "/keep/f"), "kept");
  // A link given as the folder itself is not followed.
  ASSERT_TRUE(MakeSymbolicLink(outside, d.Path + "/link"));
  DeleteTree(d.Path + "/link");
  EXPECT_EQ(ReadFileBytes(outside + "/keep/f"), "kept");
  DeleteTree(d.Path + "/none");
}

// What one part of a path may be, and joins.
TEST(Paths, PlainNamesAndJoins) {
  for (const char* ok : {"a", "FIRMA A", ".hidden", "a..b", " lead"}) EXPECT_TRUE(IsPlainName(ok)) << ok;
  for (std::string_view bad : {std::string_view(""), std::string_view("."), std::string_view(".."),
                               std::string_view("a/b"), std::string_view("a\0b", 3)})
    EXPECT_FALSE(IsPlainName(bad)) << bad;
  EXPECT_EQ(JoinPath("a/", "b"), "a/b");
  EXPECT_EQ(JoinPath("", "b"), "b");
  EXPECT_TRUE(HasPathDelimiter("x/y"));
  const bool windows = PathDelim == '\\';
  if (!windows) {
    for (const char* ok : {"x|y", "a:b", "...", "a\\b", "CON", "nul.txt"})  // "\\" is a plain character
      EXPECT_TRUE(IsPlainName(ok)) << ok;
    EXPECT_EQ(PathDelim, '/');
    EXPECT_EQ(JoinPath("a", "b"), "a/b");
    EXPECT_FALSE(HasPathDelimiter("x\\y"));
  } else {
    // The characters and device names Windows forbids; a final dot or blank, which it drops.
    for (const char* bad : {"x|y", "a:b", "...", "a\\b", "a<b", "a?", "a*", "a\"b", "\x1f", "CON", "nul.txt",
                            "COM1", "lpt9.log", "end.", "end "})
      EXPECT_FALSE(IsPlainName(bad)) << bad;
    for (const char* ok : {"COM0", "CONSOLE", "lpt"}) EXPECT_TRUE(IsPlainName(ok)) << ok;
    EXPECT_EQ(JoinPath("a", "b"), "a\\b");
    EXPECT_EQ(JoinPath("a\\", "b"), "a\\b");
    EXPECT_TRUE(HasPathDelimiter("x\\y"));
  }
}

TEST(ShellFolders, CommonAppDataFollowsProgramData) {
  using vk::testsys::SetEnv;
  const char* old = std::getenv("PROGRAMDATA");
  const std::string saved = old ? old : "";
  if (PathDelim == '\\') {
    // Windows: the shell's folder of the machine, whatever the environment says.
    const std::string machine = GetCommonAppDataFolder();
    EXPECT_FALSE(machine.empty());
    EXPECT_NE(machine.back(), '\\');
    SetEnv("PROGRAMDATA", "C:\\somewhere");
    EXPECT_EQ(GetCommonAppDataFolder(), machine);
    if (old) SetEnv("PROGRAMDATA", saved);
    return;
  }
  SetEnv("PROGRAMDATA", "/tmp/somewhere/");
  EXPECT_EQ(GetCommonAppDataFolder(), "/tmp/somewhere");
  SetEnv("PROGRAMDATA", "");
  EXPECT_EQ(GetCommonAppDataFolder(), "/var/lib");
  vk::testsys::UnsetEnv("PROGRAMDATA");
  EXPECT_EQ(GetCommonAppDataFolder(), "/var/lib");
  if (old) SetEnv("PROGRAMDATA", saved);
}

TEST(ProcessInfo, ExecutableName) {
  EXPECT_EQ(GetExecutableBaseName(), "rtl_test");
  const std::string file = PathDelim == '\\' ? "rtl_test.exe" : "rtl_test";
  EXPECT_EQ(GetExecutablePath().substr(GetExecutablePath().find_last_of("/\\") + 1), file);
}

TEST(MemoryStream, WritesOverwriteOrExtendAtThePosition) {
  TMemoryStream s;
  s.Write("abcdef");
  EXPECT_EQ(s.Position(), 6u);
  s.SetPosition(2);
  s.Write("XY");  // inside
  EXPECT_EQ(s.View(), "abXYef");
  s.SetPosition(4);
  s.Write("1234");  // across the end
  EXPECT_EQ(s.View(), "abXY1234");
  EXPECT_EQ(s.Position(), 8u);
  s.SetPosition(100);
  EXPECT_EQ(s.Position(), 8u);
  s.Write(std::string("\0z", 2));
  EXPECT_EQ(s.View(), std::string_view("abXY1234\0z", 10));
  char buf[4];
  s.SetPosition(7);
  EXPECT_EQ(s.Read(buf, sizeof buf), 3u);
  EXPECT_EQ(std::string(buf, 3), std::string("4\0z", 3));
  EXPECT_EQ(s.Read(buf, sizeof buf), 0u);
  // Many small writes, then one large one: every byte where it was written.
  TMemoryStream m;
  std::string expected;
  for (int i = 0; i < 5000; ++i) {
    const std::string piece(static_cast<std::size_t>(i % 7 + 1), static_cast<char>('a' + i % 26));
    m.Write(piece);
    expected += piece;
  }
  const std::string big(3 << 20, 'q');
  m.Write(big);
  expected += big;
  EXPECT_EQ(m.View(), expected);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(m.Data()), m.Size()), expected);
}

TEST(MemoryStream, TakeDataHandsTheContentOverAndLeavesItEmpty) {
  TMemoryStream s;
  s.Write("{\"error\":0}");
  s.SetPosition(3);
  const std::string taken = s.TakeData();
  EXPECT_EQ(taken, "{\"error\":0}");
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Position(), 0u);
  s.Write("next");
  EXPECT_EQ(s.View(), "next");
  s.Clear();
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.TakeData(), "");
}

TEST(MemoryStream, AssignTakesTheBytesOwnMemoryAsTheContent) {
  std::string body(1 << 20, 'b');
  const char* memory = body.data();
  TMemoryStream s;
  s.Write("old");
  s.Assign(std::move(body));
  EXPECT_EQ(s.Size(), std::size_t(1) << 20);
  EXPECT_EQ(s.Position(), s.Size());  // as after writing them
  EXPECT_EQ(reinterpret_cast<const char*>(s.Data()), memory);
  s.Write("!");
  s.SetPosition(0);
  const std::string taken = s.TakeData();
  EXPECT_EQ(taken, std::string(1 << 20, 'b') + "!");
}

// The decoder as it was first written, a character at a time: the reference for the one that
// decodes whole groups.
std::string ReferenceDecode(std::string_view Text) {
  std::string out;
  uint32_t acc = 0;
  int have = 0;
  for (const char ch : Text) {
    const auto c = static_cast<unsigned char>(ch);
    if (c == '\r' || c == '\n' || c == '\t' || c == ' ') continue;
    int v = -1;
    if (c >= 'A' && c <= 'Z') v = c - 'A';
    else if (c >= 'a' && c <= 'z') v = c - 'a' + 26;
    else if (c >= '0' && c <= '9') v = c - '0' + 52;
    else if (c == '+') v = 62;
    else if (c == '/') v = 63;
    if (v < 0) break;  // "=" and every other character end the data
    acc = (acc << 6) | static_cast<uint32_t>(v);
    if (++have == 4) {
      out += static_cast<char>(acc >> 16);
      out += static_cast<char>(acc >> 8);
      out += static_cast<char>(acc);
      acc = 0;
      have = 0;
    }
  }
  if (have == 2) out += static_cast<char>(acc >> 4);
  if (have == 3) {
    out += static_cast<char>(acc >> 10);
    out += static_cast<char>(acc >> 2);
  }
  return out;
}

// Random texts of any length: long alphabet runs, line breaks and blanks anywhere, padding and
// foreign characters at any place of a group, also far into a large text.
TEST(Base64, WholeGroupDecodingMatchesTheReference) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 gen(4);
  for (int i = 0; i < 4000; ++i) {
    const std::size_t size = i % 50 == 0 ? 100000 + gen() % 100000 : gen() % 200;
    // Per text: how often a blank and how often an ending character appear.
    const unsigned blanks = gen() % 3 == 0 ? 0 : gen() % 50, enders = gen() % 2 == 0 ? 0 : gen() % 5;
    std::string t(size, 'A');
    for (auto& c : t) {
      const unsigned r = gen() % 10000;
      c = r < blanks ? "\r\n\t "[gen() % 4] : r < blanks + enders ? "=*-\0\x80"[gen() % 5] : kChars[gen() % 64];
    }
    const std::string expected = ReferenceDecode(t);
    ASSERT_EQ(Base64Decode(t), expected) << t.substr(0, 100);
    Base64DecodeInPlace(t);
    ASSERT_EQ(t, expected);
  }
}

// Decoding in the text's own memory gives what decoding into a new string gives, whatever the text
// holds: groups, line breaks and blanks anywhere, padding, foreign characters, short last groups.
TEST(Base64, DecodingInPlaceMatchesDecodingIntoACopy) {
  static const char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::mt19937 gen(3);
  std::vector<std::string> texts = {"", "T", "TQ", "TWE", "TWFu", "TWFu\r\nTWFu", "TQ==TWFu", "T W\tF\nu",
                                    "TWFu*TWFu", std::string("TWFu\0TWFu", 9)};
  for (int i = 0; i < 3000; ++i) {
    std::string t(gen() % 64, '\0');
    for (auto& c : t) {
      const unsigned r = gen() % 100;
      c = r < 90 ? kChars[gen() % 64] : r < 95 ? "\r\n\t "[gen() % 4] : r < 97 ? '=' : static_cast<char>(gen());
    }
    texts.push_back(std::move(t));
  }
  std::string large(3 << 20, '\0');
  for (auto& c : large) c = kChars[gen() % 64];
  texts.push_back(large);
  for (const std::string& text : texts) {
    std::string inPlace = text;
    Base64DecodeInPlace(inPlace);
    ASSERT_EQ(inPlace, Base64Decode(text)) << text;
  }
}

}  // namespace
