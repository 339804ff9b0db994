// Listings, downloads into the cache and booking.
#include "VarnikonMain.h"

// TEMPORARY: replaced by the documents helper's FetchNewDocuments.
void TVarnikon::FetchNewDocuments(VkText) { TBusyGuard busy(this); }
// TEMPORARY: replaced by the documents helper's ListDocuments.
void TVarnikon::ListDocuments(VkText) { TBusyGuard busy(this); }
// TEMPORARY: replaced by the documents helper's MarkBooked.
void TVarnikon::MarkBooked(VkText) { TBusyGuard busy(this); }
// TEMPORARY: replaced by the documents helper's StartListing.
void TVarnikon::StartListing(ISuperObject) {}
// TEMPORARY: replaced by the documents helper's ListingDone.
void TVarnikon::ListingDone(TThreadData*) {}
// TEMPORARY: replaced by the documents helper's ListDocumentsDone.
void TVarnikon::ListDocumentsDone(TThreadData*) {}
// TEMPORARY: replaced by the documents helper's FetchNext.
void TVarnikon::FetchNext(ISuperObject) {}
// TEMPORARY: replaced by the documents helper's DocumentDone.
void TVarnikon::DocumentDone(TThreadData*) {}
// TEMPORARY: replaced by the documents helper's MarkBookedDone.
void TVarnikon::MarkBookedDone(TThreadData*) {}
