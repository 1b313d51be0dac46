#pragma once
// The data layout as the project-file writer reads it (IProjectFileSource): the layout's own
// attributes, its engine file-system object, its settings record, its feature word and its
// per-disc projects. A plain data layout has no per-disc layout text, split records or backup
// values; the feature run and the backup layout hand theirs in through the setters.
//
// Threads: made and used on the thread that writes (the layout's worker); not shared.
#include <optional>
#include <string>
#include <vector>

#include "projectfile/ProjectFileSource.h"

class CDataLayout;

class CDataLayoutProjectSource : public IProjectFileSource {
 public:
  // layout: not owned; it outlives the source.
  explicit CDataLayoutProjectSource(CDataLayout& layout) : m_layout(layout) {}

  IAttributeContainer* LayoutAttributes() override;
  HRESULT GetFileSystem(IFileSystemObject** fileSystem) override;
  HRESULT GetSettingsRecord(IKflContainer** record) override;
  ULONG FeatureFlags() override;
  bool HasWriteFeature() override;
  const ProjectLayoutText* LayoutText() override { return m_layoutText; }
  const std::vector<SpanFileRecord>* SpanRecords() override { return m_spans ? m_spans : &m_noSpans; }
  ULONG DiscProjectCount() override;
  // The volume label of the per-disc project's file system.
  std::optional<std::u16string> DiscVolumeLabel(ULONG discNumber) override;
  const ProjectBackupValues* Backup() override { return m_backup; }

  // What a feature run or a backup adds (not owned; null: none).
  void SetLayoutText(const ProjectLayoutText* text) { m_layoutText = text; }
  void SetSpanRecords(const std::vector<SpanFileRecord>* spans) { m_spans = spans; }
  void SetBackup(const ProjectBackupValues* backup) { m_backup = backup; }

 private:
  CDataLayout& m_layout;
  const ProjectLayoutText* m_layoutText = nullptr;
  const std::vector<SpanFileRecord>* m_spans = nullptr;
  const ProjectBackupValues* m_backup = nullptr;
  std::vector<SpanFileRecord> m_noSpans;
};
