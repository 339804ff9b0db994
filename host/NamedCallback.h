// An IVarnikonCallback that hands every callback to one function, together with the callback's name.
// The object belongs to whoever made it: the count only tells how many references services hold, and
// reaching 0 frees nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "VarnikonIntf.h"

class TNamedCallback : public IVarnikonCallback {
 public:
  HRESULT QueryInterface(const GUID& Iid, void** Obj) override {
    if (!Obj) return VK_E_NOINTERFACE;
    if (VkSameGuid(Iid, IID_IUnknown) || VkSameGuid(Iid, IID_IVarnikonCallback)) {
      *Obj = static_cast<IVarnikonCallback*>(this);
      AddRef();
      return VK_S_OK;
    }
    *Obj = nullptr;
    return VK_E_NOINTERFACE;
  }
  uint32_t AddRef() override { return ++FRefs; }
  uint32_t Release() override { return --FRefs; }

  void OnRequestFailed(VkText Json) override { Received("OnRequestFailed", Json); }
  void OnOfficeRegistered(VkText Json) override { Received("OnOfficeRegistered", Json); }
  void OnPasswordChanged(VkText Json) override { Received("OnPasswordChanged", Json); }
  void OnLoginChecked(VkText Json) override { Received("OnLoginChecked", Json); }
  void OnInitialized(VkText Json) override { Received("OnInitialized", Json); }
  void OnDocumentList(VkText Json) override { Received("OnDocumentList", Json); }
  void OnDocumentReceived(VkText Json) override { Received("OnDocumentReceived", Json); }
  void OnDocumentBooked(VkText Json) override { Received("OnDocumentBooked", Json); }
  void OnListingFinished(VkText Json) override { Received("OnListingFinished", Json); }

  // References that services hold on this callback.
  uint32_t CallbackRefs() const { return FRefs.load(); }

 protected:
  TNamedCallback() = default;
  ~TNamedCallback() = default;
  // Json belongs to the service and is valid only during the call.
  virtual void Received(const char* Name, VkText Json) = 0;

 private:
  std::atomic<uint32_t> FRefs{0};
};
