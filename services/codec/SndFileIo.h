#pragma once
// libsndfile reads and writes through the platform's file API (its virtual I/O), so that a
// source on an optical medium decodes like a host file and only regular files are opened.
#include <sndfile.h>

#include "platform/FileApi.h"

// The callbacks; the user data of sf_open_virtual is the plat::FileHandle*, which must stay
// open until sf_close.
SF_VIRTUAL_IO* FileHandleIo();
