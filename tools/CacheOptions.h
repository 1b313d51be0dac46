#pragma once
// The caching options of the disc-writing commands (data burn, audio burn) and the client's
// answers to the questions the library and the engine ask while they write:
//
//   --cache-all        copy every source of an optical or removable drive into the cache
//                      folder before writing, not only those that must be (the project's
//                      AttrForceCaching)
//   --cache-folder DIR the cache folder goes below DIR (the project's Temp Path)
//
// CClientQueries is the query callback the commands register with their project: a source
// disc asked for (kQueryTypeDisc), a writable medium for the recorder (kQueryTypeWritableMedium)
// and more room for the cache (kQueryTypeSpace) are shown with what is wanted and answered by
// the --insert answers, else on a terminal; without either the answer is "cancel".
#include <mutex>
#include <string>
#include <vector>

#include "MediumAnswers.h"
#include "runtime/AttributeContainer.h"
#include "runtime/InterfacePtr.h"
#include "runtime/Object.h"
#include "runtime/QueryCallback.h"

struct CacheOptions {
  bool cacheAll = false;
  std::string folder;  // host path; empty: the temporary folder
};

// Takes the cache option at args[*i] (and its value, moving *i on). kNotCacheOption for
// another argument; kError with the usage message in *error.
enum class CacheArg { kTaken, kNotCacheOption, kError };
CacheArg ParseCacheOption(const std::vector<std::string>& args, size_t* i, CacheOptions* options, std::string* error);

// Puts the options on the project. A cache folder that is no folder fails with
// BO_E_NOTFOUND and the reason in *why.
HRESULT ApplyCacheOptions(IAttributeContainer* project, const CacheOptions& options, std::string* why);

// Threads: QueryCallback runs on the library's worker thread or the engine's prepare thread
// while the command waits for the operation; the lock guards the answers, which the command
// itself uses only between operations.
class CClientQueries : public CObject<CClientQueries, IQueryCallback> {
 public:
  static constexpr const char16_t* kClassName = u"CClientQueries";
  // The command's --insert answers; not owned, they outlive the registration.
  MediumAnswers* answers = nullptr;
  // The host path of the cache folder's parent, for the space question.
  std::string cacheFolder;

  HRESULT QueryCallback(IBoUnknown* sender, IAttributeContainer* query) override;

 private:
  std::mutex m_lock;
};

// Registers queries with project while it lives.
class QueryRegistration {
 public:
  QueryRegistration(IAttributeContainer* project, CClientQueries* queries);
  ~QueryRegistration();
  QueryRegistration(const QueryRegistration&) = delete;
  QueryRegistration& operator=(const QueryRegistration&) = delete;
  HRESULT Result() const { return m_result; }

 private:
  InterfacePtr<ICallbackRegistration> m_registration;
  CClientQueries* m_queries;  // not owned: the command's
  HRESULT m_result = BO_OK;
};
