/*
 * Passes folders and special files on to the context's writer and turns false into
 * BO_E_WRITEFAILED. Without a writer, or a run for files, nothing happens and BO_OK returns.
 */
#include "writers/SpecialFileWriter.h"

#include "runtime/ResultCodes.h"

HRESULT CContextSpecialFileWriter::CreateTargetFolder(ILayoutNode* folder, SpecialFileContext* context) {
  if (!context || !context->writer) return BO_OK;
  return context->writer->CreateTargetFolder(folder) ? BO_OK : BO_E_WRITEFAILED;
}

HRESULT CContextSpecialFileWriter::WriteSpecialFile(ILayoutNode* file, SpecialFileContext* context) {
  if (!context || !context->writer || !context->run) return BO_OK;
  return context->writer->WriteSpecialFileToDisc(file, *context->run) ? BO_OK : BO_E_WRITEFAILED;
}
