// FetchNewDocuments and ListDocuments end to end: the plug-in, a host in the test, the web service
// on the local stack (and the rules script in front of it for answers the service never gives).
#include "documents_common.h"

namespace vk::docs {
namespace {

// Registered while namespace-scope variables are initialised, so the data folder and the trusted
// root are set up before the first test runs. GoogleTest takes ownership of the object and deletes
// it; the pointer only gives the call a place outside a function, so it must not be deleted here.
const auto* const kEnv = ::testing::AddGlobalTestEnvironment(new TProcessEnv);

using TFetch = TDocumentsTest;

// What OnListingFinished gets when a run has handled its last row. A run stopped by an answer to
// the listing reports that answer instead, without "Finish", so those tests can't wait with
// WaitForRunEnds.
const char* const kFinish = R"({"error":0,"Finish":true})";
const char* const kBadAnswer = "Serwer zwrócił odpowiedź, która nie jest obiektem JSON.";

// What OnDocumentReceived carries for a document already in the cache.
std::string CachedReport(long long Id, const std::string& Path, const std::string& Name) {
  // No "error" member here, and "id" is an integer, while a downloaded document is reported with
  // its number as text. Tests that accept either kind read the number through I("id").
  ISuperObject r = SO();
  r->SetI("id", Id);
  r->SetS("plik_nazwa", Path);
  r->SetS("nazwa", Name);
  r->SetB("FileExists", true);
  return JsonText(r);
}

// ... and for one downloaded now.
std::string DownloadReport(long long Id, const std::string& Path, const std::string& Name) {
  ISuperObject r = SO();
  r->SetI("error", 0);
  r->SetS("errorstr", "wynik poprawny");
  r->SetS("id", std::to_string(Id));
  r->SetS("plik_nazwa", Path);
  r->SetS("nazwa", Name);
  return JsonText(r);
}

// Id comes ready made because its JSON type depends on the failure: text when a downloaded
// document can't be stored, an integer when the download itself was answered with an error.
std::string ErrorReport(int64_t Error, const std::string& Text, ISuperObject Id, const std::string& Path,
                        const std::string& Name) {
  ISuperObject r = SO();
  r->SetI("error", Error);
  r->SetS("errorstr", Text);
  r->SetO("id", Id);
  r->SetS("plik_nazwa", Path);
  r->SetS("nazwa", Name);
  return JsonText(r);
}

TEST_F(TFetch, EveryDocumentCachedSendsNoDownloadAndReportsAllInOneGo) {
  std::vector<long long> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddDocument(Content(i, 100)));
  TTestHost host;
  Start(host, Settings());
  // WriteFile creates no folders and reports no failure, so without this step the files would
  // silently be missing and the run would download all three documents.
  fs::create_directories(Cache);
  WriteFile(CacheFile(ids[0]), "old 0");
  WriteFile(CacheFile(ids[1]), "");  // an empty file counts as cached as well
  WriteFile(CacheFile(ids[2]), "old 2");

  // Every callback must come in the one dispatch that hands over the listing's answer.
  int dispatches = 0;
  // For each callback, the value of dispatches at the moment it arrived.
  std::vector<int> seen;
  host.OnCall = [&](const TCall&) { seen.push_back(dispatches); };
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  // The predicate counts its own evaluations, so callbacks that arrive between two evaluations
  // record the same number.
  ASSERT_TRUE(host.WaitFor([&] {
    ++dispatches;
    return Count(host, "OnListingFinished") > 0;
  }));
  // The lambda refers to locals declared after host, which are destroyed before it; a call
  // arriving later must not reach them.
  host.OnCall = nullptr;

  ASSERT_EQ(host.Calls.size(), 4u) << ::testing::PrintToString(host.Names());
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(host.Calls[i].Name, "OnDocumentReceived");
    EXPECT_TRUE(SameJson(host.Calls[i].Json, CachedReport(ids[i], CacheFile(ids[i]), ClientName)));
  }
  EXPECT_EQ(host.Calls[3].Name, "OnListingFinished");
  EXPECT_TRUE(SameJson(host.Calls[3].Json, kFinish));
  // All four callbacks must share the first one's number: 1,1,1,1 gives 4 and passes, while
  // 1,1,2,2 gives 2 and fails.
  EXPECT_EQ(std::count(seen.begin(), seen.end(), seen[0]), 4) << "callbacks spread over several dispatches";
  // The missing first_get_time shows that no download was answered, and the unchanged contents
  // below show that cached files aren't rewritten, not even the empty one.
  for (long long id : ids) EXPECT_FALSE(Fetched(id)) << "a download reached the web service";
  EXPECT_EQ(ReadFile(CacheFile(ids[0])), "old 0");
  EXPECT_EQ(ReadFile(CacheFile(ids[1])), "");
  EXPECT_EQ(ReadFile(CacheFile(ids[2])), "old 2");
}

TEST_F(TFetch, CachedRowsThenOneToDownload) {
  std::vector<long long> ids;
  // The seed is taken before the push, so the documents get seeds 10, 11 and 12; the third is
  // therefore compared with Content(12, 5000) below.
  for (int i = 0; i < 3; ++i) ids.push_back(AddDocument(Content(ids.size() + 10, 5000)));
  TTestHost host;
  Start(host, Settings());
  fs::create_directories(Cache);
  WriteFile(CacheFile(ids[0]), "cached 0");
  WriteFile(CacheFile(ids[1]), "cached 1");

  host.Call(&IVarnikonService::FetchNewDocuments, R"({"Count":3})");
  ASSERT_TRUE(WaitForRunEnds(host));
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnDocumentReceived",
                                                    "OnDocumentReceived", "OnListingFinished"}));
  EXPECT_TRUE(SameJson(host.Calls[0].Json, CachedReport(ids[0], CacheFile(ids[0]), ClientName)));
  EXPECT_TRUE(SameJson(host.Calls[1].Json, CachedReport(ids[1], CacheFile(ids[1]), ClientName)));
  EXPECT_TRUE(SameJson(host.Calls[2].Json, DownloadReport(ids[2], CacheFile(ids[2]), ClientName)));
  EXPECT_TRUE(SameJson(host.Calls[3].Json, kFinish));
  EXPECT_EQ(ReadFile(CacheFile(ids[2])), Content(12, 5000));
  EXPECT_EQ(ReadFile(CacheFile(ids[0])), "cached 0");
  // Cached rows leave no trace in the database: they stay new for the web service and will be
  // listed again, while the downloaded one is marked as fetched.
  EXPECT_FALSE(Fetched(ids[0]));
  EXPECT_FALSE(Fetched(ids[1]));
  EXPECT_TRUE(Fetched(ids[2]));
  // Nothing but the three documents in the cache folder.
  EXPECT_EQ(Tree(Cache).size(), 3u) << ::testing::PrintToString(Tree(Cache));
}

// A folder where the cache file belongs: the document cannot be stored, the run stops with the
// double OnListingFinished, and no partial or temporary file stays behind.
TEST_F(TFetch, FolderInPlaceOfCacheFileStopsTheRun) {
  const long long a = AddDocument(Content(1, 3000));
  const long long b = AddDocument(Content(2, 3000));
  TTestHost host;
  Start(host, Settings());
  // Creates the cache folder as well, as the parent of the folder that takes the file's name.
  fs::create_directories(CacheFile(a));

  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host));
  // WaitForRunEnds returns at the call with "Finish". Draining afterwards makes the exact list of
  // names below also prove that nothing follows it.
  Drain(host);
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnListingFinished", "OnListingFinished"}));
  ISuperObject expected = Json(ErrorReport(-3, "Błąd przy kopiowaniu pliku " + CacheFile(a),
                                          SOString(std::to_string(a)), CacheFile(a), ClientName));
  EXPECT_TRUE(SameJson(host.Calls[0].Json, JsonText(expected)));
  // Compared as plain text: the first OnListingFinished repeats the document's report character
  // for character, and only the second one adds "Finish".
  EXPECT_EQ(host.Calls[1].Json, host.Calls[0].Json);
  expected->SetB("Finish", true);
  EXPECT_TRUE(SameJson(host.Calls[2].Json, JsonText(expected)));
  // The download had been answered before storing failed, so the web service already counts this
  // document as fetched although the host has no file.
  EXPECT_TRUE(Fetched(a));
  EXPECT_FALSE(Fetched(b)) << "a row after the failed one was fetched";
  // The one entry is the blocking folder itself; Tree would also list anything left inside it.
  EXPECT_EQ(Tree(Cache), std::vector<std::string>{std::to_string(a) + ".png"});
}

// A write that ends early (the process may not grow files past 4 KB): -3, and no truncated image
// is left to count as cached.
TEST_F(TFetch, WriteThatFailsLeavesNoPartialFile) {
  // 64 KB is sixteen times the limit set below, so the write must break off part way. The second
  // document, at 100 bytes, would fit, so its missing report shows that the run stopped.
  const long long a = AddDocument(Content(3, 64 * 1024));
  AddDocument(Content(4, 100));
  TTestHost host;
  Start(host, Settings());
  fs::create_directories(Cache);

  {
    // The limit lasts as long as this pointer. It has to be gone after the block, because the
    // second run writes the full 64 KB.
    const std::shared_ptr<void> limit = vk::testsys::LimitFileSizes(4096);
    if (!limit) GTEST_SKIP() << "no file size limit on this system";
    host.Call(&IVarnikonService::FetchNewDocuments, "");
    ASSERT_TRUE(WaitForRunEnds(host));
  }
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnListingFinished", "OnListingFinished"}));
  ISuperObject r = Json(host.Calls[0].Json);
  EXPECT_EQ(r->I("error"), -3);
  EXPECT_EQ(r->S("errorstr"), "Błąd przy kopiowaniu pliku " + CacheFile(a));
  EXPECT_TRUE(Tree(Cache).empty()) << ::testing::PrintToString(Tree(Cache));

  // The document counts as fetched now; once it is listed again (as the host may ask for with a
  // fresh first fetch), it is downloaded in full.
  Stack().query("UPDATE trbn_documents SET first_get_time=NULL WHERE id=" + std::to_string(a));
  // Without this, WaitForRunEnds would count the "Finish" of the first run and return before the
  // second one has done anything.
  host.Calls.clear();
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host));
  EXPECT_EQ(ReadFile(CacheFile(a)), Content(3, 64 * 1024));
}

// Empty content, and a "plik_nazwa" that names some other file: stored under the number all the
// same, and reported with the cache path.
TEST_F(TFetch, EmptyContentAndForeignFileNames) {
  for (const std::string foreign : {"inny.png", "../../poza.png", "sub/x.png"}) {
    SCOPED_TRACE(foreign);
    // Uploaded first, so it is the first one reported. Documents of earlier rounds have been
    // fetched by then and no longer appear among the new ones, which keeps each round at two.
    const long long empty = AddDocument("");
    const long long named = AddDocument(Content(static_cast<long long>(foreign.size()), 2000));
    TTestHost host;
    // The rule applies to the second document only; the empty one keeps the answer of the web
    // service.
    Start(host, Settings(RulesBase("rename=" + std::to_string(named) + ":" + foreign)));
    host.Call(&IVarnikonService::FetchNewDocuments, "");
    ASSERT_TRUE(WaitForRunEnds(host));
    ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnDocumentReceived", "OnListingFinished"}));
    EXPECT_TRUE(SameJson(host.Calls[0].Json, DownloadReport(empty, CacheFile(empty), ClientName)));
    EXPECT_TRUE(SameJson(host.Calls[1].Json, DownloadReport(named, CacheFile(named), ClientName)));
    EXPECT_TRUE(fs::is_regular_file(CacheFile(empty)));
    EXPECT_EQ(fs::file_size(CacheFile(empty)), 0u);
    EXPECT_EQ(ReadFile(CacheFile(named)), Content(static_cast<long long>(foreign.size()), 2000));
    // Walks the whole test folder rather than the cache alone, so a file stored beside the cache,
    // or a "sub" folder inside it, would show up.
    EXPECT_EQ(Tree(Folder), (std::vector<std::string>{"cache", "cache/" + std::to_string(empty) + ".png",
                                                      "cache/" + std::to_string(named) + ".png"}));
    // The next round expects exactly its own two files. It also starts without a cache folder,
    // which the run then has to create.
    fs::remove_all(Cache);
  }
}

// Error answers for single documents: the run goes on with the next row.
TEST_F(TFetch, ErrorAnswersForSingleDocumentsLetTheRunGoOn) {
  // A document of another office, slipped into the listing: not visible to this office.
  const long long other = Stack().addDocument(
      Stack().addClient(Stack().addOffice(StackEnv::uniqueName("dofx"), "x"), StackEnv::uniqueName("dclx"), "y"), "z");
  // The order of creation fixes the order of the reports: missing, status500, notJson, good. The
  // row of the other office is added behind them and comes fifth.
  const long long missing = AddDocument(Content(5, 100));
  // Only the stored file goes; the database row stays, so the document is still listed and the
  // failure appears at its download.
  Stack().removeStoredFile(missing);
  const long long status500 = AddDocument(Content(6, 100));
  const long long notJson = AddDocument(Content(7, 100));
  const long long good = AddDocument(Content(8, 100));
  TTestHost host;
  // Each "fail[]" names a single document, so the listing and the other downloads pass through
  // unchanged. One answer becomes status 500, the other a text that is no JSON.
  Start(host, Settings(RulesBase("fail[]=getdoc:" + std::to_string(status500) + ":500&fail[]=getdoc:" +
                                 std::to_string(notJson) + ":text&addrow=" + std::to_string(other))));
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host));
  // Five rows, each reported once whether it succeeds or fails, and one OnListingFinished.
  ASSERT_EQ(host.Names().size(), 6u) << ::testing::PrintToString(host.Names());
  EXPECT_TRUE(SameJson(host.Calls[0].Json, ErrorReport(1, "Brak pliku " + std::to_string(missing) + ".png",
                                                       SOInt(missing), CacheFile(missing), ClientName)));
  EXPECT_TRUE(SameJson(host.Calls[1].Json, ErrorReport(-2, "https error code = 500", SOInt(status500),
                                                       CacheFile(status500), ClientName)));
  EXPECT_TRUE(SameJson(host.Calls[2].Json,
                       ErrorReport(VkErrorBadAnswer, kBadAnswer, SOInt(notJson), CacheFile(notJson),
                                   ClientName)));
  EXPECT_TRUE(SameJson(host.Calls[3].Json, DownloadReport(good, CacheFile(good), ClientName)));
  // Checked member by member instead of as a whole, so additional members would go unnoticed,
  // apart from "plik", which must be absent.
  ISuperObject foreign = Json(host.Calls[4].Json);
  EXPECT_EQ(foreign->I("error"), 2);
  EXPECT_EQ(foreign->S("errorstr"), "Brak pliku lub brak uprawnień do pliku " + std::to_string(other) + ".png");
  EXPECT_EQ(foreign->I("id"), other);
  EXPECT_EQ(foreign->S("nazwa"), "OBCY");
  EXPECT_EQ(foreign->S("plik_nazwa"), CacheFile(other));
  EXPECT_FALSE(foreign->Has("plik"));
  EXPECT_TRUE(SameJson(host.Calls[5].Json, kFinish));
  // Of the five rows only the successful one leaves a file; an error answer must not create an
  // empty or partial one that would count as cached next time.
  EXPECT_EQ(Tree(Cache), std::vector<std::string>{std::to_string(good) + ".png"});
  EXPECT_EQ(ReadFile(CacheFile(good)), Content(8, 100));
}

// Answers of the listing that end the run at once, for both listing methods.
TEST_F(TFetch, ListingAnswersThatEndTheRun) {
  // One row per kind of bad answer: an HTTP status, a body that is no JSON, and a JSON object with
  // an error of its own.
  struct Case {
    const char* rules;
    const char* finished;  // what OnListingFinished gets
    const char* list;      // what OnDocumentList gets (before "__InternalData__" is looked at)
  };
  // Has to outlive the table below, which keeps only a pointer to its characters.
  const std::string bad = std::string(R"({"error":-6,"errorstr":")") + kBadAnswer + "\"}";
  const Case cases[] = {
      {"fail=listksiegdoc:500", R"({"error":-2,"errorstr":"https error code = 500"})",
       R"({"error":-2,"errorstr":"https error code = 500","__InternalData__":{"Count":20,"FromRec":0}})"},
      {"fail=listksiegdoc:text", bad.c_str(), "<html><body>Service unavailable</body></html>"},
      {"error=2", R"({"error":2,"errorstr":"from argument nie ustawiony"})",
       R"({"error":2,"errorstr":"from argument nie ustawiony","__InternalData__":{"Count":20,"FromRec":0}})"},
  };
  // Gives the listing a row, so a run that overlooked the error would report a document instead of
  // ending.
  AddDocument("x");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rules);
    TTestHost host;
    Start(host, Settings(RulesBase(c.rules)));
    host.Call(&IVarnikonService::FetchNewDocuments, "");
    // These ends carry no "Finish", so the test waits for a number of calls. Waiting before the
    // second request also fixes which call is which.
    ASSERT_TRUE(host.WaitForCalls(1));
    host.Call(&IVarnikonService::ListDocuments, "");
    ASSERT_TRUE(host.WaitForCalls(2));
    ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnListingFinished", "OnDocumentList"}));
    EXPECT_TRUE(SameJson(host.Calls[0].Json, c.finished));
    // ListDocuments adds its context to an answer that is a JSON object, but hands other text on
    // untouched; that text can only be compared as it stands.
    if (c.list[0] == '{') {
      EXPECT_TRUE(SameJson(host.Calls[1].Json, c.list));
    } else {
      EXPECT_EQ(host.Calls[1].Json, c.list);
    }
  }
}

// "Count" in the argument: the rows listed, the context and the request.
TEST_F(TFetch, CountIsClampedOnTheWholeValue) {
  std::vector<long long> ids;
  // One more than the upper limit, so that a "Count" of 21 passed on unclamped would show as a
  // 21st row.
  for (int i = 0; i < 21; ++i) ids.push_back(AddDocument(Content(i, 10)));
  TTestHost host;
  // With "echo" the answer also holds the request as it was received, which lets the test read the
  // count that was sent.
  Start(host, Settings(RulesBase("echo=1")));
  // All cached, so a run lists and reports without changing anything.
  fs::create_directories(Cache);
  for (long long id : ids) WriteFile(CacheFile(id), "c");
  struct Case {
    std::string args;
    int64_t count;
  };
  // Values outside 1 to 20 give 20, not the nearest bound: 0 and -5 do not become 1. The last two
  // would slip through if cut to 32 bits first: 4294967301 is 2^32 + 5 and would become 5, and
  // -4294967295 is -2^32 + 1 and would become 1.
  const Case cases[] = {{"", 20},
                        {"not json", 20},
                        {"{}", 20},
                        {R"({"Count":0})", 20},
                        {R"({"Count":-5})", 20},
                        {R"({"Count":21})", 20},
                        {R"({"Count":1})", 1},
                        {R"({"Count":20})", 20},
                        {R"({"Count":4294967301})", 20},
                        {R"({"Count":-4294967295})", 20}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.args);
    // Both waits look at all recorded calls, so leftovers of the previous case would satisfy them
    // at once.
    host.Calls.clear();
    host.Call(&IVarnikonService::FetchNewDocuments, c.args);
    ASSERT_TRUE(WaitForRunEnds(host));
    // One report per listed row plus the final OnListingFinished: 2 calls for a count of 1, 21 for
    // a count of 20.
    ASSERT_EQ(host.Calls.size(), static_cast<size_t>(c.count) + 1);
    for (int64_t i = 0; i < c.count; ++i)
      EXPECT_TRUE(SameJson(host.Calls[i].Json, CachedReport(ids[i], CacheFile(ids[i]), ClientName)));

    host.Calls.clear();
    host.Call(&IVarnikonService::ListDocuments, c.args);
    ASSERT_TRUE(host.WaitForCalls(1));
    ISuperObject list = Json(host.Calls[0].Json);
    EXPECT_EQ(list->O("lista")->Length(), static_cast<size_t>(c.count));
    ISuperObject ctx = list->O("__InternalData__");
    ASSERT_TRUE(ctx);
    // The type is checked apart from the value, because the host gets this context back as JSON
    // and should find a whole number there.
    EXPECT_TRUE(ctx->O("Count")->IsInt());
    EXPECT_EQ(ctx->I("Count"), c.count);
    EXPECT_EQ(ctx->I("FromRec"), 0);
    ISuperObject request = list->O("request");
    ASSERT_TRUE(request);
    EXPECT_EQ(request->I("count"), c.count);
  }
}

// What the listing request holds, and what of the host's argument travels where.
TEST_F(TFetch, ListingRequestAndContext) {
  const long long a = AddDocument("a");
  TTestHost host;
  Start(host, Settings(RulesBase("echo=1")));
  // Four members with four fates: "Count" is clamped to 20, "FromRec" is replaced by 0, "Mine"
  // comes back unchanged in the context, and the host's own "__InternalData__" is dropped. The
  // request gets only the clamped count.
  host.Call(&IVarnikonService::ListDocuments,
            R"({"Count":50,"FromRec":7,"Mine":{"x":[1,"y"]},"__InternalData__":{"secret":1}})");
  ASSERT_TRUE(host.WaitForCalls(1));
  ISuperObject list = Json(host.Calls[0].Json);
  ISuperObject expectedRequest = Json(R"({"funkcja":"listksiegdoc","from":0,"count":20,"only_new_doc":1,
      "from_time":"2000-01-01","to_time":"2100-01-01","order_ascending":1})");
  // The office name travels once, the password under two names; the download request further down
  // uses a different set.
  expectedRequest->SetS("ksiegowa", OfficeName);
  expectedRequest->SetS("color", OfficePassword);
  expectedRequest->SetS("color_nazwa", OfficePassword);
  EXPECT_TRUE(SameJson(JsonText(list->O("request")), JsonText(expectedRequest)));
  EXPECT_TRUE(SameJson(JsonText(list->O("__InternalData__")), R"({"Count":20,"FromRec":0,"Mine":{"x":[1,"y"]}})"));
  ASSERT_EQ(list->O("lista")->Length(), 1u);
  // Row always has null for first_get_time, so it matches only a document that has not been
  // fetched yet.
  EXPECT_TRUE(list->O("lista")->Item(0)->Equals(*Row(a)));

  // The same through FetchNewDocuments, whose listing answer here is an error that shows the request.
  TTestHost host2;
  // A run that succeeds ends with the fixed "Finish" object, which would hide the listing's
  // request; an error answer is passed on with all its members.
  Start(host2, Settings(RulesBase("echo=1&error=7")));
  host2.Call(&IVarnikonService::FetchNewDocuments, R"({"FromRec":7,"__InternalData__":{"secret":1}})");
  ASSERT_TRUE(host2.WaitForCalls(1));
  ISuperObject finished = Json(host2.Calls[0].Json);
  EXPECT_EQ(finished->I("error"), 7);
  EXPECT_FALSE(finished->Has("__InternalData__"));
  // The same expected object fits, because a missing "Count" gives 20 just as the 50 above did,
  // and "FromRec" is ignored here too.
  EXPECT_TRUE(SameJson(JsonText(finished->O("request")), JsonText(expectedRequest)));
  // The third part depends on this: the document must still be new to be listed and downloaded.
  EXPECT_FALSE(Fetched(a));

  // The download request: the office name as "cos_nazwa", the password, the number as an integer.
  TTestHost host3;
  Start(host3, Settings(RulesBase("echo=1")));
  host3.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host3));
  ASSERT_EQ(host3.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnListingFinished"}));
  ISuperObject download = SO();
  download->SetS("funkcja", "getdoc");
  download->SetS("cos_nazwa", OfficeName);
  download->SetS("color_nazwa", OfficePassword);
  download->SetI("file_id", a);
  EXPECT_TRUE(SameJson(JsonText(Json(host3.Calls[0].Json)->O("request")), JsonText(download)));
}

// Rows the web service never sends: null (read as a row without members, so document 0) and one
// without "nazwa" (reported with an empty one); the run goes on to its end either way.
TEST_F(TFetch, RowsWithoutMembers) {
  const long long a = AddDocument(Content(9, 300));
  TTestHost host;
  // The escaped part reads {"id":"<number>"}, a second row for the same document but without a
  // name. The listing thus holds the real row, then null, then this one.
  Start(host, Settings(RulesBase("addraw[]=null&addraw[]=%7B%22id%22%3A%22" + std::to_string(a) + "%22%7D")));
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  EXPECT_TRUE(WaitForRunEnds(host));
  Drain(host);
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnDocumentReceived",
                                                    "OnDocumentReceived", "OnListingFinished"}));
  EXPECT_TRUE(SameJson(host.Calls[0].Json, DownloadReport(a, CacheFile(a), ClientName)));
  // Number 0 is still asked for, and the refusal comes back as error 2 like that for any document
  // the office may not see.
  EXPECT_TRUE(SameJson(host.Calls[1].Json, ErrorReport(2, "Brak pliku lub brak uprawnień do pliku 0.png",
                                                       SOInt(0), CacheFile(0), "")));
  // The first row has stored the file by now, so this one is answered from the cache. That works
  // only because rows are handled one after the other.
  EXPECT_TRUE(SameJson(host.Calls[2].Json, CachedReport(a, CacheFile(a), "")));
  EXPECT_TRUE(SameJson(host.Calls[3].Json, kFinish));
  EXPECT_EQ(Tree(Cache), std::vector<std::string>{std::to_string(a) + ".png"});
}

// A listing longer than any the run asks for: only its first 20 rows are handled (each cached row
// nests one level deeper, and every level carries the rows left).
TEST_F(TFetch, ListingLongerThanTwentyRowsIsCut) {
  const long long a = AddDocument(Content(10, 300));
  const long long b = AddDocument(Content(11, 300));
  TTestHost host;
  // Each of the two rows is repeated 15 times, 30 in all. The first 20 are the 15 of the cached
  // document and 5 of the other one.
  Start(host, Settings(RulesBase("copies=15")));
  fs::create_directories(Cache);
  WriteFile(CacheFile(a), "cached");
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host));
  Drain(host);
  ASSERT_EQ(host.Calls.size(), 21u) << ::testing::PrintToString(host.Names());
  for (int i = 0; i < 15; ++i) EXPECT_TRUE(SameJson(host.Calls[i].Json, CachedReport(a, CacheFile(a), ClientName)));
  // The first row of the second document downloads it; the four that follow find the new file and
  // report it as cached.
  EXPECT_TRUE(SameJson(host.Calls[15].Json, DownloadReport(b, CacheFile(b), ClientName)));
  for (int i = 16; i < 20; ++i) EXPECT_TRUE(SameJson(host.Calls[i].Json, CachedReport(b, CacheFile(b), ClientName)));
  EXPECT_EQ(host.Calls[20].Name, "OnListingFinished");
  EXPECT_TRUE(SameJson(host.Calls[20].Json, kFinish));
  EXPECT_EQ(ReadFile(CacheFile(b)), Content(11, 300));
}

// "ResultCount" below 0 in the argument ends the run with the listing answer itself.
TEST_F(TFetch, NegativeResultCountPassesTheListingOn) {
  const long long a = AddDocument("a");
  const long long b = AddDocument("b");
  TTestHost host;
  Start(host, Settings());
  host.Call(&IVarnikonService::FetchNewDocuments, R"({"ResultCount":-1})");
  // The listing answer is passed on without "Finish", so WaitForRunEnds would wait in vain here.
  ASSERT_TRUE(host.WaitForCalls(1));
  Drain(host);
  ASSERT_EQ(host.Names(), std::vector<std::string>{"OnListingFinished"});
  ISuperObject expected = Json(R"({"error":0,"errorstr":"wynik poprawny"})");
  ISuperObject lista = SA();
  // Upload order, as in the listing. Row leaves first_get_time null, which also fits the check
  // below that nothing was fetched.
  lista->Add(Row(a));
  lista->Add(Row(b));
  expected->SetO("lista", lista);
  EXPECT_TRUE(SameJson(host.Calls[0].Json, JsonText(expected)));
  EXPECT_FALSE(fs::exists(Cache + std::to_string(a) + ".png"));
  EXPECT_FALSE(Fetched(a));
}

TEST_F(TFetch, EmptyListingAndWrongPassword) {
  TTestHost host;
  Start(host, Settings());
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(host.WaitForCalls(1));
  EXPECT_TRUE(SameJson(host.Calls[0].Json, kFinish));

  // Without a document the second half would prove nothing, since an empty listing ends the same
  // way for the right password.
  AddDocument("a");
  TTestHost wrong;
  std::string settings = Settings();
  // The office name stands in the text too, but the password is that name with "pw-" in front, so
  // the search finds only the password's value.
  wrong.Init(settings.replace(settings.find(OfficePassword), OfficePassword.size(), "wrong"));
  // Start isn't used because it insists on a successful Init; here the answer is only awaited and
  // cleared.
  ASSERT_TRUE(wrong.WaitForCalls(1));
  wrong.Calls.clear();
  wrong.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(wrong.WaitForCalls(1));
  // A wrong password can't be told from an empty listing: the host sees an ordinary end with error
  // 0.
  EXPECT_TRUE(SameJson(wrong.Calls[0].Json, kFinish));
}

TEST_F(TFetch, CacheFolderThatCannotBeCreatedIsReportedDuringTheCall) {
  // A regular file stands where a parent folder is needed, so creating the cache folder below it
  // must fail whatever the user's rights.
  WriteFile(Folder + "/blocker", "a file");
  TTestHost host;
  ISuperObject extra = SO();
  // Replaces the "CacheDir" that Settings puts in by default.
  extra->SetS("CacheDir", Folder + "/blocker/cache");
  Start(host, Settings(std::string(), extra));
  host.Call(&IVarnikonService::FetchNewDocuments, "not even json");
  // Checked straight after the call with no wait between, and before the argument matters: text
  // that is no JSON changes nothing. Unlike a failed listing, this error carries "Finish".
  ASSERT_EQ(host.Calls.size(), 1u);
  EXPECT_EQ(host.Calls[0].Name, "OnListingFinished");
  EXPECT_TRUE(SameJson(host.Calls[0].Json, R"({"error":-3,"errorstr":"Nie mogę założyć folderu Cache","Finish":true})"));
}

// A download that fails in transport ends the run with OnRequestFailed, carrying the rows left.
TEST_F(TFetch, TransportFailureInTheMiddleOfARun) {
  const long long a = AddDocument("first");
  const long long b = AddDocument("second");
  const long long c = AddDocument("third");
  TTestHost host;
  // Only the second download is cut off, so one document is complete before the failure and one is
  // never reached.
  Start(host, Settings(RulesBase("fail=getdoc:" + std::to_string(b) + ":cut")));
  // Four pauses of 5 s lie between the five attempts, 20 s in all, which leaves little of the
  // default 30 s; hence the longer limit below.
  host.Call(&IVarnikonService::FetchNewDocuments, R"({"Count":5,"Mine":"m"})");
  // Five attempts, 5 s apart.
  ASSERT_TRUE(WaitForRunEnds(host, 1, 90000));
  Drain(host);
  ASSERT_EQ(host.Names(), (std::vector<std::string>{"OnDocumentReceived", "OnRequestFailed"}));
  EXPECT_TRUE(SameJson(host.Calls[0].Json, DownloadReport(a, CacheFile(a), ClientName)));
  ISuperObject failed = Json(host.Calls[1].Json);
  EXPECT_EQ(failed->I("error"), -1);
  // Only the beginning is compared, since rfind with position 0 matches nowhere else; the
  // remainder of the message is left open.
  EXPECT_EQ(failed->S("errorstr").rfind("Network error ", 0), 0u) << failed->S("errorstr");
  // The context lets the host see where the run stopped: its own members, and the rows not
  // finished. Of three rows one is done, so "ResultCount" is 2, and the failed document is still
  // the first in "Lista".
  ISuperObject ctx = SO();
  ctx->SetI("Count", 5);
  ctx->SetS("Mine", "m");
  ctx->SetI("FromRec", 0);
  ctx->SetI("ResultCount", 2);
  ISuperObject left = SA();
  left->Add(Row(b));
  left->Add(Row(c));
  ctx->SetO("Lista", left);
  EXPECT_TRUE(SameJson(JsonText(failed->O("__InternalData__")), JsonText(ctx)));
  // Nothing is asserted about the failed document itself, only that the run did not go on to the
  // one after it.
  EXPECT_FALSE(Fetched(c));
  EXPECT_EQ(Tree(Cache), std::vector<std::string>{std::to_string(a) + ".png"});
}

TEST_F(TFetch, TwoOverlappingRuns) {
  std::vector<long long> ids;
  for (int i = 0; i < 3; ++i) ids.push_back(AddDocument(Content(100 + i, 20000)));
  TTestHost host;
  Start(host, Settings());
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  // Started before the first run has been waited for, so both work on the same three documents and
  // the same cache files.
  host.Call(&IVarnikonService::FetchNewDocuments, "");
  ASSERT_TRUE(WaitForRunEnds(host, 2));
  Drain(host);
  // Three documents in each of two runs. Whether a report comes from the cache or a download
  // depends on timing, so only what both kinds share is checked below.
  EXPECT_EQ(Count(host, "OnDocumentReceived"), 6u);
  EXPECT_EQ(Count(host, "OnListingFinished"), 2u);
  for (std::size_t i = 0; i < ids.size(); ++i) {
    int seen = 0;
    for (const auto& c : host.Calls) {
      if (c.Name != "OnDocumentReceived") continue;
      ISuperObject r = Json(c.Json);
      // Reports from the cache have no "error" member, which reads as 0 here, so the check holds
      // for both kinds.
      EXPECT_EQ(r->I("error"), 0) << c.Json;
      seen += r->I("id") == ids[i];
    }
    EXPECT_EQ(seen, 2) << ids[i];
    // Whichever run wrote the file last, it must be whole, not a mixture or a truncated copy.
    EXPECT_EQ(ReadFile(CacheFile(ids[i])), Content(100 + i, 20000));
  }
  for (const auto& c : host.Calls) {
    if (c.Name == "OnListingFinished") {
      EXPECT_TRUE(SameJson(c.Json, kFinish));
    }
  }
  // Three files and nothing else: neither run leaves a temporary file behind.
  EXPECT_EQ(Tree(Cache).size(), 3u);
}

}  // namespace
}  // namespace vk::docs
