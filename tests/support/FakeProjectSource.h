#pragma once
// A project as the project-file writer sees it, over the engine stand-in: a new engine data
// project's file-system object and tree (LayoutTree), a free-standing container for the
// layout's own attributes, a settings record, and plain fields for the feature word, the
// per-disc layout text, split records, disc labels and backup values. Header only: a target
// that uses it links tm_orvath and tm_projectfile.
#include <optional>
#include <string>
#include <vector>

#include "framework/KflContainer.h"
#include "platform/Text.h"
#include "projectfile/ProjectFileSource.h"
#include "runtime/AttributeContainerConcreate.h"
#include "runtime/InterfacePtr.h"
#include "runtime/MakeObject.h"
#include "support/LayoutTreeBuilder.h"

namespace tmtest {

class FakeProjectSource : public IProjectFileSource {
 public:
  FakeProjectSource() {
    InterfacePtr<CAttributeContainerConcreate> made;
    if (MakeObject<CAttributeContainerConcreate>(made.Put()) == BO_OK) layout = made;
    CreateKflRecord(settings.Put());
  }
  IAttributeContainer* LayoutAttributes() override { return layout.Get(); }
  HRESULT GetFileSystem(IFileSystemObject** fileSystem) override {
    if (!tree.fileSystem || noFileSystem) return BO_E_NOTFOUND;
    tree.fileSystem->AddRef();
    *fileSystem = tree.fileSystem.Get();
    return BO_OK;
  }
  HRESULT GetSettingsRecord(IKflContainer** record) override {
    if (!settings || noSettings) return BO_E_BUSY;
    settings->AddRef();
    *record = settings.Get();
    return BO_OK;
  }
  ULONG FeatureFlags() override { return flags; }
  bool HasWriteFeature() override { return writeFeature; }
  const ProjectLayoutText* LayoutText() override { return layoutText ? &*layoutText : nullptr; }
  const std::vector<SpanFileRecord>* SpanRecords() override { return &spans; }
  ULONG DiscProjectCount() override { return static_cast<ULONG>(discLabels.size()); }
  std::optional<std::u16string> DiscVolumeLabel(ULONG discNumber) override {
    if (discNumber == 0 || discNumber > discLabels.size()) return std::nullopt;
    return discLabels[discNumber - 1];
  }
  const ProjectBackupValues* Backup() override { return backup ? &*backup : nullptr; }
  HRESULT SaveAudioRecord(IKflContainer* record) override {
    if (!audioRecord) return BO_E_NOTIMPLEMENTED;
    if (audioFailure != BO_OK) return audioFailure;
    *KflContainer::From(record) = *audioRecord;
    return BO_OK;
  }

  // The settings record as a KflContainer.
  KflContainer& Settings() { return *KflContainer::From(settings.Get()); }

  LayoutTree tree;
  InterfacePtr<IAttributeContainer> layout;
  InterfacePtr<IKflContainer> settings;
  bool noSettings = false;
  ULONG flags = 0;
  bool writeFeature = false;
  std::optional<ProjectLayoutText> layoutText;
  std::vector<SpanFileRecord> spans;
  std::vector<std::u16string> discLabels;
  std::optional<ProjectBackupValues> backup;
  // An audio project: its layout record (none: not an audio project), a failure of its save,
  // and no data part (kind 2).
  std::optional<KflContainer> audioRecord;
  HRESULT audioFailure = BO_OK;
  bool noFileSystem = false;
};

// The text of a UTF-16 little-endian file's bytes, without its byte-order mark.
inline std::u16string ProjectText(const std::vector<uint8_t>& bytes) {
  std::u16string text;
  const size_t start = bytes.size() >= 2 && bytes[0] == 0xFF && bytes[1] == 0xFE ? 2 : 0;
  for (size_t i = start; i + 1 < bytes.size(); i += 2) text.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return text;
}

// A writer's error text, for test messages.
inline std::string Narrow(std::u16string_view text) { return plat::Utf16ToUtf8(text); }

}  // namespace tmtest
