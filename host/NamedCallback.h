// An IVarnikonCallback that hands every callback to one function, together with the callback's name.
// The object belongs to whoever made it: the count only tells how many references services hold, and
// reaching 0 frees nothing.
#pragma once

#include <atomic>
#include <cstdint>

#include "VarnikonIntf.h"

class TNamedCallback : public IVarnikonCallback {
 public:
  HRESULT VK_STDCALL QueryInterface(const GUID& Iid, void** Obj) override {
    if (!Obj) return VK_E_NOINTERFACE;
    if (VkSameGuid(Iid, IID_IUnknown) || VkSameGuid(Iid, IID_IVarnikonCallback)) {
      *Obj = static_cast<IVarnikonCallback*>(this);
      AddRef();
      return VK_S_OK;
    }
    *Obj = nullptr;
    return VK_E_NOINTERFACE;
  }
  ULONG VK_STDCALL AddRef() override { return ++FRefs; }
  ULONG VK_STDCALL Release() override { return --FRefs; }

  void VK_STDCALL OnRequestFailed(VkText Json) override { Received("OnRequestFailed", Json); }
  void VK_STDCALL OnOfficeRegistered(VkText Json) override { Received("OnOfficeRegistered", Json); }
  void VK_STDCALL OnPasswordChanged(VkText Json) override { Received("OnPasswordChanged", Json); }
  void VK_STDCALL OnLoginChecked(VkText Json) override { Received("OnLoginChecked", Json); }
  void VK_STDCALL OnInitialized(VkText Json) override { Received("OnInitialized", Json); }
  void VK_STDCALL OnDocumentList(VkText Json) override { Received("OnDocumentList", Json); }
  void VK_STDCALL OnDocumentReceived(VkText Json) override { Received("OnDocumentReceived", Json); }
  void VK_STDCALL OnDocumentBooked(VkText Json) override { Received("OnDocumentBooked", Json); }
  void VK_STDCALL OnListingFinished(VkText Json) override { Received("OnListingFinished", Json); }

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
