// MarkBooked end to end: the archive copy, the "deldoc" request and what the host receives.
#include "Paths.h"
#include "UnicodeText.h"
#include "documents_common.h"

namespace vk::docs {
namespace {

const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TProcessEnv);

class TBooking : public TDocumentsTest {
 protected:
  std::string Archive() const { return vk::test::AsReportedFolder(Folder + "/archive"); }

  // Settings with the archive folder (without a final "/", which the plug-in adds) or none.
  std::string BookingSettings(bool WithArchive, const std::string& ArchiveDir = std::string()) const {
    ISuperObject extra = SO();
    if (WithArchive) extra->SetS("ArchiveDir", ArchiveDir.empty() ? Folder + "/archive" : ArchiveDir);
    return Settings(std::string(), extra);
  }

  // A document of the client, also in the cache when Cached.
  long long CachedDocument(const std::string& Bytes, bool Cached = true) {
    const long long id = AddDocument(Bytes);
    if (Cached) {
      fs::create_directories(Cache);
      WriteFile(CacheFile(id), Bytes);
    }
    return id;
  }

  static std::string BookArgs(long long Id, const std::string& Name) {
    ISuperObject a = SO();
    a->SetI("file_id", Id);
    if (!Name.empty()) a->SetS("nazwa", Name);
    return JsonText(a);
  }

  // Books and waits for the one OnDocumentBooked.
  static ISuperObject Book(TTestHost& Host, const std::string& Args) {
    Host.Calls.clear();
    Host.Call(&IVarnikonService::MarkBooked, Args);
    EXPECT_TRUE(Host.WaitForCalls(1));
    if (Host.Calls.empty()) return SO();
    EXPECT_EQ(Host.Names(), std::vector<std::string>{"OnDocumentBooked"});
    return Json(Host.Calls[0].Json);
  }
};

// The main cases. Sent "pernament" shows in the web service's stored file: removed or kept.
TEST_F(TBooking, ArchiveCopyRequestAndAnswer) {
  struct Case {
    const char* what;
    bool archive;
    bool withName;
    bool cached;
    bool archivedBefore;  // the archive already holds the copy from an earlier booking
    bool expectCopy;      // the archive holds the copy afterwards (and the service drops its file)
  };
  const Case cases[] = {
      {"no archive, cached", false, false, true, false, false},
      {"no archive, not cached", false, false, false, false, false},
      {"archive, no name, cached", true, false, true, false, true},
      {"archive, name, cached", true, true, true, false, true},
      {"archive, name, not cached", true, true, false, false, false},
      {"archive, no name, not cached", true, false, false, false, false},
      {"archive, name, not cached, copy from before", true, true, false, true, true},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Content(++n, 3000);
    const long long id = CachedDocument(bytes, c.cached);
    const std::string sub = c.withName ? ClientName + PathDelim : std::string();
    const std::string copy = Archive() + sub + std::to_string(id) + ".png";
    if (c.archivedBefore) {
      fs::create_directories(Archive() + sub);
      WriteFile(copy, bytes);
    }
    TTestHost host;
    Start(host, BookingSettings(c.archive));
    ISuperObject r = Book(host, BookArgs(id, c.withName ? ClientName : std::string()));

    ISuperObject expected = Json(R"({"error":0,"errorstr":"wynik poprawny"})");
    expected->SetS("id", std::to_string(id));
    expected->SetS("plik_nazwa", CacheFile(id));
    if (c.expectCopy) expected->SetS("archivefile", copy);
    EXPECT_TRUE(SameJson(JsonText(r), JsonText(expected)));
    EXPECT_EQ(fs::exists(copy), c.expectCopy);
    if (c.expectCopy) {
      EXPECT_EQ(ReadFile(copy), bytes);
    }
    EXPECT_TRUE(Deleted(id));
    EXPECT_EQ(Stored(id), !c.expectCopy) << "the web service's file without an archive copy";
    EXPECT_FALSE(fs::exists(CacheFile(id))) << "the confirmed document stays cached";
    fs::remove_all(Archive());
  }
}

// "file_id" as a text, as 0, missing, not a number, or no JSON at all.
TEST_F(TBooking, DocumentNumber) {
  const long long id = CachedDocument("bytes");
  TTestHost host;
  Start(host, BookingSettings(true));
  const std::string noNumber[] = {R"({"file_id":0})",     R"({"nazwa":"X"})",  R"({"file_id":"abc"})",
                                  R"({"file_id":"12abc"})", R"({"file_id":null})", "not json", "", "[1,2]"};
  for (const auto& args : noNumber) {
    SCOPED_TRACE(args);
    host.Calls.clear();
    host.Call(&IVarnikonService::MarkBooked, args);
    // Reported during the call.
    ASSERT_EQ(host.Calls.size(), 1u);
    EXPECT_EQ(host.Calls[0].Name, "OnDocumentBooked");
    EXPECT_EQ(host.Calls[0].Json.find(R"("errorstr":"Nie podano numeru dokumentu do zaznaczenia \"Zaksi\u0119gowany\".")"),
              host.Calls[0].Json.find("\"errorstr\"")) << host.Calls[0].Json;
    ISuperObject r = Json(host.Calls[0].Json);
    EXPECT_EQ(r->I("error"), -9);
    EXPECT_EQ(r->Members().size(), 2u);
    EXPECT_EQ(Utf8ToUtf16(r->S("errorstr")).size(), 58u);
  }
  EXPECT_FALSE(fs::exists(Archive()));
  EXPECT_FALSE(Deleted(id));

  ISuperObject r = Book(host, R"({"file_id":")" + std::to_string(id) + "\"}");
  EXPECT_EQ(r->I("error"), 0) << JsonText(r);
  EXPECT_EQ(r->I("id"), id);
  EXPECT_EQ(ReadFile(Archive() + std::to_string(id) + ".png"), "bytes");
  EXPECT_TRUE(Deleted(id));
  EXPECT_FALSE(Stored(id));
}

// A copy that fails: -4 during the call with the target folder, a carriage return and the reason
// in parentheses; nothing is sent and the cached file stays.
TEST_F(TBooking, CopyThatFails) {
  const long long id = CachedDocument("bytes");
  fs::create_directories(Archive());
  WriteFile(Archive() + ClientName, "a file where the sub-folder belongs");
  TTestHost host;
  Start(host, BookingSettings(true));
  host.Call(&IVarnikonService::MarkBooked, BookArgs(id, ClientName));
  ASSERT_EQ(host.Calls.size(), 1u);
  ISuperObject r = Json(host.Calls[0].Json);
  EXPECT_EQ(r->I("error"), -4);
  const std::string text = r->S("errorstr");
  const std::string head = "Błąd kopiowania do Archiwum " + Archive() + ClientName + PathDelim + "\r(";
  EXPECT_EQ(text.rfind(head, 0), 0u) << text;
  EXPECT_EQ(text.back(), ')') << text;
  EXPECT_NE(text.find(Archive() + ClientName + PathDelim + std::to_string(id) + ".png"), std::string::npos) << text;
  Drain(host);
  EXPECT_FALSE(Deleted(id));
  EXPECT_TRUE(Stored(id));
  EXPECT_EQ(ReadFile(CacheFile(id)), "bytes");
}

// "nazwa" and the archive sub-folder it makes: its parts, separated by "/" or "\", become nested
// folders; a name that would lead out of the archive or cannot be a folder name is refused with -4
// during the call, and then nothing is copied anywhere and nothing is sent.
TEST_F(TBooking, ClientNameGivesNestedFoldersOrIsRefused) {
  const char sep = PathDelim;
  struct Case {
    std::string name;
    std::vector<std::string> parts;  // the sub-folders made; empty: refused
  };
  const bool windows = sep == '\\';
  const std::vector<Case> cases = {
      {"FIRMA A/S", {"FIRMA A", "S"}},
      {"A\\S", {"A", "S"}},
      {"A/S", {"A", "S"}},
      {"Kowalski i S-ka sp. z o.o", {"Kowalski i S-ka sp. z o.o"}},
      {"a/b\\c", {"a", "b", "c"}},
      {"x|y", windows ? std::vector<std::string>{} : std::vector<std::string>{"x|y"}},
      {"..", {}},
      {".", {}},
      {"../poza", {}},
      {"a/../b", {}},
      {"a\\..\\b", {}},
      {"a/./b", {}},
      {"/tmp", {}},
      {"\\tmp", {}},
      {"\\\\server\\share", {}},
      {"C:x", {}},
      {"c:\\x", {}},
      {"x/", {}},
      {"x\\", {}},
      {"a//b", {}},
      {std::string("a\0b", 3), {}},
  };
  TTestHost host;
  Start(host, BookingSettings(true));
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.name));
    const long long id = CachedDocument("doc " + c.name);
    const std::vector<std::string> before = Tree(Folder);
    if (c.parts.empty()) {
      host.Calls.clear();
      host.Call(&IVarnikonService::MarkBooked, BookArgs(id, c.name));
      ASSERT_EQ(host.Calls.size(), 1u);
      ISuperObject r = Json(host.Calls[0].Json);
      EXPECT_EQ(r->I("error"), -4);
      const std::string text = r->S("errorstr");
      EXPECT_EQ(text.rfind("Błąd kopiowania do Archiwum " + Archive() + c.name + sep + "\r(", 0), 0u) << text;
      EXPECT_EQ(text.back(), ')');
      Drain(host);
      EXPECT_FALSE(Deleted(id));
      EXPECT_TRUE(Stored(id));
      EXPECT_EQ(Tree(Folder), before) << "something was created";
      EXPECT_EQ(ReadFile(CacheFile(id)), "doc " + c.name);
    } else {
      std::string target = Archive();
      for (const auto& part : c.parts) target += part + sep;
      ISuperObject r = Book(host, BookArgs(id, c.name));
      EXPECT_EQ(r->I("error"), 0) << JsonText(r);
      EXPECT_EQ(r->S("archivefile"), target + std::to_string(id) + ".png");
      EXPECT_EQ(ReadFile(target + std::to_string(id) + ".png"), "doc " + c.name);
      EXPECT_TRUE(Deleted(id));
      EXPECT_FALSE(Stored(id));
      EXPECT_FALSE(fs::exists(CacheFile(id)));
    }
  }
  // Every copy lies inside the archive folder: the test folder holds the cache and the archive only.
  for (const auto& entry : Tree(Folder))
    EXPECT_TRUE(entry.rfind("cache", 0) == 0 || entry.rfind("archive", 0) == 0) << entry;
}

// Overlapping cache and archive folders, however spelled: when the archive target is the cached
// file itself there is no second copy, so it is no archive copy: "pernament" false (the web service
// keeps its file), no "archivefile", and the confirmation keeps the cached file.
TEST_F(TBooking, ArchiveTargetThatIsTheCachedFileIsNoArchiveCopy) {
  struct Case {
    const char* what;
    std::string cacheDir;
    std::string archiveDir;
    bool withName;
  };
  fs::create_directories(Folder + "/cache");
  // Wine has no links of its own (mingw's create_symlink fails there): that case is left out.
  std::error_code noLink;
  fs::create_symlink(Folder + "/cache", Folder + "/cache-link", noLink);
  std::vector<Case> cases = {
      {"archive is the cache", Folder + "/cache", Folder + "/cache", false},
      {"archive is the cache, spelled otherwise", Folder + "/cache", Folder + "/./cache/", false},
      {"archive reaches the cache through a link", Folder + "/cache", Folder + "/cache-link", false},
      {"cache is the client's folder in the archive", Folder + "/arch/" + ClientName, Folder + "/arch", true},
  };
  if (noLink) {
    ASSERT_TRUE(vk::testsys::RunningUnderWine()) << noLink.message();
    std::erase_if(cases, [&](const Case& c) { return c.archiveDir == Folder + "/cache-link"; });
  }
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string bytes = Content(static_cast<int>(c.cacheDir.size()), 2000);
    const long long id = AddDocument(bytes);
    fs::create_directories(c.cacheDir);
    const std::string cached = c.cacheDir + "/" + std::to_string(id) + ".png";
    WriteFile(cached, bytes);
    ISuperObject extra = SO();
    extra->SetS("CacheDir", c.cacheDir);
    extra->SetS("ArchiveDir", c.archiveDir);
    TTestHost host;
    Start(host, Settings(std::string(), extra));
    ISuperObject r = Book(host, BookArgs(id, c.withName ? ClientName : std::string()));
    EXPECT_EQ(r->I("error"), 0) << JsonText(r);
    EXPECT_FALSE(r->Has("archivefile")) << JsonText(r);
    EXPECT_EQ(ReadFile(cached), bytes) << "the only local copy is gone";
    EXPECT_TRUE(Deleted(id));
    EXPECT_TRUE(Stored(id)) << "the web service removed its copy";
  }
}

// The archive folder is created at most once per service object; a sub-folder is always created.
TEST_F(TBooking, ArchiveFolderIsCreatedOncePerServiceObject) {
  const std::string blocked = Folder + "/blocked";
  WriteFile(blocked, "not a folder");
  const std::string archive = blocked + "/archive/";
  TTestHost host;
  Start(host, BookingSettings(true, blocked + "/archive"));

  const long long first = CachedDocument("1");
  ISuperObject r = Book(host, BookArgs(first, ""));
  EXPECT_EQ(r->I("error"), -4) << JsonText(r);

  fs::remove(blocked);
  const long long second = CachedDocument("2");
  r = Book(host, BookArgs(second, ""));
  EXPECT_EQ(r->I("error"), -4) << "the archive folder was created a second time";
  EXPECT_FALSE(fs::exists(archive));

  r = Book(host, BookArgs(second, ClientName));
  EXPECT_EQ(r->I("error"), 0) << JsonText(r);
  EXPECT_EQ(ReadFile(archive + ClientName + "/" + std::to_string(second) + ".png"), "2");

  fs::remove_all(blocked);
  TTestHost fresh;
  Start(fresh, BookingSettings(true, blocked + "/archive"));
  r = Book(fresh, BookArgs(first, ""));
  EXPECT_EQ(r->I("error"), 0) << JsonText(r);
  EXPECT_EQ(ReadFile(archive + std::to_string(first) + ".png"), "1");
}

// The "deldoc" request holds exactly its five members; an "__InternalData__" of the argument is
// replaced by the booking's own context when there is an archive, and otherwise travels along, of
// which only "archivefile" reaches the host.
TEST_F(TBooking, RequestMembersAndArgumentContext) {
  for (const bool archive : {true, false}) {
    SCOPED_TRACE(archive ? "archive" : "no archive");
    const long long id = CachedDocument(Content(archive, 500));
    ISuperObject extra = SO();
    if (archive) extra->SetS("ArchiveDir", Folder + "/archive");
    TTestHost host;
    Start(host, Settings(RulesBase("echo=1"), extra));
    ISuperObject args = Json(R"({"__InternalData__":{"archivefile":"/elsewhere/x.png","other":1},"extra":"z"})");
    // As a number, or as a text that spells it: the request carries an integer either way.
    if (archive) {
      args->SetI("file_id", id);
    } else {
      args->SetS("file_id", std::to_string(id));
    }
    ISuperObject r = Book(host, JsonText(args));

    ISuperObject request = SO();
    request->SetS("funkcja", "deldoc");
    request->SetS("cos_nazwa", OfficeName);
    request->SetS("color_nazwa", OfficePassword);
    request->SetI("file_id", id);
    request->SetB("pernament", archive);
    ISuperObject expected = Json(R"({"error":0,"errorstr":"wynik poprawny"})");
    expected->SetS("id", std::to_string(id));
    expected->SetS("plik_nazwa", CacheFile(id));
    expected->SetO("request", request);
    expected->SetS("archivefile", archive ? Archive() + std::to_string(id) + ".png" : "/elsewhere/x.png");
    EXPECT_TRUE(SameJson(JsonText(r), JsonText(expected)));
    EXPECT_FALSE(fs::exists(CacheFile(id)));
  }
}

// Answers that confirm nothing: passed on with "archivefile", and the cached copy stays.
TEST_F(TBooking, AnswersThatConfirmNothing) {
  struct Case {
    const char* rules;
    int64_t error;
    const char* errorstr;
  };
  const Case cases[] = {{"fail=deldoc:500", -2, "https error code = 500"},
                        {"fail=deldoc:text", VkErrorBadAnswer, "Serwer zwrócił odpowiedź, która nie jest obiektem JSON."}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    const long long id = CachedDocument("kept");
    ISuperObject extra = SO();
    extra->SetS("ArchiveDir", Folder + "/archive");
    TTestHost host;
    Start(host, Settings(RulesBase(c.rules), extra));
    ISuperObject r = Book(host, BookArgs(id, ""));
    ISuperObject expected = SO();
    expected->SetI("error", c.error);
    expected->SetS("errorstr", c.errorstr);
    expected->SetS("archivefile", Archive() + std::to_string(id) + ".png");
    EXPECT_TRUE(SameJson(JsonText(r), JsonText(expected)));
    EXPECT_EQ(ReadFile(CacheFile(id)), "kept");
    EXPECT_EQ(ReadFile(Archive() + std::to_string(id) + ".png"), "kept");
    EXPECT_FALSE(Deleted(id));
    EXPECT_TRUE(Stored(id));
  }
}

// The web service finds no document of this office: "id" 0 passed on, the cached copy stays.
TEST_F(TBooking, AnswerWithIdZeroKeepsTheCachedCopy) {
  const long long foreign = Stack().addDocument(
      Stack().addClient(Stack().addOffice(StackEnv::uniqueName("dofx"), "x"), StackEnv::uniqueName("dclx"), "y"), "z");
  fs::create_directories(Cache);
  WriteFile(CacheFile(foreign), "local");
  TTestHost host;
  Start(host, BookingSettings(false));
  ISuperObject r = Book(host, BookArgs(foreign, ""));
  EXPECT_TRUE(SameJson(JsonText(r), R"({"error":0,"errorstr":"wynik poprawny","id":"0"})"));
  EXPECT_EQ(ReadFile(CacheFile(foreign)), "local");
  EXPECT_FALSE(Deleted(foreign));
}

}  // namespace
}  // namespace vk::docs
