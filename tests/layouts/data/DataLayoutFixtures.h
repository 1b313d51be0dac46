#pragma once
// The data layout's test fixtures: a layout as the class factory makes it, and a query client
// that answers password requests from a script.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "datalayout/DataLayout.h"
#include "runtime/ClassIds.h"
#include "runtime/Object.h"
#include "runtime/PrivateAttributeIds.h"

namespace {

// A data layout as the class factory makes it, with the concrete object at hand.
struct Layout {
  Layout() {
    EXPECT_EQ(CreateDataLayout(IDataLayout::kIid, reinterpret_cast<void**>(main.Put())), BO_OK);
    object = static_cast<CDataLayout*>(main.Get());
    // The recording calls report through the caller's progress object.
    main->SetBool(ATTR_RE_USE_PROGRESS_INTERFACE, true);
  }
  InterfacePtr<IDataLayout> main;
  CDataLayout* object = nullptr;  // not owned: main holds it
};

// A query client that answers password requests from a script of answers.
class PasswordClient : public CObject<PasswordClient, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"PasswordClient";
  struct Answer {
    bool accept;
    std::u16string password;
  };
  std::vector<Answer> script;
  std::vector<ULONG> errorsSeen;
  std::vector<ULONG> typesSeen;

  HRESULT QueryCallback(IBoUnknown*, IAttributeContainer* query) override {
    typesSeen.push_back(query->GetLong(AttrQueryType));
    errorsSeen.push_back(query->GetLong(AttrCallbackValue));
    if (errorsSeen.size() > script.size()) {
      query->SetBool(AttrCallbackAccepted, false);
      return BO_OK;
    }
    const Answer& answer = script[errorsSeen.size() - 1];
    query->SetBool(AttrCallbackAccepted, answer.accept);
    query->SetString(AttrCallbackText, answer.password.c_str());
    return BO_OK;
  }
};

}  // namespace
