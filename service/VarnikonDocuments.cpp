// Listings, downloads into the cache folder, and booking with the archive folder.
//
// A download run keeps nothing in the service: its listing context (the host's argument with
// "Count", "FromRec", "ResultCount" and the rows left in "Lista") travels with each request and
// comes back inside the answer under "__InternalData__".
#include <memory>
#include <string>
#include <string_view>
#include <utility>

#include "Base64.h"
#include "Files.h"
#include "Paths.h"
#include "SuperObject.h"
#include "ThreadData.h"
#include "VarnikonMain.h"

namespace {

// The web service lists at most this many documents at a time.
constexpr int64_t kMaxListed = 20;

constexpr std::string_view kCacheFolderText = "Nie mogę założyć folderu Cache";
constexpr std::string_view kStoreFailedText = "Błąd przy kopiowaniu pliku ";
constexpr std::string_view kNoDocumentText = "Nie podano numeru dokumentu do zaznaczenia \"Zaksięgowany\".";
constexpr std::string_view kArchiveFailedText = "Błąd kopiowania do Archiwum ";
constexpr std::string_view kBadClientNameText =
    "Nazwa klienta nie wskazuje folderu w Archiwum: nie może być ścieżką bezwzględną ani zaczynać się "
    "literą dysku, a żadna jej część (oddzielona znakiem \"/\" lub \"\\\") nie może być pusta, "
    "\".\" ani \"..\" ani zawierać znaku NUL lub znaku niedozwolonego w nazwie folderu; nic nie "
    "skopiowano i nic nie wysłano";

// The archive sub-folder of a client name, relative and ending with the separator: its parts,
// separated by "/" or "\" (as Windows reads a path; a host on either system may send either), each
// one ordinary folder name of this system. False for a name that would lead out of the archive
// folder or cannot be a folder name: absolute or drive-qualified, an empty, "." or ".." part, NUL,
// or a character the system forbids in names.
bool ClientSubFolder(std::string_view Name, std::string& Relative) {
  const auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); };
  if (Name.size() >= 2 && letter(Name[0]) && Name[1] == ':') return false;
  Relative.clear();
  for (;;) {
    const std::size_t end = Name.find_first_of("/\\");
    const std::string_view part = Name.substr(0, end);
    if (!IsPlainName(part)) return false;
    Relative.append(part);
    Relative += PathDelim;
    if (end == std::string_view::npos) return true;
    Name.remove_prefix(end + 1);
  }
}

std::string DocumentName(int64_t Id) { return std::to_string(Id) + ".png"; }

// ---- listing context and requests ----

// The host's argument object with "Count" clamped to 1..20 (on the whole 64-bit value) and
// "FromRec" 0; a new object when the argument is empty or not a JSON object.
ISuperObject ListingContext(VkText Args) {
  ISuperObject ctx = TVarnikon::ParseArgs(Args);
  if (!ctx || !ctx->IsObject()) ctx = SO();
  if (ctx->I("Count") <= 0) ctx->SetI("Count", kMaxListed);
  if (ctx->I("Count") > kMaxListed) ctx->SetI("Count", kMaxListed);
  ctx->SetI("FromRec", 0);
  return ctx;
}

// The listing request's own members, after the envelope.
void AddListingMembers(TThreadData& Data, const ISuperObject& Ctx) {
  const ISuperObject& req = Data.FRequest;
  req->SetI("from", Ctx->I("FromRec"));
  req->SetI("count", Ctx->I("Count"));
  req->SetI("only_new_doc", 1);
  req->SetS("from_time", "2000-01-01");
  req->SetS("to_time", "2100-01-01");
  req->SetI("order_ascending", 1);
}

// "cos_nazwa" in place of the envelope's "ksiegowa", no "color", and the document number.
void AddDocumentMembers(TThreadData& Data, int64_t Id) {
  const ISuperObject& req = Data.FRequest;
  req->SetS("cos_nazwa", req->S("ksiegowa"));
  req->Delete("ksiegowa");
  req->Delete("color");
  req->SetI("file_id", Id);
}

ISuperObject FinishNotice() {
  ISuperObject r = SO();
  r->SetI("error", 0);
  r->SetB("Finish", true);
  return r;
}

// Row 0 of the context's "Lista", or null.
ISuperObject FirstRow(const ISuperObject& Ctx) {
  if (!Ctx) return nullptr;
  ISuperObject lista = Ctx->O("Lista");
  return lista ? lista->Item(0) : nullptr;
}

// AnswerObject, parsing the response in its own memory: nothing reads the text afterwards, and a
// downloaded document is then held once, as the text of "plik".
ISuperObject TakeAnswer(TThreadData& Data) {
  ISuperObject answer = ParseJsonOwned(std::move(Data.FResponse));
  Data.FResponse.clear();
  if (answer && answer->IsObject()) return answer;
  return TVarnikon::AnswerObject(Data);  // the error object of an answer that is no JSON object
}

// The context carried by an answer: its "__InternalData__" object, taken out of it. An answer that
// was not a JSON object could not carry it; the record then still holds it.
ISuperObject TakeContext(const ISuperObject& Answer, const TThreadData& Data) {
  ISuperObject ctx = Answer->Delete("__InternalData__");
  if (ctx && ctx->IsObject()) return ctx;
  if (Data.FInternalData && Data.FInternalData->IsObject()) return Data.FInternalData->Clone();
  return nullptr;
}

}  // namespace

// ---- listings ----

void VK_STDCALL TVarnikon::FetchNewDocuments(VkText Args) {
  TBusyGuard Busy(this);
  if (DeferCall(&TVarnikon::FetchNewDocuments, Args)) return;
  if (!FInitDone) return;
  const bool cacheReady = ForceDirectories(FCacheDir);
  // What an interrupted write left there goes; it never counted as a document.
  if (cacheReady) RemoveStaleTempFiles(FCacheDir);
  if (!cacheReady) {
    // Reported during the call, through the listing handler, as a listing answer would be.
    ISuperObject r = SO();
    r->SetI("error", -3);
    r->SetS("errorstr", kCacheFolderText);
    r->SetB("Finish", true);
    auto data = std::make_unique<TThreadData>(std::string());
    data->SetResponse(JsonText(r));
    ListingDone(data.get());
    return;
  }
  StartListing(ListingContext(Args));
}

void TVarnikon::StartListing(ISuperObject Context) {
  if (!EnsureWorker()) return;
  std::unique_ptr<TThreadData> data = NewRequest(Context, "listksiegdoc");
  data->FInternalData = Context;
  AddListingMembers(*data, Context);
  data->FOnDone = TThreadDataMethod::Bind<&TVarnikon::ListingDone>(this);
  Send(std::move(data));
}

void TVarnikon::ListingDone(TThreadData* D) {
  ISuperObject answer = AnswerObject(*D);
  ISuperObject ctx = answer->Delete("__InternalData__");
  if (ctx && !ctx->IsObject()) ctx = nullptr;
  if (answer->I("error") != 0 || answer->B("Finish") || (ctx && ctx->I("ResultCount") < 0)) {
    CallHost(&IVarnikonCallback::OnListingFinished, JsonText(answer));
    return;
  }
  ISuperObject lista = answer->O("lista");
  if (!lista || !lista->IsArray()) {
    // A successful answer always lists; one without a list is no answer the run can go on from.
    ISuperObject r = SO();
    r->SetI("error", VkErrorBadAnswer);
    r->SetS("errorstr", BadAnswerText);
    CallHost(&IVarnikonCallback::OnListingFinished, JsonText(r));
    return;
  }
  if (lista->Length() == 0) {
    CallHost(&IVarnikonCallback::OnListingFinished, JsonText(FinishNotice()));
    return;
  }
  // No run asks for more rows. Rows beyond that would each nest a cached row one level deeper and
  // be carried along by every later step; they stay unfetched for the next run.
  while (lista->Length() > static_cast<std::size_t>(kMaxListed)) lista->Remove(lista->Length() - 1);
  if (!ctx) ctx = SO();
  ctx->SetI("ResultCount", static_cast<int64_t>(lista->Length()));
  ctx->SetO("Lista", lista);
  FetchNext(ctx);
}

void VK_STDCALL TVarnikon::ListDocuments(VkText Args) {
  TBusyGuard Busy(this);
  if (DeferCall(&TVarnikon::ListDocuments, Args)) return;
  if (!FInitDone) return;
  ISuperObject ctx = ListingContext(Args);
  if (!EnsureWorker()) return;
  std::unique_ptr<TThreadData> data = NewRequest(ctx, "listksiegdoc");
  data->FInternalData = ctx;
  AddListingMembers(*data, ctx);
  data->FOnDone = TThreadDataMethod::Bind<&TVarnikon::ListDocumentsDone>(this);
  Send(std::move(data));
}

void TVarnikon::ListDocumentsDone(TThreadData* D) {
  // Passed on as received (Deliver has already folded the argument object into a JSON answer).
  CallHost(&IVarnikonCallback::OnDocumentList, D->FResponse);
}

// ---- downloads ----

void TVarnikon::FetchNext(ISuperObject Context) {
  // The host asked to stop meanwhile: the run ends here, as nothing more may be reported.
  if (StopPending()) return;
  // A null row reads like one without members (document 0), so the run still reaches its end.
  ISuperObject row = FirstRow(Context);
  if (!row) row = SO();
  // Document numbers fit 32 bits; the low 32 bits count, taken as signed.
  const int32_t id = static_cast<int32_t>(static_cast<uint32_t>(row->I("id")));
  const std::string name = row->S("nazwa");
  const std::string file = FCacheDir + DocumentName(id);

  if (FileExists(file)) {
    // Already cached: answered here, during this call, without asking the web service.
    ISuperObject answer = SO();
    answer->SetI("id", id);
    answer->SetS("plik_nazwa", DocumentName(id));
    answer->SetS("nazwa", name);
    answer->SetB("FileExists", true);
    answer->SetO("__InternalData__", Context);
    std::unique_ptr<TThreadData> data = NewRequest(nullptr, "getdoc");
    data->SetResponse(JsonText(answer));
    answer.reset();
    DocumentDone(data.get());
    return;
  }

  std::unique_ptr<TThreadData> data = NewRequest(nullptr, "getdoc");
  data->FInternalData = Context;
  AddDocumentMembers(*data, id);
  data->FOnDone = TThreadDataMethod::Bind<&TVarnikon::DocumentDone>(this);
  Send(std::move(data));
}

void TVarnikon::DocumentDone(TThreadData* D) {
  ISuperObject r = TakeAnswer(*D);
  ISuperObject ctx = TakeContext(r, *D);
  if (!ctx) {
    // No context, no rows to go on with: the run ends with this answer.
    CallHost(&IVarnikonCallback::OnListingFinished, JsonText(r));
    return;
  }
  ISuperObject row = FirstRow(ctx);
  if (!r->Has("id")) r->SetI("id", row ? row->I("id") : 0);
  r->SetS("nazwa", row ? row->S("nazwa") : std::string());

  // Decoded where the text stands.
  std::string bytes;
  if (ISuperObject plik = r->Delete("plik")) {
    bytes = plik->IsString() ? plik->TakeString() : plik->AsString();
    Base64DecodeInPlace(bytes);
  }
  // The cache file is named by the number alone, whatever file name the answer gave.
  r->SetS("plik_nazwa", FCacheDir + std::to_string(r->I("id")) + ".png");

  try {
    if (!r->B("FileExists") && r->I("error") == 0) WriteFileDurably(r->S("plik_nazwa"), bytes);
  } catch (...) {
    // The run stops here; the later rows go with this context.
    r->SetS("errorstr", std::string(kStoreFailedText) + r->S("plik_nazwa"));
    r->SetI("error", -3);
    const std::string text = JsonText(r);
    CallHost(&IVarnikonCallback::OnDocumentReceived, text);
    CallHost(&IVarnikonCallback::OnListingFinished, text);
    r->SetB("Finish", true);
    CallHost(&IVarnikonCallback::OnListingFinished, JsonText(r));
    return;
  }
  // What fails from here on is no failed store: DoneHandler deals with it (the host's own
  // exception, or a handler failure through OnRequestFailed).
  std::string().swap(bytes);
  CallHost(&IVarnikonCallback::OnDocumentReceived, JsonText(r));
  ISuperObject lista = ctx->O("Lista");
  if (lista) lista->Remove(0);
  const std::size_t left = lista ? lista->Length() : 0;
  ctx->SetI("ResultCount", static_cast<int64_t>(left));
  if (left > 0) {
    FetchNext(ctx);
  } else {
    CallHost(&IVarnikonCallback::OnListingFinished, JsonText(FinishNotice()));
  }
}

// ---- booking ----

void VK_STDCALL TVarnikon::MarkBooked(VkText Args) {
  TBusyGuard Busy(this);
  if (DeferCall(&TVarnikon::MarkBooked, Args)) return;
  if (!FInitDone) return;
  ISuperObject args = ParseArgs(Args);
  if (!args || !args->IsObject()) args = SO();
  const int64_t fileId = args->I("file_id");

  ISuperObject result;
  std::string archiveFile;      // set when the archive holds this document's copy, on the disk
  bool cachedIsTarget = false;  // the archive target is the cached file itself
  if (fileId == 0) {
    result = SO();
    result->SetI("error", -9);
    result->SetS("errorstr", kNoDocumentText);
  } else if (!FArchiveDir.empty()) {
    const std::string name = args->S("nazwa");
    std::string sub;
    const bool nameOk = name.empty() || ClientSubFolder(name, sub);
    const std::string target = FArchiveDir + (nameOk ? sub : name + PathDelim);
    const std::string docName = DocumentName(fileId);
    try {
      // A copy never lies outside the archive folder.
      if (!nameOk) throw EFileError(std::string(kBadClientNameText));
      if (!FArchiveReady) {
        ForceDirectories(FArchiveDir);
        FArchiveReady = true;
      }
      if (!sub.empty()) ForceDirectories(target);
      // Without a cache folder (settings never read) there is no cached copy.
      const std::string cached = FCacheDir.empty() ? std::string() : FCacheDir + docName;
      const std::string copy = target + docName;
      if (!cached.empty() && IsSameFile(cached, copy)) {
        // The folders overlap, however their texts read: the target is the cached file itself.
        // There is no second copy, so the web service keeps its own and the confirmation this one.
        cachedIsTarget = true;
      } else {
        if (FArchiveSwept.insert(target).second) RemoveStaleTempFiles(target);
        bool durable = false;
        if (!cached.empty() && FileExists(cached)) {
          CopyFileDurably(cached, copy);
          durable = true;
        }
        // A copy from before counts once it is on the disk: the web service then deletes its own.
        if (FileExists(copy) && (durable || SyncToDisk(copy))) archiveFile = copy;
      }
    } catch (const std::exception& e) {
      result = SO();
      result->SetI("error", -4);
      result->SetS("errorstr", std::string(kArchiveFailedText) + target + "\r(" + e.what() + ")");
    }
  }
  if (result) {
    CallHost(&IVarnikonCallback::OnDocumentBooked, JsonText(result));
    return;
  }

  if (!EnsureWorker()) return;
  std::unique_ptr<TThreadData> data = NewRequest(args, "deldoc");
  AddDocumentMembers(*data, fileId);
  // The web service removes its stored image only when the archive holds a copy of it.
  data->FRequest->SetB("pernament", !archiveFile.empty());
  if (!FArchiveDir.empty()) {
    data->FInternalData = nullptr;
    if (!archiveFile.empty()) {
      ISuperObject ctx = SO();
      ctx->SetS("archivefile", archiveFile);
      data->FInternalData = ctx;
    }
  }
  data->FOnDone = cachedIsTarget ? TThreadDataMethod::Bind<&TVarnikon::MarkBookedInPlaceDone>(this)
                                 : TThreadDataMethod::Bind<&TVarnikon::MarkBookedDone>(this);
  Send(std::move(data));
}

void TVarnikon::MarkBookedDone(TThreadData* D) { BookingConfirmed(*D, true); }

void TVarnikon::MarkBookedInPlaceDone(TThreadData* D) { BookingConfirmed(*D, false); }

void TVarnikon::BookingConfirmed(TThreadData& D, bool DeleteCached) {
  ISuperObject r = AnswerObject(D);
  const int64_t id = r->I("id");
  if (id != 0 && !FCacheDir.empty()) {
    // Confirmed: the cached copy goes, unless it is the archive copy; a failed deletion is no error.
    const std::string path = FCacheDir + DocumentName(id);
    r->SetS("plik_nazwa", path);
    if (DeleteCached) RemoveFile(path);
  }
  ISuperObject ctx = TakeContext(r, D);
  if (ctx && ctx->Has("archivefile")) r->SetS("archivefile", ctx->S("archivefile"));
  CallHost(&IVarnikonCallback::OnDocumentBooked, JsonText(r));
}
