#pragma once
// What the project and audio commands share of project files: the loads and saves of the
// library's layouts waited for, and the audio project save of `project save --audio`, which
// takes the audio commands' track grammar.
#include <functional>
#include <string>
#include <vector>

#include "Command.h"

struct IProgress;

// The project command, for usage errors of its sub-commands.
const Command& ProjectCommandForUsage();
// A host path (relative to the working folder or absolute) in the library's Windows form.
std::u16string WindowsPathOfHost(const std::string& hostPath);
// Posts a layout's load or save through post (which fills the progress slot) and waits for
// it: its result and, on failure, what the first error entry adds to its code's own text.
HRESULT WaitForProjectFile(const std::function<HRESULT(IProgress** progress)>& post, std::string* why);
// `project save OUT --audio ...`: an audio project of the tracks (the options of audio burn
// that shape the disc: kind, CD-Text languages and texts, levelling) saved as OUT.
int SaveAudioProject(const std::string& out, const std::vector<std::string>& args);
