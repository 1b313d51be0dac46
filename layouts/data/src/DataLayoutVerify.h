#pragma once
// The data layout's verifier object (IDataLayoutVerify, runtime/LayoutInterfaces.h): the disc
// verifier over the layout's projects, its disc requests sent to the layout's query clients.
//
// Threads: the client's; one call at a time.
#include "runtime/LayoutInterfaces.h"

class CDataLayout;

// A new verifier of layout into *out (IDataLayoutVerify); BO_E_INVALIDARG for a null out.
HRESULT MakeDataLayoutVerify(CDataLayout* layout, void** out);
