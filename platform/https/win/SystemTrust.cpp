// Windows: the ROOT system store.
#include "../SystemTrust.h"

#include <windows.h>
#include <wincrypt.h>

// Hands Add the encoded bytes of each X.509 certificate in turn, valid only during that call; a
// store that cannot be opened yields none.
void ForEachSystemRoot(const std::function<void(const unsigned char*, std::size_t)>& Add) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) return;
  struct TClose {
    HCERTSTORE Store;
    PCCERT_CONTEXT Cert = nullptr;
    ~TClose() {
      if (Cert) CertFreeCertificateContext(Cert);
      CertCloseStore(Store, 0);
    }
  } close{store};
  // Each call frees the context passed in, so the destructor finds one left only if Add throws.
  while ((close.Cert = CertEnumCertificatesInStore(store, close.Cert)) != nullptr)
    if (close.Cert->dwCertEncodingType & X509_ASN_ENCODING) Add(close.Cert->pbCertEncoded, close.Cert->cbCertEncoded);
}
