// The queries the data layout sends its clients through the query-callback distributor: the
// password request and the general callback form.
#include "backup/CryptoProvider.h"
#include "datalayout/DataLayout.h"
#include "platform/FileApi.h"
#include "runtime/AttributeStore.h"
#include "runtime/MakeObject.h"
#include "runtime/ReadAttribute.h"

HRESULT CDataLayout::SendQuery(IAttributeContainer* query, ULONG type) {
  if (!query) return BO_E_INVALIDARG;
  query->SetLong(AttrQueryType, type);
  const ULONG subtype = query->GetLong(AttrCallbackSubtype);
  LogLevel2(u"CDataLayout::Callback(subtype:%d)\n", subtype);
  // The distributor takes its own lock for the client list and calls each client outside it.
  HRESULT hr = QueryDistributor().QueryCallback(static_cast<IDataLayout*>(this), query);
  LogLevel2(u"CDataLayout::Callback(subtype:%d) returned.\n", subtype);
  return hr;
}

HRESULT CDataLayout::AskPasswordAndDecryptFile(const std::u16string& source, const std::u16string* target) {
  // A source that cannot be read never fits any password: say so instead of asking again.
  {
    plat::FileHandle file;
    if (file.Open(source) != 0) return CRYPT_E_DECRYPT;
  }
  HRESULT error = BO_OK;
  for (;;) {
    InterfacePtr<AttributeStore> query;
    if (HRESULT hr = MakeObject(query.Put()); hr != BO_OK) return hr;
    query->SetLong(AttrCallbackSubtype, kQueryPassword);
    query->SetLong(AttrCallbackValue, error);
    SendQuery(query.Get(), kDataLayoutQueryType);
    SetPassword(ReadString(query.Get(), AttrCallbackText).value_or(u""));
    if (!query->GetBool(AttrCallbackAccepted)) return BO_E_CANCELLED;
    const std::u16string password = Password();
    // The password is checked first; only a failed check asks again.
    if (CCryptoProvider::Instance().DecryptFile(password, source, nullptr) != BO_OK) {
      error = BO_E_WRONGPASSWORD;
      continue;
    }
    if (!target) return BO_OK;
    return CCryptoProvider::Instance().DecryptFile(password, source, target);
  }
}
