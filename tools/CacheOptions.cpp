/*
 * Turns the cache options of a burn into attributes of its project, and answers the questions that
 * come up while the project is written. ParseCacheOption fills a CacheOptions while a command
 * walks its arguments, and ApplyCacheOptions then puts the result on the project. A
 * QueryRegistration ties a CClientQueries to the project until it is destroyed, so the queries
 * object must outlive it. Questions are printed to standard error, which leaves standard output to
 * the command's own lines.
 */
#include "CacheOptions.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>

#include "Command.h"
#include "engine/EngineProject.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "runtime/AttributeIds.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/QueryTypes.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"

namespace {

std::string Narrow(IAttributeContainer* query, ULONG id) {
  return plat::Utf16ToUtf8(ReadString(query, id).value_or(u""));
}

// The disc a source-disc question wants, in words: its label, or for an audio CD its title
// and performer.
std::string WantedDisc(IAttributeContainer* query) {
  const std::string label = Narrow(query, ATTR_VOLUME_LABEL);
  const std::string title = Narrow(query, ATTR_TITLE);
  const std::string performer = Narrow(query, ATTR_ARTIST_PERFORMER);
  std::string text;
  // A title "Blue" with a label "B1" gives: the audio CD "Blue" (label "B1"). The label alone
  // gives: the disc labelled "B1".
  if (!title.empty() || !performer.empty()) {
    text = "the audio CD";
    if (!title.empty()) text += " \"" + title + "\"";
    if (!performer.empty()) text += " by " + performer;
    if (!label.empty()) text += " (label \"" + label + "\")";
  } else if (!label.empty()) {
    text = "the disc labelled \"" + label + "\"";
  } else {
    text = "the source disc";
  }
  return text;
}

}  // namespace

// Leaves *i on the last argument it used, so the caller's own loop step goes past it: with
// --cache-folder at index 1 and its value at 2, *i becomes 2. On an error or another argument *i
// stays put.
CacheArg ParseCacheOption(const std::vector<std::string>& args, size_t* i, CacheOptions* options, std::string* error) {
  const std::string& a = args[*i];
  if (a == "--cache-all") {
    options->cacheAll = true;
    return CacheArg::kTaken;
  }
  if (a == "--cache-folder") {
    if (*i + 1 >= args.size() || args[*i + 1].empty()) {
      *error = "--cache-folder needs a folder";
      return CacheArg::kError;
    }
    options->folder = args[++*i];
    return CacheArg::kTaken;
  }
  return CacheArg::kNotCacheOption;
}

HRESULT ApplyCacheOptions(IAttributeContainer* project, const CacheOptions& options, std::string* why) {
  // Options that were not given leave the project's attributes untouched, so its own defaults stay
  // in force.
  if (options.cacheAll) project->SetBool(AttrForceCaching, true);
  if (options.folder.empty()) return BO_OK;
  std::error_code ec;
  std::filesystem::path folder = std::filesystem::absolute(options.folder, ec).lexically_normal();
  struct stat st {};
  // stat follows links, so a link to a folder is accepted.
  if (ec || ::stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    *why = options.folder + ": is no folder for the cache";
    return BO_E_NOTFOUND;
  }
  std::u16string path = plat::ToWindowsPath(folder.string());
  if (path.empty() || path.back() != u'\\') path += u'\\';
  return project->SetString(ATTR_TEMP_PATH_DIRECTORY_ENDING_WITH_A_BACKSLASH, path.c_str());
}

HRESULT CClientQueries::QueryCallback(IBoUnknown*, IAttributeContainer* query) {
  if (!query) return BO_E_INVALIDARG;
  // Held until the answer is in, even while a person types, so a second question waits its turn.
  std::lock_guard<std::mutex> guard(m_lock);
  const ULONG type = query->GetLong(AttrQueryType);
  const std::u16string letterText = ReadString(query, ATTR_DRIVE_LETTER).value_or(u"");
  const char16_t letter = letterText.empty() ? 0 : letterText[0];
  const std::string drive = letter ? std::string(1, static_cast<char>(letter)) + ":" : std::string("the drive");
  if (type == kQueryTypeSpace) {
    const ULONG megabytes = query->GetLong(ATTR_TEMP_SPACE_NEEDED_IN_MB);
    std::fprintf(stderr, "tallowmere: the cache needs %u MB of free space in %s\n", megabytes,
                 cacheFolder.empty() ? "the temporary folder" : cacheFolder.c_str());
    // The --insert answers name media and cannot make room, so this question is put to a terminal
    // or not handled at all.
    if (!isatty(STDIN_FILENO)) return BO_E_NOTHANDLED;
    for (;;) {
      std::fprintf(stderr, "Make room and answer retry, or cancel: ");
      std::string line;
      int c;
      while ((c = std::getchar()) != EOF && c != '\n') line.push_back(static_cast<char>(c));
      if (line == "retry") return BO_OK;
      // Any other text asks again; the end of the input must count as cancel, or the loop would
      // never end.
      if (c == EOF || line == "cancel") return BO_E_NOTHANDLED;
    }
  }
  if ((type != kQueryTypeDisc && type != kQueryTypeWritableMedium) || !answers) return BO_E_NOTHANDLED;
  std::string prompt;
  if (type == kQueryTypeDisc) {
    std::fprintf(stderr, "tallowmere: %s insert %s\n", drive.c_str(), WantedDisc(query).c_str());
    prompt = "Insert it into " + drive + " and answer retry, an image file, or cancel: ";
  } else {
    const HRESULT refusal = query->GetLong(ATTR_ERROR_NUMBER);
    std::string reason = ErrorTextFor(refusal);
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", refusal);
    std::fprintf(stderr, "tallowmere: %s the medium cannot be written (%s%s%s); a writable medium is needed\n",
                 drive.c_str(), code, reason.empty() ? "" : " ", reason.c_str());
    prompt = "Insert a writable medium into " + drive + " and answer blank, an image file, retry, or cancel: ";
  }
  // Without a letter there is no drive to put an answer into; what is wanted has been printed by
  // then.
  if (!letter) return BO_E_CANCELLED;
  return AskForMedium(letter, prompt, answers);
}

QueryRegistration::QueryRegistration(IAttributeContainer* project, CClientQueries* queries) : m_queries(queries) {
  m_result = m_registration.QueryFrom(project);
  if (m_result == BO_OK) m_result = m_registration->RegisterCallback(IQueryCallback::kIid, queries);
  // Dropped on failure, so the destructor does not unregister what was never registered.
  if (m_result != BO_OK) m_registration = nullptr;
}

QueryRegistration::~QueryRegistration() {
  if (m_registration) m_registration->UnregisterCallback(IQueryCallback::kIid, m_queries);
}
