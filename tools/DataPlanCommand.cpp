// tallowmere data plan: how the library's data layout would spread host folders' contents
// over discs, without writing anything: the layout is prepared and finished, and each disc's
// layout file is kept.
//
//   data plan DIR... (--medium TYPE | --capacity BLOCKS) [--no-split] [--encrypt [--hidden-names]]
//             [--password-file FILE] [--label TEXT] [--out FOLDER]
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "Command.h"
#include "HostTree.h"
#include "engine/EngineInterfaces.h"
#include "platform/Paths.h"
#include "platform/Text.h"
#include "platform/Volumes.h"
#include "runtime/AttributeIds.h"
#include "runtime/ClassIds.h"
#include "runtime/InterfacePtr.h"
#include "runtime/LayoutInterfaces.h"
#include "runtime/ObjectRuntime.h"
#include "runtime/PrivateAttributeIds.h"
#include "runtime/ReadAttribute.h"
#include "runtime/ResultCodes.h"
#include "runtime/ScopeGuard.h"
#include "runtime/Units.h"

namespace {

namespace fs = std::filesystem;

// Declared ahead of its definition because kPlan below needs its address.
int RunPlan(const std::vector<std::string>& args);

// The variable a password may come from instead of standard input.
constexpr const char* kPasswordVariable = "TALLOWMERE_PASSWORD";
// The folder of a disc's special files.
constexpr char16_t kPrivateFolder[] = u"$BEXIL$";
// Blocks every disc keeps free beyond its reserve (volume descriptors and path tables).
constexpr ULONG kFixedReserve = 550;

// Nothing below refers to kPlan by name; constructing it at namespace scope hands over the command
// words, the usage text and RunPlan. An option added to the parser in RunPlan has to be added to
// this text as well.
const SubcommandRegistrar kPlan{{
    "data", "plan",
    "usage: tallowmere data plan DIR... (--medium TYPE | --capacity BLOCKS) [--no-split]\n"
    "                            [--encrypt [--hidden-names]] [--password-file FILE]\n"
    "                            [--label TEXT] [--out FOLDER]\n"
    "\n"
    "  plan    prepares a data project of the contents of each DIR (they go to the disc's\n"
    "          root) for discs of TYPE (CD-R, DVD+R, BD-R, ...) or of BLOCKS 2048-byte blocks,\n"
    "          and prints the estimate (discs and reserve), then per disc its number, volume\n"
    "          label, blocks used of its room, files and split parts. Nothing is written to a\n"
    "          disc. --no-split moves a file that does not fit whole to the next disc instead\n"
    "          of splitting it; --encrypt enciphers the files (the password is read from\n"
    "          --password-file, else the variable TALLOWMERE_PASSWORD, else the first line of\n"
    "          standard input), --hidden-names gives them hidden names; --label sets the volume\n"
    "          label (discs get \"_NN\" appended); --out FOLDER keeps each disc's layout file\n"
    "          as FOLDER/disc_NN.kfl (the folder is created).\n",
    &RunPlan}};

// Ties usage errors to this subcommand's two words; RunPlan returns the result directly as its
// own.
int PlanUsage(const std::string& message) {
  return SubcommandUsageError("data", "plan", message);
}

// Accepts plain decimal digits from 1 to 4294967295 and leaves value untouched on failure. Zero is
// refused here, which lets RunPlan use a capacity of 0 to mean that none was given.
bool ParseBlocks(const std::string& text, ULONG* value) {
  // The digit test rules out signs, spaces and suffixes, and the limit of ten characters keeps the
  // number far inside unsigned long long, so std::stoull cannot throw. Leading zeros count towards
  // the ten.
  if (text.empty() || text.find_first_not_of("0123456789") != std::string::npos || text.size() > 10) return false;
  const unsigned long long parsed = std::stoull(text);
  // Ten digits can still exceed 32 bits: 4294967295 passes, 4294967296 is refused before the cast
  // could cut it down to 0.
  if (parsed == 0 || parsed > 0xFFFFFFFFull) return false;
  *value = static_cast<ULONG>(parsed);
  return true;
}

// The password: from the file, the variable, or the first line of standard input.
bool ReadPassword(const std::string& file, std::string* password) {
  std::string line;
  if (!file.empty()) {
    std::ifstream in(file);
    // A named file that cannot be opened or has no line fails at once; the variable and standard
    // input are not tried in its place.
    if (!in || !std::getline(in, line)) return false;
  } else if (const char* value = std::getenv(kPasswordVariable)) {
    // A variable that is set but empty is still chosen, so the call ends in failure rather than
    // going on to standard input.
    line = value;
  } else {
    // The prompt appears only when someone is typing, and on stderr so that it does not mix with
    // the plan printed on stdout.
    if (isatty(STDIN_FILENO)) std::fprintf(stderr, "password: ");
    if (!std::getline(std::cin, line)) return false;
  }
  // std::getline drops the newline but not the carriage return of a line ended in CR LF, which
  // would otherwise become part of the password.
  if (!line.empty() && line.back() == '\r') line.pop_back();
  *password = line;
  return !line.empty();
}

// Totals for one disc. Summarize only adds to the counts, so each disc needs a fresh object.
struct DiscSummary {
  ULONG files = 0;
  ULONG splitParts = 0;
  ULONGLONG blocks = 0;
  std::u16string layoutFile;  // the source of the disc's layout file
};

// Files, split parts and file blocks under folder; the root's layout file is noted.
void Summarize(IFolderNode* folder, bool atRoot, DiscSummary* summary) {
  // Children are fetched by rising index until a call fails or gives no node; that is the only end
  // condition, so an error looks the same as the end of the folder.
  for (ULONG i = 0;; ++i) {
    InterfacePtr<ILayoutNode> child;
    if (folder->GetChild(i, child.Put()) != BO_OK || !child) break;
    const std::u16string name = ReadString(child.Get(), ATTR_LONG_NAME).value_or(u"");
    InterfacePtr<IFolderNode> sub;
    // A child that answers to IFolderNode is a folder; any other child is counted as a file
    // further down.
    if (sub.QueryFrom(child.Get()) == BO_OK && sub) {
      // Only the root's folder of this name is special. One deeper in the tree comes from the
      // user's data and is counted like any other.
      if (atRoot && name == kPrivateFolder) {
        // The disc's special files (its layout file, the restore tool) are not the project's.
        for (const char16_t* layoutName : {u"LAYOUT.kfl", u"LAYOUT.$cr"}) {
          // Both names are tried without stopping at the first hit, so if both exist the second
          // decides. An unreadable path gives an empty string, which RunPlan takes as no layout
          // file.
          InterfacePtr<ILayoutNode> layout;
          if (sub->FindChild(ATTR_LONG_NAME, layoutName, layout.Put()) == BO_OK && layout)
            summary->layoutFile = ReadString(layout.Get(), ATTR_LONG_PATH_NAME).value_or(u"");
        }
        continue;
      }
      Summarize(sub.Get(), false, summary);
      continue;
    }
    // Sizes are rounded up to whole blocks per file, since files do not share a block: with
    // 2048-byte blocks, 4097 bytes take 3 blocks and an empty file takes none.
    const ULONGLONG size = child->GetLongLong(ATTR_FILE_SIZE_IN_BYTES_64_BIT);
    summary->blocks += (size + kDataBlockBytes - 1) / kDataBlockBytes;
    ++summary->files;
    // Fragment number 0 marks a file that is not split. A part is counted in files too, so a file
    // split over two discs adds one to the file count of each.
    if (child->GetLong(ATTR_FILE_FRAGMENT_NUMBER) != 0) ++summary->splitParts;
  }
}

// Works in stages: parse and check the arguments, fill the layout's tree and set its options,
// print the estimate, prepare, then report on each planned disc. Failures up to the estimate
// return before anything has been prepared.
int RunPlan(const std::vector<std::string>& args) {
  std::vector<std::string> sources;
  ULONG capacity = 0;
  bool noSplit = false, encrypt = false, hideNames = false;
  std::string label, out, passwordFile;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // An option that lacks its value fails the tests below and ends in the "--" branch, which is
    // why that message says "incomplete". --medium and --capacity write the same variable, so the
    // later one wins.
    const bool hasValue = i + 1 < args.size();
    if (a == "--medium" && hasValue) {
      const plat::MediumType* type = plat::FindMediumType(args[++i]);
      if (!type) return PlanUsage("unknown medium type '" + args[i] + "'");
      capacity = type->capacityBlocks;
    } else if (a == "--capacity" && hasValue) {
      if (!ParseBlocks(args[++i], &capacity)) return PlanUsage("'" + args[i] + "' is no number of blocks");
    } else if (a == "--no-split") {
      noSplit = true;
    } else if (a == "--encrypt") {
      encrypt = true;
    } else if (a == "--hidden-names") {
      hideNames = true;
    } else if (a == "--password-file" && hasValue) {
      passwordFile = args[++i];
    } else if (a == "--label" && hasValue) {
      label = args[++i];
    } else if (a == "--out" && hasValue) {
      out = args[++i];
    } else if (a.rfind("--", 0) == 0) {
      return PlanUsage("unknown or incomplete option '" + a + "'");
    } else {
      sources.push_back(a);
    }
  }
  if (sources.empty()) return PlanUsage("data plan needs at least one DIR");
  if (!capacity) return PlanUsage("data plan needs --medium TYPE or --capacity BLOCKS");
  if (hideNames && !encrypt) return PlanUsage("--hidden-names needs --encrypt");
  for (const std::string& source : sources) {
    std::error_code ec;
    if (!fs::is_directory(source, ec)) return ReportFailure(source + ": no such folder", BO_E_NOTFOUND);
  }
  std::string password;
  // Read only when enciphering, so a plain plan never waits on standard input.
  if (encrypt && !ReadPassword(passwordFile, &password)) return ReportFailure("no password was given", BO_E_INVALIDARG);

  InterfacePtr<IDataLayout> layout;
  HRESULT hr = BoCreate<IDataLayout>(CLSID_DataLayout, layout.Put());
  if (hr != BO_OK || !layout) {
    // The call may report success yet leave no object; a real error code is then substituted so
    // that the failure is not reported with a success code.
    return ReportFailure("the library is not available (run 'tallowmere register')", hr ? hr : BO_E_NOTCREATED);
  }
  InterfacePtr<IBoUnknown> object;
  InterfacePtr<IFileSystemObject> fileSystem;
  InterfacePtr<IFolderNode> root;
  hr = layout->GetEngineObject(object.Put());
  if (hr == BO_OK) hr = fileSystem.QueryFrom(object);
  if (hr == BO_OK) hr = fileSystem->GetRootFolder(root.Put());
  if (hr != BO_OK) return ReportFailure("the data layout has no tree", hr);
  AddCounts counts;
  for (const std::string& source : sources) {
    // Iterating over the folder's entries, rather than adding the folder itself, puts the contents
    // of every DIR side by side in the root.
    for (const auto& entry : fs::directory_iterator(source)) {
      if (!AddEntry(root.Get(), entry.path(), &counts, 1)) return ReportFailure(source + ": cannot be added", BO_E_BUSY);
    }
  }
  if (!label.empty()) fileSystem->SetString(ATTR_VOLUME_LABEL, plat::Utf8ToUtf16(label).c_str());
  layout->SetBool(AttrNoSplitOverspan, noSplit);
  if (encrypt) {
    layout->SetBool(ATTR_DATA_IS_ENCRYPTED, true);
    layout->SetBool(AttrDisguisedNames, hideNames);
    layout->SetString(AttrBackupPassword, plat::Utf8ToUtf16(password).c_str());
  }
  ULONG discs = 1;
  ULONG reserve = 0;
  hr = layout->GetNumberOfDiscs(&discs, capacity, 1, &reserve);
  if (hr != BO_OK) return ReportFailure("the project does not fit discs of " + std::to_string(capacity) + " blocks", hr);
  // The reserve is treated as a total over all discs and divided in whole blocks: 1000 over 3
  // discs gives 333. The test avoids dividing by zero.
  const ULONG discReserve = discs ? reserve / discs : 0;
  std::printf("estimate: %u disc%s of %u blocks, reserve %u blocks (%u per disc)\n", discs, discs == 1 ? "" : "s",
              capacity, reserve, discReserve);

  InterruptScope interrupts;
  InterfacePtr<IProgress> progress;
  hr = layout->PrepareForRecording(progress.Put());
  // Preparation may go on after the call returns; if a progress object was handed out, the wait's
  // result replaces hr and decides success.
  if (hr == BO_OK && progress) hr = WaitForOperation(progress.Get());
  // Set up before hr is tested, so RecordFinish runs on every return from here on, including a
  // failed preparation. The layout files are copied in the loop below, before it runs.
  ScopeGuard finish([&] { layout->RecordFinish(); });
  if (hr != BO_OK) return ReportFailure("the project cannot be prepared", hr);

  const ULONG planned = layout->GetInterfaceCount(ILayoutProject::kIid);
  // This count is a marker, not a number of discs; looping up to it would be wrong, so the command
  // ends successfully with the estimate alone.
  if (planned == 0xFFFFFFFFu) {
    std::printf("the layout writes its discs itself; their number is known once written\n");
    return 0;
  }
  std::error_code ec;
  // create_directories returns false for a folder that already exists, so existence is tested
  // first to keep that from counting as a failure.
  if (!out.empty() && !fs::is_directory(out, ec) && !fs::create_directories(out, ec)) {
    return ReportFailure(out + ": the folder cannot be created", BO_E_WRITEFAILED);
  }
  // The comparison keeps the unsigned subtraction from wrapping. With a reserve of 200 per disc, a
  // capacity of 1000 leaves 250 blocks, while 600 is below the 750 held back and is shown whole.
  const ULONG room = capacity > discReserve + kFixedReserve ? capacity - discReserve - kFixedReserve : capacity;
  int result = 0;
  for (ULONG i = 0; i < planned; ++i) {
    InterfacePtr<ILayoutProject> each;
    InterfacePtr<IProjectEngine> disc;
    InterfacePtr<IBoUnknown> discObject;
    InterfacePtr<IFileSystemObject> discFileSystem;
    InterfacePtr<IFolderNode> discRoot;
    // Each step runs only if the one before succeeded, so hr holds the first error. A success
    // without an object leaves disc empty and becomes BO_E_NOTFOUND before disc is used.
    hr = layout->GetInterface(ILayoutProject::kIid, i, each.PutVoid());
    if (hr == BO_OK && each) hr = disc.QueryFrom(each);
    if (hr == BO_OK && !disc) hr = BO_E_NOTFOUND;
    if (hr == BO_OK) hr = disc->GetEngineObject(discObject.Put());
    if (hr == BO_OK) hr = discFileSystem.QueryFrom(discObject);
    if (hr == BO_OK) hr = discFileSystem->GetRootFolder(discRoot.Put());
    if (hr != BO_OK) return ReportFailure("disc " + std::to_string(i + 1) + " cannot be read", hr);
    DiscSummary summary;
    Summarize(discRoot.Get(), true, &summary);
    const std::u16string discLabel = ReadString(discFileSystem.Get(), ATTR_VOLUME_LABEL).value_or(u"");
    std::printf("disc %u: %s, %llu of %u blocks, %u files, %u split parts\n", i + 1, plat::Utf16ToUtf8(discLabel).c_str(),
                static_cast<unsigned long long>(summary.blocks), room, summary.files, summary.splitParts);
    if (out.empty()) continue;
    char name[32];
    // Numbers are padded to two digits but not cut: disc 1 gives disc_01.kfl, disc 100 gives
    // disc_100.kfl.
    std::snprintf(name, sizeof name, "disc_%02u.kfl", i + 1);
    if (summary.layoutFile.empty()) {
      // A plain project on one disc carries no layout file.
      std::printf("disc %u: no layout file\n", i + 1);
      continue;
    }
    const auto from = plat::ToHostPath(summary.layoutFile);
    // A failed copy is reported and remembered in result, but the loop goes on so the other discs
    // are still listed and kept. An existing file of the same name is replaced.
    if (!from || !fs::copy_file(*from, fs::path(out) / name, fs::copy_options::overwrite_existing, ec)) {
      result = ReportFailure(std::string(name) + ": the layout file cannot be kept", BO_E_WRITEFAILED);
    }
  }
  return result;
}

}  // namespace
