/*
 * Ties a disc verifier to one data layout. Setup and verification both take the caller's project,
 * or the layout's engine project when none is given, and pass it to the same verifier member. A
 * query arriving at the callback goes out through the layout.
 */
#include "DataLayoutVerify.h"

#include "datalayout/DataLayout.h"
#include "runtime/MakeObject.h"
#include "runtime/Object.h"
#include "verifydisc/VerifyFile.h"

namespace {

class CDataLayoutVerify : public CObject<CDataLayoutVerify, IDataLayoutVerify, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CDataLayoutVerify";

  explicit CDataLayoutVerify(CDataLayout* layout) : m_layout(layout) {
    // Takes the reference behind the raw pointer, so the layout outlives this object's calls into
    // it.
    m_hold.Assign(static_cast<IDataLayout*>(layout));
  }

  HRESULT SetupVerify(ILayoutProject* project, IProgress* progress) override {
    return m_verifier.SetupVerify(project ? project : m_layout->EngineProject(), progress);
  }

  HRESULT Verify(ILayoutProject* project) override {
    VerifyRequest request;
    request.project = project ? project : m_layout->EngineProject();
    request.layout = this;
    request.sender = static_cast<IDataLayout*>(m_layout);
    request.ownWriter = m_layout->HasWriteFeature();
    return m_verifier.Verify(request);
  }

  // The disc request goes to the layout's clients as its own query.
  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    return m_layout->SendQuery(query, kVerifyDiscQueryType);
  }

 private:
  CDataLayout* m_layout;           // not owned: m_hold keeps it
  InterfacePtr<IDataLayout> m_hold;
  CDiscVerifier m_verifier;
};

}  // namespace

HRESULT MakeDataLayoutVerify(CDataLayout* layout, void** out) {
  if (!out) return BO_E_INVALIDARG;
  *out = nullptr;
  InterfacePtr<CDataLayoutVerify> made;
  HRESULT hr = MakeObject<CDataLayoutVerify>(made.Put(), layout);
  // On failure the caller's pointer is already null; on success Detach hands the one reference
  // over to the caller.
  if (hr != BO_OK) return hr;
  *out = static_cast<IDataLayoutVerify*>(made.Detach());
  return BO_OK;
}
