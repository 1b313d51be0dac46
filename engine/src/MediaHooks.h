#pragma once
// Connects the media side of the engine to the root: the root's devices are the optical
// drives of the drive table (the default virtual recorder is added when there is none), in
// letter order, one device object per letter for as long as its drive entry stays the same;
// and disc sessions can be imported into data projects. Call once before the root is used.
void InstallMediaHooks();
