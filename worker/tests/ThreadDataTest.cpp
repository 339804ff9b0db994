/*
 * Tests the request record on its own, with no worker, window or network: its starting state, the
 * two ways of filling its response from a stream, its setters, its JSON references and its
 * completion binding. One table of byte strings and stream positions drives both the copying and
 * the taking load, so the two must give the same response and differ only in what they leave in
 * the stream.
 */
#include "ThreadData.h"

#include <gtest/gtest.h>

#include <string>

#include "MemoryStream.h"

namespace {

TEST(ThreadData, NewRecordIsEmpty) {
  TThreadData d("https://localhost:1/vk/");
  EXPECT_EQ(d.FBaseURL, "https://localhost:1/vk/");
  ASSERT_TRUE(d.FRequest && d.FRequest->IsObject());
  EXPECT_EQ(d.FRequest->AsJSon(), "{}");
  EXPECT_EQ(d.FErrorCode, 0);
  EXPECT_TRUE(d.FErrorText.empty() && d.FProxyHost.empty() && d.FProxyPort.empty() && d.FProxyUsername.empty() &&
              d.FProxyPassword.empty() && d.FResponse.empty());
  EXPECT_EQ(d.FProxyAuth, 0);
  EXPECT_FALSE(d.FOnDone.IsSet());
  EXPECT_EQ(d.FInternalData, nullptr);
  EXPECT_EQ(TThreadData().FBaseURL, "");
}

struct TLoadCase {
  std::string Bytes;
  std::size_t Position;  // where the stream stands before the load
};

class LoadResponse : public testing::TestWithParam<TLoadCase> {};

TEST_P(LoadResponse, TakesEveryByteFromTheStartUnchanged) {
  const TLoadCase& c = GetParam();
  TMemoryStream s;
  s.Write(c.Bytes);
  s.SetPosition(c.Position);
  TThreadData d;
  // The load must replace this text even when the stream is empty; appending or skipping an empty
  // load would leave "old" behind.
  d.FResponse = "old";
  d.LoadResponse(s);
  EXPECT_EQ(d.FResponse, c.Bytes);
  EXPECT_EQ(s.Position(), s.Size());
}

TEST_P(LoadResponse, TakingTheStreamGivesTheSameResponseAndEmptiesIt) {
  const TLoadCase& c = GetParam();
  TMemoryStream s;
  s.Write(c.Bytes);
  s.SetPosition(c.Position);
  TThreadData d;
  d.FResponse = "old";
  d.TakeResponse(s);
  EXPECT_EQ(d.FResponse, c.Bytes);
  EXPECT_EQ(s.Size(), 0u);
  EXPECT_EQ(s.Position(), 0u);
  // The emptied stream must stay usable: a new write starts at position 0 and no earlier byte
  // shows up in front of it.
  s.Write("next");
  EXPECT_EQ(s.View(), "next");
}

// A load that began at the current position would return "c" for ("abc", 2) and nothing for
// ("abc", 3). The explicit length 4 keeps the string with the embedded zero byte from being cut
// after two bytes.
INSTANTIATE_TEST_SUITE_P(Table, LoadResponse,
                         testing::Values(TLoadCase{"", 0}, TLoadCase{"{\"error\":0}", 0}, TLoadCase{"abc", 2},
                                         TLoadCase{"abc", 3}, TLoadCase{"\xEF\xBB\xBF{}", 1},
                                         TLoadCase{std::string("\xff\xfe\0\x80", 4), 4},
                                         TLoadCase{std::string(1 << 20, 'x'), 12345}));

TEST(ThreadData, SetResponseReplacesAndSetErrorStores) {
  TMemoryStream s;
  s.Write(std::string(1000, 'a'));
  TThreadData d;
  d.LoadResponse(s);
  d.SetResponse("{\"error\":-1}");
  EXPECT_EQ(d.FResponse, "{\"error\":-1}");
  d.SetError(-1, "no TLS");
  EXPECT_EQ(d.FErrorCode, -1);
  EXPECT_EQ(d.FErrorText, "no TLS");
}

TEST(ThreadData, FreeingTheRecordLeavesSharedObjectsIntact) {
  ISuperObject context = SO();
  context->SetS("CacheDir", "/tmp/x/");
  ISuperObject request;
  {
    auto* d = new TThreadData("https://h");
    d->FInternalData = context;
    // Both references outlive the record, so deleting it may drop only its own hold on the two
    // objects.
    request = d->FRequest;
    request->SetS("funkcja", "ksieg_ping");
    delete d;
  }
  EXPECT_EQ(context->S("CacheDir"), "/tmp/x/");
  EXPECT_EQ(request->S("funkcja"), "ksieg_ping");
}

struct THandlerOwner {
  TThreadData* Seen = nullptr;
  void Done(TThreadData* Data) { Seen = Data; }
};

TEST(ThreadData, CompletionHandlerIsBoundToItsObject) {
  THandlerOwner owner;
  TThreadData d;
  d.FOnDone = TThreadDataMethod::Bind<&THandlerOwner::Done>(&owner);
  ASSERT_TRUE(d.FOnDone.IsSet());
  d.FOnDone(&d);
  EXPECT_EQ(owner.Seen, &d);
}

}  // namespace
